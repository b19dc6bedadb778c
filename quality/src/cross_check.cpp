/*
 * Splits the views into two interleaved halves and, once each is solved by itself, weighs the
 * difference of their extrinsics against the covariances of both fits.
 */
#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>

#include "solve_checks_run.h"

namespace ocuquality {

namespace {

constexpr double kDegPerRad = 180.0 / CV_PI;

}  // namespace

// Parity 0 takes indices 0, 2, 4 and so on, parity 1 takes 1, 3, 5: seven views split four and
// three.
BundleSetup halfOf(size_t views, int parity) {
    BundleSetup setup;
    for (size_t v = static_cast<size_t>(parity); v < views; v += 2)
        setup.views.push_back(static_cast<int>(v));
    return setup;
}

void compareHalves(const BundleState& odd, const BundleFit& oddFit, const BundleState& even,
                   const BundleFit& evenFit, CrossCheck& out) {
    out = CrossCheck{};
    if (!oddFit.solved || !evenFit.solved)
        return;
    cv::Matx33d Rodd, Reven;
    cv::Rodrigues(odd.r, Rodd);
    cv::Rodrigues(even.r, Reven);
    const cv::Vec3d omega = rotationOmega(Rodd, Reven), dt = odd.tCm - even.tCm;
    const cv::Vec6d d(omega[0], omega[1], omega[2], dt[0], dt[1], dt[2]);
    // The halves share no corner, so their errors are independent and the difference's
    // covariance is the sum of theirs.
    const cv::Matx66d C = cv::Matx66d(cv::Mat(oddFit.covariance(cv::Rect(0, 0, 6, 6)))) +
                          cv::Matx66d(cv::Mat(evenFit.covariance(cv::Rect(0, 0, 6, 6))));
    cv::Vec6d w;
    // Fails when C is not positive definite; `out` then stays unmeasured.
    if (!cv::solve(C, d, w, cv::DECOMP_CHOLESKY))
        return;
    // With no lens free, parameters are 6 per view plus 6 shared: 5 views give 36, and 36 / 6 - 1
    // = 5.
    out.oddViews = static_cast<int>(oddFit.parameters / 6 - 1);
    out.evenViews = static_cast<int>(evenFit.parameters / 6 - 1);
    out.rotationDifferenceDeg = omega * kDegPerRad;
    out.translationDifferenceMm = dt * 10;
    // The clamp keeps a product rounded below 0 from making the root NaN.
    out.ratio = std::sqrt(std::max(0.0, d.dot(w)) / 6);
    out.measured = std::isfinite(out.ratio);
}

}  // namespace ocuquality
