// Per-pixel rays of one camera, computed once per rig so that a frame only intersects them with
// the screen.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "lens_model.h"

namespace sim {

// The undistorted ray (x, y, 1) through a pixel centre, and how it moves per pixel: d(x, y)/du
// and d(x, y)/dv, which span the pixel's footprint. Floats: their rounding (~1e-5 px) is far
// below anything a detector resolves, and the table is read once per frame.
struct PixelRay {
    float x, y;
    float dx_du, dy_du, dx_dv, dy_dv;
};

class RayTable {
  public:
    // false (and an empty table) for a lens that is not valid or a size that is not positive.
    bool build(const LensModel& lens, cv::Size size_px);

    cv::Size size() const { return size_; }
    // Pixels without a ray (past the lens's one-to-one part) have a NaN x.
    const PixelRay* row(int y) const { return rays_.data() + static_cast<size_t>(y) * size_.width; }

  private:
    cv::Size size_;
    std::vector<PixelRay> rays_;
};

}  // namespace sim
