#include "board_mipmap.h"

#include <algorithm>

namespace sim {

namespace {

// A level with its white border; `at(x, y)` addresses texel (x, y) of the unpadded area.
struct PaddedLevel {
    int width, height;
    std::vector<float> texels;

    PaddedLevel(int w, int h)
        : width(w), height(h), texels(static_cast<size_t>(w + 2) * (h + 2), BoardMipmap::kWhite) {}
    float& at(int x, int y) { return texels[static_cast<size_t>(y + 1) * (width + 2) + x + 1]; }
};

}  // namespace

void BoardMipmap::build(const cv::Mat& grey) {
    levels_.clear();
    if (grey.empty() || grey.type() != CV_8UC1)
        return;
    PaddedLevel base(grey.cols, grey.rows);
    for (int y = 0; y < grey.rows; ++y) {
        const uchar* src = grey.ptr<uchar>(y);
        for (int x = 0; x < grey.cols; ++x)
            base.at(x, y) = src[x];
    }
    std::vector<PaddedLevel> built{std::move(base)};
    // Down to a level of at most 2 x 2 texels; odd sizes average in the white beyond.
    while (built.back().width > 2 || built.back().height > 2) {
        PaddedLevel& fine = built.back();
        PaddedLevel coarse((fine.width + 1) / 2, (fine.height + 1) / 2);
        for (int y = 0; y < coarse.height; ++y) {
            for (int x = 0; x < coarse.width; ++x) {
                coarse.at(x, y) =
                    0.25f * (fine.at(2 * x, 2 * y) + fine.at(2 * x + 1, 2 * y) +
                             fine.at(2 * x, 2 * y + 1) + fine.at(2 * x + 1, 2 * y + 1));
            }
        }
        built.push_back(std::move(coarse));
    }
    float scale = 1;
    for (PaddedLevel& level : built) {
        levels_.push_back(Level{level.width, level.height, scale, std::move(level.texels)});
        scale *= 0.5f;
    }
}

float BoardMipmap::Level::bilinear(float x, float y) const {
    // Texel centres sit at integer (x, y); beyond the border texel everything is white.
    if (!(x > -1.f && y > -1.f && x < static_cast<float>(width) && y < static_cast<float>(height)))
        return kWhite;
    // x, y > -1 here, so truncation after the shift is floor.
    const int x0 = static_cast<int>(x + 1.f) - 1;
    const int y0 = static_cast<int>(y + 1.f) - 1;
    const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    const size_t stride = static_cast<size_t>(width) + 2;
    const float* p = texels.data() + static_cast<size_t>(y0 + 1) * stride + (x0 + 1);
    const float top = p[0] + fx * (p[1] - p[0]);
    const float bottom = p[stride] + fx * (p[stride + 1] - p[stride]);
    return top + fy * (bottom - top);
}

float BoardMipmap::sample(float u, float v, float level) const {
    if (levels_.empty())
        return kWhite;
    const int top = static_cast<int>(levels_.size()) - 1;
    // Written so that a NaN level (a footprint at the horizon) reads level 0.
    if (!(level > 0.f))
        level = 0.f;
    level = std::min(level, static_cast<float>(top));
    const int fine = std::min(static_cast<int>(level), top);
    const float blend = level - static_cast<float>(fine);
    auto at = [&](int index) {
        // Texel i of a level covers level-0 [i, i + 1) / scale.
        const Level& l = levels_[index];
        return l.bilinear(u * l.scale - 0.5f, v * l.scale - 0.5f);
    };
    const float a = at(fine);
    if (blend <= 0.f || fine == top)
        return a;
    return a + blend * (at(fine + 1) - a);
}

}  // namespace sim
