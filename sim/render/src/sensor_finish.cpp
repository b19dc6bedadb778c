#include "sensor_finish.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

uint64_t mix64(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Zero mean, unit variance, from one hash: the sum of its four 16-bit parts (Irwin-Hall of four
// uniforms) is close to Gaussian within 3.5 sigma and costs no transcendental per pixel.
float unitNoise(uint64_t hash) {
    // An int sum: converting a 64-bit unsigned to float costs a branchy sequence on x86.
    const int sum = static_cast<int>(hash & 0xFFFF) + static_cast<int>((hash >> 16) & 0xFFFF) +
                    static_cast<int>((hash >> 32) & 0xFFFF) + static_cast<int>(hash >> 48);
    constexpr float mean = 4 * 32767.5f;
    constexpr float scale = 1.7320508f / 65536.f;  // sqrt(3) / 65536
    return (static_cast<float>(sum) - mean) * scale;
}

// Two multiply-xorshift rounds: plenty to decorrelate neighbouring pixels for noise, at a third of
// the cost of a full mix per pixel.
uint64_t pixelHash(uint64_t z) {
    z *= 0x9E3779B97F4A7C15ull;
    z ^= z >> 29;
    z *= 0xBF58476D1CE4E5B9ull;
    return z ^ (z >> 32);
}

}  // namespace

bool sensorModelValid(const SensorModel& s) {
    return std::isfinite(s.defocusSigma_px) && std::isfinite(s.vignetting) &&
           std::isfinite(s.gain) && std::isfinite(s.offset_dn) && std::isfinite(s.noiseSigma_dn) &&
           std::isfinite(s.motionBlur_px) && std::isfinite(s.motionAngle_deg);
}

cv::Mat motionKernel(double length_px, double angle_deg) {
    // Beyond any shake a calibration could be asked to survive; bounds the kernel.
    constexpr double kMaxLength_px = 200;
    if (!(length_px >= 0.01))
        return {};
    const double length = std::min(length_px, kMaxLength_px);
    const int half = static_cast<int>(std::ceil(length)) + 1;
    cv::Mat kernel = cv::Mat::zeros(2 * half + 1, 2 * half + 1, CV_32F);
    const double a = angle_deg * CV_PI / 180;
    const double dx = std::cos(a), dy = std::sin(a);
    // filter2D correlates: dst(p) = sum k(q) src(p + q - anchor). A picture that slid along d saw
    // at p what lies at p - s d for s in [0, length], so the weights go at -s d.
    const int steps = std::max(2, static_cast<int>(std::ceil(length * 8)));
    for (int i = 0; i <= steps; ++i) {
        const double s = length * i / steps;
        const double x = half - s * dx, y = half - s * dy;
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const float fx = static_cast<float>(x - x0), fy = static_cast<float>(y - y0);
        // Trapezoid weights, so the two ends count half.
        const float w = (i == 0 || i == steps) ? 0.5f : 1.f;
        kernel.at<float>(y0, x0) += w * (1 - fx) * (1 - fy);
        kernel.at<float>(y0, x0 + 1) += w * fx * (1 - fy);
        kernel.at<float>(y0 + 1, x0) += w * (1 - fx) * fy;
        kernel.at<float>(y0 + 1, x0 + 1) += w * fx * fy;
    }
    kernel /= cv::sum(kernel)[0];
    return kernel;
}

void defocus(cv::Mat& radiance, const SensorModel& sensor) {
    const cv::Mat motion = motionKernel(sensor.motionBlur_px, sensor.motionAngle_deg);
    if (!motion.empty())
        cv::filter2D(radiance, radiance, -1, motion, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
    if (sensor.defocusSigma_px > 0)
        cv::GaussianBlur(radiance, radiance, cv::Size(), sensor.defocusSigma_px,
                         sensor.defocusSigma_px, cv::BORDER_REPLICATE);
}

void finishRows(const cv::Mat& radiance, const RayTable& rays, const SensorModel& sensor,
                int camera, cv::Mat& out, int begin, int end) {
    const float vignetting = static_cast<float>(std::clamp(sensor.vignetting, 0.0, 1.0));
    const float gain = static_cast<float>(sensor.gain);
    const float offset = static_cast<float>(sensor.offset_dn);
    const float sigma = static_cast<float>(std::max(sensor.noiseSigma_dn, 0.0));
    const uint64_t seed = mix64(sensor.noiseSeed);
    for (int y = begin; y < end; ++y) {
        const float* in = radiance.ptr<float>(y);
        const float* rx = rays.row(RayTable::kX, y);
        const float* ry = rays.row(RayTable::kY, y);
        uchar* dst = out.ptr<uchar>(y);
        for (int x = 0; x < radiance.cols; ++x) {
            float dn = in[x] * gain;
            if (vignetting > 0) {
                // cos^2 of the off-axis angle of the ray (x, y, 1); a pixel without a ray (NaN)
                // received nothing to shade.
                const float cos2 = 1.f / (1.f + rx[x] * rx[x] + ry[x] * ry[x]);
                const float shade = 1.f - vignetting + vignetting * cos2 * cos2;
                dn *= shade == shade ? shade : 1.f;
            }
            dn += offset;
            if (sigma > 0) {
                const uint64_t pixel = (static_cast<uint64_t>(camera) << 48) |
                                       (static_cast<uint64_t>(y) << 24) | static_cast<uint64_t>(x);
                dn += sigma * unitNoise(pixelHash(seed ^ pixel));
            }
            dst[x] = cv::saturate_cast<uchar>(dn);
        }
    }
}

}  // namespace sim
