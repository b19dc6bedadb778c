#include "ray_table.h"

#include <limits>

namespace sim {

bool RayTable::build(const LensModel& lens, cv::Size size_px) {
    size_ = {};
    rays_.clear();
    if (!lens.valid() || size_px.width <= 0 || size_px.height <= 0)
        return false;
    const LensInverse inverse(lens);
    std::vector<PixelRay> rays(static_cast<size_t>(size_px.area()));
    for (int v = 0; v < size_px.height; ++v) {
        for (int u = 0; u < size_px.width; ++u) {
            PixelRay& out = rays[static_cast<size_t>(v) * size_px.width + u];
            const std::optional<cv::Vec2d> ray = inverse.rayOfPixel(cv::Vec2d(u, v));
            if (!ray) {
                out = {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, 0, 0};
                continue;
            }
            cv::Matx22d d_pixel_d_ray;
            pixelOfRay(lens, *ray, &d_pixel_d_ray);
            const cv::Matx22d d_ray_d_pixel = d_pixel_d_ray.inv();
            out = {
                static_cast<float>((*ray)[0]),           static_cast<float>((*ray)[1]),
                static_cast<float>(d_ray_d_pixel(0, 0)), static_cast<float>(d_ray_d_pixel(1, 0)),
                static_cast<float>(d_ray_d_pixel(0, 1)), static_cast<float>(d_ray_d_pixel(1, 1))};
        }
    }
    size_ = size_px;
    rays_ = std::move(rays);
    return true;
}

}  // namespace sim
