#include <cmath>
#include <cstdio>

#include "solve_checks_run.h"

namespace ocuquality {

namespace {

// A part of the fit is named when it stands this many of its sigmas from the stored value.
constexpr double kNamedSigmas = 3;

std::string format(const char* pattern, double a, double b = 0, double c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

}  // namespace

void lensFitOf(int camera, const cv::Matx33d& K, const BundleState& free, const BundleFit& fit,
               LensFit& out) {
    out = LensFit{};
    out.camera = camera;
    if (!fit.solved || fit.covariance.rows != 10 || (camera != 1 && camera != 2))
        return;
    const cv::Matx44d C(cv::Mat(fit.covariance(cv::Rect(6, 6, 4, 4))));
    const cv::Vec4d d = free.lensOffsetPx[camera - 1];
    cv::Vec4d w;
    if (!cv::solve(C, d, w, cv::DECOMP_CHOLESKY))
        return;
    // Wald's statistic d^T C^-1 d with the covariance the residuals give: the likelihood
    // ratio's equal for a fit this close to linear, and, unlike the fall of the sum of squares,
    // right when a corner's errors are shared by the cameras.
    out.chi2 = d.dot(w);
    out.offsetPx = d;
    for (int i = 0; i < 4; ++i)
        out.sigmaPx[i] = std::sqrt(C(i, i));
    const double fx = K(0, 0), fy = K(1, 1);
    out.focalPercent = (d[0] / fx + d[1] / fy) / 2 * 100;
    const double focalSigmaPercent =
        std::sqrt(C(0, 0) / (fx * fx) + C(1, 1) / (fy * fy) + 2 * C(0, 1) / (fx * fy)) / 2 * 100;
    const bool focal = std::abs(out.focalPercent) > kNamedSigmas * focalSigmaPercent;
    const bool centre = std::abs(d[2]) > kNamedSigmas * out.sigmaPx[2] ||
                        std::abs(d[3]) > kNamedSigmas * out.sigmaPx[3];
    const std::string who = "camera " + std::to_string(camera);
    const std::string where =
        format("%.1f px off (cx %+.2f, cy %+.2f)", std::hypot(d[2], d[3]), d[2], d[3]);
    const std::string length = format("%.2f %% ", std::abs(out.focalPercent)) +
                               (out.focalPercent > 0 ? "longer" : "shorter") + " than stored";
    if (focal && centre)
        out.finding =
            who + "'s focal length fits the images " + length + " and its principal point " + where;
    else if (focal)
        out.finding = who + "'s focal length fits the images " + length;
    else if (centre)
        out.finding = who + "'s principal point fits the images " + where + " from the stored";
    else
        out.finding = who + "'s intrinsics " +
                      format("fit the images with fx %+.2f, fy %+.2f, cx %+.2f", d[0], d[1], d[2]) +
                      format(", cy %+.2f px off the stored", d[3]);
    out.measured = std::isfinite(out.chi2);
}

}  // namespace ocuquality
