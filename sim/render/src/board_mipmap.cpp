#include "board_mipmap.h"

namespace sim {

namespace {

// One level being built, with its white pad; at(x, y) addresses texel (x, y) of the board area.
struct PaddedLevel {
    static constexpr int kBefore = 1, kAfter = 2;
    int width, height;
    std::vector<float> texels;

    PaddedLevel(int w, int h)
        : width(w),
          height(h),
          texels(static_cast<size_t>(w + kBefore + kAfter) * (h + kBefore + kAfter),
                 BoardMipmap::kWhite) {}
    int stride() const { return width + kBefore + kAfter; }
    float& at(int x, int y) {
        return texels[static_cast<size_t>(y + kBefore) * stride() + x + kBefore];
    }
};

}  // namespace

void BoardMipmap::build(const cv::Mat& grey) {
    std::vector<PaddedLevel> built;
    if (grey.empty() || grey.type() != CV_8UC1) {
        built.emplace_back(1, 1);  // a single white texel: the plain screen
    } else {
        PaddedLevel base(grey.cols, grey.rows);
        for (int y = 0; y < grey.rows; ++y) {
            const uchar* src = grey.ptr<uchar>(y);
            for (int x = 0; x < grey.cols; ++x)
                base.at(x, y) = src[x];
        }
        built.push_back(std::move(base));
    }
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
    // Into locals first, so that a failed allocation leaves the previous board whole.
    std::vector<float> texels, scales, maxXs, maxYs;
    std::vector<int> strides, origins;
    float scale = 1;
    for (const PaddedLevel& level : built) {
        scales.push_back(scale);
        maxXs.push_back(static_cast<float>(level.width));
        maxYs.push_back(static_cast<float>(level.height));
        strides.push_back(level.stride());
        origins.push_back(static_cast<int>(texels.size()) + PaddedLevel::kBefore * level.stride() +
                          PaddedLevel::kBefore);
        texels.insert(texels.end(), level.texels.begin(), level.texels.end());
        scale *= 0.5f;
    }
    texels_.swap(texels);
    scales_.swap(scales);
    maxXs_.swap(maxXs);
    maxYs_.swap(maxYs);
    strides_.swap(strides);
    origins_.swap(origins);
    top_ = static_cast<int>(built.size()) - 1;
}

}  // namespace sim
