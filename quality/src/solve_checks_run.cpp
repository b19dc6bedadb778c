#include "solve_checks_run.h"

#include <opencv2/calib3d.hpp>

#include <cmath>
#include <numeric>

namespace ocuquality {

namespace {

constexpr double kDegPerRad = 180.0 / CV_PI;

double nan() {
    return std::nan("");
}

}  // namespace

bool solveFull(const QualityInputs& in, BundleState& state, BundleFit& fit) {
    const BundleData data = bundleDataOf(in);
    BundleSetup setup;
    setup.views.resize(in.objectPoints.size());
    std::iota(setup.views.begin(), setup.views.end(), 0);
    if (!initialPoses(data, setup.views, state))
        return false;
    cv::Rodrigues(in.R, state.r);
    state.tCm = cv::Vec3d(in.T.reshape(1, 3));
    return solveBundle(data, setup, state, fit, true);
}

void uncertaintyOf(const BundleFit& fit, ExtrinsicsUncertainty& out) {
    out = ExtrinsicsUncertainty{};
    if (!fit.solved)
        return;
    out.residualSigmaPx = std::sqrt(fit.sigma2Px2);
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j)
            out.covariance(i, j) = fit.covariance.at<double>(i, j);
    }
    for (int i = 0; i < 3; ++i) {
        out.rotationSigmaDeg[i] = std::sqrt(out.covariance(i, i)) * kDegPerRad;
        out.translationSigmaMm[i] = std::sqrt(out.covariance(3 + i, 3 + i)) * 10;
    }
    out.measured = true;

    // Jackknife standard deviation of the one-step leave-one-out estimates:
    // sqrt((n - 1) / n * sum |x_i - mean|^2), the spread of each estimate scaled up to what the
    // full solution would show over repeated runs.
    cv::Vec3d meanOmega, meanT;
    int n = 0;
    for (size_t i = 0; i < fit.leaveOneOutOmega.size(); ++i) {
        if (!std::isfinite(cv::norm(fit.leaveOneOutOmega[i])))
            continue;
        meanOmega += fit.leaveOneOutOmega[i];
        meanT += fit.leaveOneOutTCm[i];
        ++n;
    }
    out.leaveOneOutSolves = n;
    if (n < 2) {
        out.leaveOneOutRotationSigmaDeg = out.leaveOneOutBaselineSigmaMm = nan();
        return;
    }
    meanOmega /= n;
    meanT /= n;
    double rotation = 0, baseline = 0;
    for (size_t i = 0; i < fit.leaveOneOutOmega.size(); ++i) {
        if (!std::isfinite(cv::norm(fit.leaveOneOutOmega[i])))
            continue;
        rotation += cv::norm(fit.leaveOneOutOmega[i] - meanOmega, cv::NORM_L2SQR);
        baseline += cv::norm(fit.leaveOneOutTCm[i] - meanT, cv::NORM_L2SQR);
    }
    const double scale = (n - 1.0) / n;
    out.leaveOneOutRotationSigmaDeg = std::sqrt(scale * rotation) * kDegPerRad;
    out.leaveOneOutBaselineSigmaMm = std::sqrt(scale * baseline) * 10.0;
}

void measureSolveChecks(const QualityInputs& in, int threads, QualityFigures& figures) {
    (void)threads;
    SolveChecks& checks = figures.checks;
    BundleState full;
    BundleFit fit;
    const bool solved = solveFull(in, full, fit);
    if (solved)
        uncertaintyOf(fit, checks.uncertainty);
    const ExtrinsicsUncertainty& u = checks.uncertainty;
    figures.leaveOneOutSolves = u.leaveOneOutSolves;
    if (!u.measured) {
        figures[Figure::RotationSigma] = figures[Figure::BaselineSigma] = nan();
        return;
    }
    // The judged figures are the length of the uncertainty vector, as the leave-one-out figures
    // were: sqrt of the trace of the rotation's and of the translation's covariance.
    figures[Figure::RotationSigma] = cv::norm(u.rotationSigmaDeg);
    figures[Figure::BaselineSigma] = cv::norm(u.translationSigmaMm);
    // The length's sigma: d|t| = t^T dt / |t|.
    const cv::Vec3d t = full.tCm / cv::norm(full.tCm);
    cv::Matx33d ct;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            ct(i, j) = u.covariance(3 + i, 3 + j);
    checks.uncertainty.baselineSigmaMm = std::sqrt((t.t() * ct * t)(0)) * 10;
}

}  // namespace ocuquality
