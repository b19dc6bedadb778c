// Per-pixel rays of one camera, computed once per rig so that a frame only intersects them with
// the screen.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <vector>

#include "sim_render/lens_model.h"

namespace sim {

// For every pixel centre: the undistorted ray (x, y, 1), and how it moves per pixel, d(x, y)/du
// and d(x, y)/dv, which span the pixel's footprint. One plane per quantity, so that a frame's
// arithmetic over a row runs on contiguous floats. Floats: their rounding (~1e-5 px) is far below
// anything a detector resolves.
class RayTable {
  public:
    enum Plane { kX, kY, kDxDu, kDyDu, kDxDv, kDyDv, kPlanes };

    // false (and an empty table) for a lens that is not valid or a size that is not positive.
    bool build(const LensModel& lens, cv::Size size_px);

    cv::Size size() const { return size_; }
    // Floats per row: the width rounded up to a multiple of 4, the extra pixels without a ray, so
    // that row arithmetic can run in blocks of four.
    int stride() const { return stride_; }
    // Pixels without a ray (past the lens's one-to-one part) have NaN in every plane.
    const float* row(Plane plane, int y) const {
        return planes_[plane].data() + static_cast<size_t>(y) * stride_;
    }

  private:
    cv::Size size_;
    int stride_ = 0;
    std::array<std::vector<float>, kPlanes> planes_;
};

}  // namespace sim
