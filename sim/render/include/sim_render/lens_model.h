// One camera's lens as the calibration record describes it: OpenCV's pinhole model with the
// distortion coefficients k1 k2 p1 p2 k3.
//
// A "ray" is the undistorted normalized image point (x, y): the camera-frame direction
// (x, y, 1). Pixel coordinates follow OpenCV: the centre of pixel (i, j) is at (i, j), so what the
// renderer draws and what cv::projectPoints predicts agree without a half-pixel shift.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <optional>

#include "halvobase.h"

namespace sim {

struct LensModel {
    double fx_px = 0, fy_px = 0, cx_px = 0, cy_px = 0;
    std::array<double, 5> distortion{};  // k1 k2 p1 p2 k3

    // Finite values and positive focal lengths.
    bool valid() const;
};

// camera 1 or 2 of the record (M1/D1 or M2/D2).
LensModel lensOfRecord(const HalvoBase::CalibParam& param, int camera);

// Forward model: the pixel a ray lands on. With `d_pixel_d_ray` also the 2 x 2 derivative.
cv::Vec2d pixelOfRay(const LensModel& lens, const cv::Vec2d& ray,
                     cv::Matx22d* d_pixel_d_ray = nullptr);

// Exact inverse of pixelOfRay, restricted to the part of the image that the lens maps one to one
// from the centre outwards: past the radius where the radial distortion folds back, the polynomial
// no longer describes a real lens, so those pixels get no ray (the renderer leaves them dark).
class LensInverse {
  public:
    explicit LensInverse(const LensModel& lens);

    // The ray whose pixelOfRay is `pixel` to within 1e-7 px; nullopt outside the one-to-one part
    // or for an invalid lens.
    std::optional<cv::Vec2d> rayOfPixel(const cv::Vec2d& pixel) const;

  private:
    LensModel lens_;
    double maxRayRadius_ = 0;  // undistorted radius where the radial mapping stops increasing
};

}  // namespace sim
