/*
 * Maps rays to pixels through a lens with radial and tangential distortion, and pixels back to
 * rays. The forward direction is a closed formula that can also give its derivatives; the inverse
 * has no closed form, so it iterates on the forward one. Constructing the inverse scans once for
 * the radius where the radial mapping folds back, and each later lookup refuses rays at or beyond
 * it.
 */
#include "sim_render/lens_model.h"

#include <cmath>

namespace sim {

bool LensModel::valid() const {
    bool finite = std::isfinite(fx_px) && std::isfinite(fy_px) && std::isfinite(cx_px) &&
                  std::isfinite(cy_px);
    for (double k : distortion)
        finite = finite && std::isfinite(k);
    return finite && fx_px > 0 && fy_px > 0;
}

// Any camera other than 2 selects camera 1. M1 and M2 are read as four values, fx, fy, cx, cy, not
// as a 3 x 3 matrix; the distortion keeps the order k1, k2, p1, p2, k3 that pixelOfRay unpacks.
LensModel lensOfRecord(const HalvoBase::CalibParam& param, int camera) {
    const double* m = camera == 2 ? param.M2 : param.M1;
    const double* d = camera == 2 ? param.D2 : param.D1;
    LensModel lens;
    lens.fx_px = m[0];
    lens.fy_px = m[1];
    lens.cx_px = m[2];
    lens.cy_px = m[3];
    for (int i = 0; i < 5; ++i)
        lens.distortion[i] = d[i];
    return lens;
}

cv::Vec2d pixelOfRay(const LensModel& lens, const cv::Vec2d& ray, cv::Matx22d* d_pixel_d_ray) {
    const auto [k1, k2, p1, p2, k3] = lens.distortion;
    const double x = ray[0], y = ray[1];
    const double r2 = x * x + y * y;
    const double radial = 1 + r2 * (k1 + r2 * (k2 + r2 * k3));
    const double xd = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
    const double yd = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
    if (d_pixel_d_ray) {
        // d(radial)/dx = 2x * dRadial, likewise for y.
        const double dRadial = k1 + r2 * (2 * k2 + 3 * k3 * r2);
        // Before the focal lengths scale the rows, the matrix is symmetric, so one cross term
        // serves both off-diagonal entries.
        const double dxdx = radial + 2 * x * x * dRadial + 2 * p1 * y + 6 * p2 * x;
        const double cross = 2 * x * y * dRadial + 2 * p1 * x + 2 * p2 * y;
        const double dydy = radial + 2 * y * y * dRadial + 6 * p1 * y + 2 * p2 * x;
        *d_pixel_d_ray = cv::Matx22d(lens.fx_px * dxdx, lens.fx_px * cross, lens.fy_px * cross,
                                     lens.fy_px * dydy);
    }
    return {lens.fx_px * xd + lens.cx_px, lens.fy_px * yd + lens.cy_px};
}

namespace {

// Far beyond any field of view the tool meets (87 degrees off axis).
constexpr double kMaxRayRadius = 20.0;

// Smallest radius where the radial mapping r * (1 + k1 r^2 + k2 r^4 + k3 r^6) stops growing.
double foldRadius(const LensModel& lens) {
    const double k1 = lens.distortion[0], k2 = lens.distortion[1], k3 = lens.distortion[4];
    constexpr double step = 1e-3;
    for (double r = step; r < kMaxRayRadius; r += step) {
        const double r2 = r * r;
        // The derivative of the radial mapping; tangential terms are left out. With k1 = -0.3
        // alone it is 1 - 0.9 r^2, zero near r = 1.0541, so the scan returns about 1.055.
        if (1 + r2 * (3 * k1 + r2 * (5 * k2 + r2 * 7 * k3)) <= 0)
            return r;
    }
    return kMaxRayRadius;
}

}  // namespace

LensInverse::LensInverse(const LensModel& lens)
    : lens_(lens), maxRayRadius_(lens.valid() ? foldRadius(lens) : 0) {}

std::optional<cv::Vec2d> LensInverse::rayOfPixel(const cv::Vec2d& pixel) const {
    if (maxRayRadius_ <= 0 || !std::isfinite(pixel[0]) || !std::isfinite(pixel[1]))
        return std::nullopt;
    // Newton on the forward model from the distorted point, halving steps that do not reduce
    // the residual so that strong distortion cannot throw it past the fold.
    cv::Vec2d ray((pixel[0] - lens_.cx_px) / lens_.fx_px, (pixel[1] - lens_.cy_px) / lens_.fy_px);
    cv::Matx22d jacobian;
    cv::Vec2d residual = pixelOfRay(lens_, ray, &jacobian) - pixel;
    for (int iteration = 0; iteration < 60 && cv::norm(residual) > 1e-10; ++iteration) {
        const double det = cv::determinant(jacobian);
        // Written negated so that a NaN determinant is refused too.
        if (!(det > 0))
            return std::nullopt;
        const cv::Vec2d step = jacobian.inv() * residual;
        double fraction = 1;
        // Tries 20 fractions at most, from 1 down to 2^-19; a NaN residual fails the comparison
        // and is halved like a worse one.
        for (; fraction > 1e-6; fraction *= 0.5) {
            const cv::Vec2d trial = ray - fraction * step;
            cv::Matx22d trialJacobian;
            const cv::Vec2d trialResidual = pixelOfRay(lens_, trial, &trialJacobian) - pixel;
            if (cv::norm(trialResidual) < cv::norm(residual)) {
                ray = trial;
                residual = trialResidual;
                jacobian = trialJacobian;
                break;
            }
        }
        if (fraction <= 1e-6)
            break;
    }
    // A stalled search still counts if it came within 1e-7 px. A small residual alone is not
    // enough: beyond the fold a second ray can land on the same pixel.
    if (!(cv::norm(residual) < 1e-7) || !(cv::determinant(jacobian) > 0) ||
        cv::norm(ray) >= maxRayRadius_)
        return std::nullopt;
    return ray;
}

}  // namespace sim
