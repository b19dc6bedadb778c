// The board image as the screen shows it, prefiltered so that a camera pixel whose footprint
// covers many screen pixels reads their average instead of one of them (no aliasing of small
// markers).
#pragma once

#include <opencv2/core.hpp>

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

    // Average grey around (u, v) over a box about 2^level screen pixels wide: bilinear within a
    // level, linear between the two nearest levels. level < 0 is treated as 0.
    float sample(float u, float v, float level) const;

  private:
    struct Level {
        int width = 0, height = 0;
        float scale = 1;            // texels per level-0 screen pixel
        std::vector<float> texels;  // (width + 2) x (height + 2): one white texel all round

        float bilinear(float x, float y) const;
    };
    std::vector<Level> levels_;
};

}  // namespace sim
