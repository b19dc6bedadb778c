// The board image as the screen shows it, prefiltered so that a camera pixel whose footprint
// covers many screen pixels reads their average instead of one of them (no aliasing of small
// markers).
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

#include <vector>

namespace sim {

// Levels of 2 x 2 box averages over the grey board, the plane beyond the image white (255).
// Coordinates are level-0 screen pixels, continuous: pixel u covers [u, u + 1). Box averaging
// keeps every level's texel centred on the area it averages, so prefiltering shifts no edge.
class BoardMipmap {
  public:
    static constexpr float kWhite = 255.f;

    // `grey`: 8-bit single channel. An empty image gives a plain white screen.
    void build(const cv::Mat& grey);

    // The coarsest level; sample4() takes levels in [0, topLevel()].
    float topLevel() const { return static_cast<float>(top_); }

    // Average grey around four positions (u, v) over a box about 2^level screen pixels wide:
    // bilinear within a level, linear between the two nearest levels. `level` must lie in
    // [0, topLevel()]; u and v may be anything finite. In OpenCV's portable 128-bit vectors (a
    // plain C++ emulation where the platform has none): it is the renderer's innermost step.
    void sample4(const float* u, const float* v, const float* level, float* out) const {
        const cv::v_float32x4 levels = cv::v_load(level);
        const cv::v_int32x4 fine = cv::v_trunc(levels);
        const cv::v_int32x4 coarse = cv::v_min(fine + cv::v_setall_s32(1), cv::v_setall_s32(top_));
        const cv::v_float32x4 blend = levels - cv::v_cvt_f32(fine);
        const cv::v_float32x4 pu = cv::v_load(u), pv = cv::v_load(v);
        const cv::v_float32x4 a = read4(fine, pu, pv);
        cv::v_store(out, a + blend * (read4(coarse, pu, pv) - a));
    }

  private:
    // Bilinear read, each lane at its own level. A level is stored with one white texel before
    // and two after each row and column, so clamping the position to [-1, width] x [-1, height]
    // reads white for anything beyond the board, without a branch.
    cv::v_float32x4 read4(const cv::v_int32x4& level, const cv::v_float32x4& u,
                          const cv::v_float32x4& v) const {
        const cv::v_float32x4 scale = cv::v_lut(scales_.data(), level);
        const cv::v_float32x4 half = cv::v_setall_f32(0.5f), minusOne = cv::v_setall_f32(-1.f);
        const cv::v_float32x4 x =
            cv::v_min(cv::v_max(u * scale - half, minusOne), cv::v_lut(maxXs_.data(), level));
        const cv::v_float32x4 y =
            cv::v_min(cv::v_max(v * scale - half, minusOne), cv::v_lut(maxYs_.data(), level));
        // Non-negative after the shift, so truncation is floor.
        const cv::v_int32x4 one = cv::v_setall_s32(1);
        const cv::v_float32x4 oneF = cv::v_setall_f32(1.f);
        const cv::v_int32x4 x0 = cv::v_trunc(x + oneF) - one, y0 = cv::v_trunc(y + oneF) - one;
        const cv::v_float32x4 fx = x - cv::v_cvt_f32(x0), fy = y - cv::v_cvt_f32(y0);
        const cv::v_int32x4 stride = cv::v_lut(strides_.data(), level);
        const cv::v_int32x4 index = cv::v_lut(origins_.data(), level) + y0 * stride + x0;
        cv::v_float32x4 p00, p01, p10, p11;
        cv::v_lut_deinterleave(texels_.data(), index, p00, p01);
        cv::v_lut_deinterleave(texels_.data(), index + stride, p10, p11);
        const cv::v_float32x4 top = p00 + fx * (p01 - p00);
        const cv::v_float32x4 bottom = p10 + fx * (p11 - p10);
        return top + fy * (bottom - top);
    }

    std::vector<float> texels_;  // every level, padded, one after another
    // Per level, one table each so that vector lanes can look up their own level's: texels per
    // level-0 screen pixel; width and height (the first column and row of the white pad beyond);
    // floats per padded row; index of texel (0, 0) in texels_ (int: a 16384-pixel square board
    // needs 3.6e8 texels).
    int top_ = 0;
    std::vector<float> scales_, maxXs_, maxYs_;
    std::vector<int> strides_, origins_;
};

}  // namespace sim
