/*
 * Fills a camera's table by inverting the lens at every pixel, then inverting the forward Jacobian
 * at the ray found. The planes are built in locals and moved in last, so a build that fails midway
 * leaves the table empty.
 */
#include "ray_table.h"

#include <limits>

namespace sim {

bool RayTable::build(const LensModel& lens, cv::Size size_px) {
    size_ = {};
    stride_ = 0;
    for (std::vector<float>& plane : planes_)
        plane.clear();
    if (!lens.valid() || size_px.width <= 0 || size_px.height <= 0)
        return false;
    const LensInverse inverse(lens);
    // A width of 641 gives 644, while 640 stays 640.
    const int stride = (size_px.width + 3) / 4 * 4;
    std::array<std::vector<float>, kPlanes> planes;
    // Pixels skipped below and the padding columns keep this NaN.
    for (std::vector<float>& plane : planes)
        plane.assign(static_cast<size_t>(stride) * size_px.height,
                     std::numeric_limits<float>::quiet_NaN());
    for (int v = 0; v < size_px.height; ++v) {
        for (int u = 0; u < size_px.width; ++u) {
            const std::optional<cv::Vec2d> ray = inverse.rayOfPixel(cv::Vec2d(u, v));
            if (!ray)
                continue;
            cv::Matx22d d_pixel_d_ray;
            pixelOfRay(lens, *ray, &d_pixel_d_ray);
            // The inverse exists because rayOfPixel returns only rays whose Jacobian determinant
            // is positive. Column 0 is the change per u, column 1 per v.
            const cv::Matx22d d_ray_d_pixel = d_pixel_d_ray.inv();
            const size_t i = static_cast<size_t>(v) * stride + u;
            planes[kX][i] = static_cast<float>((*ray)[0]);
            planes[kY][i] = static_cast<float>((*ray)[1]);
            planes[kDxDu][i] = static_cast<float>(d_ray_d_pixel(0, 0));
            planes[kDyDu][i] = static_cast<float>(d_ray_d_pixel(1, 0));
            planes[kDxDv][i] = static_cast<float>(d_ray_d_pixel(0, 1));
            planes[kDyDv][i] = static_cast<float>(d_ray_d_pixel(1, 1));
        }
    }
    size_ = size_px;
    stride_ = stride;
    planes_ = std::move(planes);
    return true;
}

}  // namespace sim
