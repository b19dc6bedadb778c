#include "solve_checks_run.h"

#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <thread>

namespace ocuquality {

namespace {

constexpr double kDegPerRad = 180.0 / CV_PI;
// The other camera's statistic above this share of the worst leaves open which camera moved.
// Measured: a principal point moved with the focal length gives 0.67 to 0.73, a focal length
// alone 0.89 to 0.97 (README, "Calibration verdict").
constexpr double kUndecidedShare = 0.75;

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
    SolveChecks& checks = figures.checks;
    BundleState full;
    BundleFit fit;
    const bool solved = solveFull(in, full, fit);
    if (solved)
        uncertaintyOf(fit, checks.uncertainty);
    ExtrinsicsUncertainty& u = checks.uncertainty;
    figures.leaveOneOutSolves = u.leaveOneOutSolves;
    figures[Figure::RotationSigma] = figures[Figure::BaselineSigma] = nan();
    figures[Figure::DepthError] = figures[Figure::CrossCheckRatio] = nan();
    figures[Figure::IntrinsicsTest] = nan();
    if (!u.measured)
        return;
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
    u.baselineSigmaMm = std::sqrt((t.t() * ct * t)(0)) * 10;

    // Four more solves, each from the full solution: the two halves, and each camera with its
    // lens free. They share nothing but the read-only inputs. (With both lenses free at once the
    // common scale of the two focal lengths is hardly pinned down, and its drift hides which
    // camera moved; one at a time, the camera that moved explains the images better.)
    const BundleData data = bundleDataOf(in);
    const size_t views = in.objectPoints.size();
    BundleState states[4] = {full, full, full, full};
    BundleFit fits[4];
    BundleSetup setups[4] = {halfOf(views, 0), halfOf(views, 1), BundleSetup{}, BundleSetup{}};
    for (int camera = 1; camera <= 2; ++camera) {
        BundleSetup& s = setups[1 + camera];
        s.views.resize(views);
        std::iota(s.views.begin(), s.views.end(), 0);
        s.freeCamera = camera;
    }
    const auto solve = [&](int i) {
        if (setups[i].views.size() >= 2)
            solveBundle(data, setups[i], states[i], fits[i]);
    };
    if (threads <= 0)
        threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (int i = 0; i < 4; ++i) {
        if (threads > 1)
            pool.emplace_back(solve, i);
        else
            solve(i);
    }
    depthErrorOf(in, u.covariance, checks.depth);  // meanwhile, on this thread
    for (std::thread& worker : pool)
        worker.join();

    compareHalves(states[0], fits[0], states[1], fits[1], checks.crossCheck);
    lensFitOf(1, cv::Matx33d(in.K1), states[2], fits[2], checks.lens[0]);
    lensFitOf(2, cv::Matx33d(in.K2), states[3], fits[3], checks.lens[1]);

    if (checks.depth.measured) {
        for (const DepthAtRange& d : checks.depth.ranges) {
            if (d.rangeM == kDepthLimitRangeM)
                figures[Figure::DepthError] = std::max(d.axisPercent, d.cornerPercent);
        }
    }
    if (checks.crossCheck.measured)
        figures[Figure::CrossCheckRatio] = checks.crossCheck.ratio;
    // One figure for both cameras: the camera whose lens explains the images better is the one
    // the verdict names.
    if (checks.lens[0].measured && checks.lens[1].measured) {
        checks.worstLens = checks.lens[1].chi2 > checks.lens[0].chi2 ? 2 : 1;
        const double worst = checks.lens[checks.worstLens - 1].chi2,
                     other = checks.lens[2 - checks.worstLens].chi2;
        figures[Figure::IntrinsicsTest] = worst;
        // A focal length that moved alone is explained nearly as well by the other camera's
        // moving the other way (the images pin the ratio of the two far better than each):
        // then both are named.
        checks.lensUndecided = other > kUndecidedShare * worst;
    }
}

}  // namespace ocuquality
