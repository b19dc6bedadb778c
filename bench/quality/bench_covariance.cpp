// The verdict's covariance of the extrinsics against a Monte-Carlo of the same rig, as a table.
//
// The rig is the committed self-test set of the front sensor, calibrated as the tool does it.
// Its solve's optimum (board poses, R, t, the stored intrinsics) gives exact corners; each draw
// adds noise to them and solves again with the engine's own stereo solve, from nothing. Two kinds
// of draw:
// - gaussian: normal noise with the covariance of a corner's four errors (camera 1 x y, camera 2
//   x y) that the fit itself measured;
// - resampled: the fit's own residuals, each corner's four (camera 1 x y, camera 2 x y) drawn
//   together with replacement, so the draws keep the real error's spread and tails.
// The observed spread of the draws' rotation (about each axis) and baseline length is set beside
// what the covariance of the original solve predicts; the goal is agreement within 25 %.
//
// bench_covariance [--draws N] [--seed S]   (defaults 200 and 1)
#include <opencv2/calib3d.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "calibsteps.h"
#include "halvocalib.h"
#include "halvoverdict/enginequality.h"
#include "ocuquality/quality_figures.h"
#include "ocuquality/stereo_bundle.h"
#include "selftest_set.h"

namespace fs = std::filesystem;
using namespace benchsupport;

namespace {

constexpr double kDegPerRad = 180.0 / CV_PI;
constexpr double kGoalPercent = 25;

struct Draws {
    std::vector<cv::Vec3d> omegaDeg;
    std::vector<double> baselineMm;
};

double spread(const std::vector<double>& x) {
    double mean = 0;
    for (double v : x)
        mean += v;
    mean /= static_cast<double>(x.size());
    double sum = 0;
    for (double v : x)
        sum += (v - mean) * (v - mean);
    return std::sqrt(sum / static_cast<double>(x.size() - 1));
}

void printRow(const char* name, double predicted, double observed, bool& allMet) {
    const double off = (predicted / observed - 1) * 100;
    const bool met = std::abs(off) <= kGoalPercent;
    allMet = allMet && met;
    std::printf("| %-24s | %10.5f | %10.5f | %+6.1f %% | %s |\n", name, predicted, observed, off,
                met ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    int draws = 200;
    unsigned seed = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--draws") == 0)
            draws = std::max(3, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--seed") == 0)
            seed = static_cast<unsigned>(std::atoi(argv[i + 1]));
    }

    const std::string folder =
        (fs::temp_directory_path() / ("bench_covariance_" + std::to_string(::getpid()))).string();
    fs::create_directories(folder);
    HalvoCalibRt engine;
    initSelfTestEngine(engine, folder);
    keepSelfTestPairs(engine);
    const bool calibrated = !engine.calibrate().empty();
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!calibrated) {
        std::fprintf(stderr, "bench_covariance: the self-test set did not calibrate\n");
        return 1;
    }

    const ocuquality::QualityInputs in = qualityInputsOf(engine);
    ocuquality::QualityFigures figures;
    std::string why;
    if (!ocuquality::measureQuality(in, 0, figures, why) || !figures.checks.uncertainty.measured) {
        std::fprintf(stderr, "bench_covariance: %s\n", why.c_str());
        return 1;
    }
    const ocuquality::ExtrinsicsUncertainty& u = figures.checks.uncertainty;

    // The optimum again, for its poses: exact corners come from it.
    const ocuquality::BundleData data = ocuquality::bundleDataOf(in);
    ocuquality::BundleSetup setup;
    for (size_t v = 0; v < in.objectPoints.size(); ++v)
        setup.views.push_back(static_cast<int>(v));
    ocuquality::BundleState optimum;
    ocuquality::BundleFit fit;
    ocuquality::initialPoses(data, setup.views, optimum);
    cv::Rodrigues(in.R, optimum.r);
    optimum.tCm = cv::Vec3d(in.T.reshape(1, 3));
    if (!ocuquality::solveBundle(data, setup, optimum, fit)) {
        std::fprintf(stderr, "bench_covariance: the bundle did not solve\n");
        return 1;
    }
    cv::Matx33d R;
    cv::Rodrigues(optimum.r, R);
    PointLists2f exact1, exact2;
    std::vector<cv::Vec4d> residuals;
    for (size_t v = 0; v < in.objectPoints.size(); ++v) {
        std::vector<cv::Point2f> p1, p2;
        cv::projectPoints(in.objectPoints[v], optimum.rvecCam1Board[v], optimum.tCam1BoardCm[v],
                          in.K1, in.D1, p1);
        cv::Mat rv2, tv2;
        cv::composeRT(optimum.rvecCam1Board[v], optimum.tCam1BoardCm[v], optimum.r, optimum.tCm,
                      rv2, tv2);
        cv::projectPoints(in.objectPoints[v], rv2, tv2, in.K2, in.D2, p2);
        for (size_t j = 0; j < p1.size(); ++j) {
            const cv::Point2f e1 = in.imagePoints1[v][j] - p1[j],
                              e2 = in.imagePoints2[v][j] - p2[j];
            residuals.emplace_back(e1.x, e1.y, e2.x, e2.y);
        }
        exact1.push_back(std::move(p1));
        exact2.push_back(std::move(p2));
    }

    // Gaussian draws with the fit's own covariance of a corner's four errors: L L^T of it.
    cv::Matx44d noiseShape;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j <= i; ++j) {
            double sum = fit.cornerCovariance(i, j);
            for (int k = 0; k < j; ++k)
                sum -= noiseShape(i, k) * noiseShape(j, k);
            noiseShape(i, j) = i == j ? std::sqrt(sum) : sum / noiseShape(j, j);
        }
    }
    const cv::Matx44d& cc = fit.cornerCovariance;
    const double corr =
        (cc(0, 2) / std::sqrt(cc(0, 0) * cc(2, 2)) + cc(1, 3) / std::sqrt(cc(1, 1) * cc(3, 3))) / 2;
    const StereoIntrinsics intrinsics = intrinsicsOf(engine.calibParam);
    cv::RNG rng(seed);
    const double sigma = u.residualSigmaPx;
    bool allMet = true;
    std::printf(
        "Self-test set of the front sensor: %zu views, %zu corners, residual sigma %.4f px per "
        "coordinate, correlation of a corner's error between the cameras %.2f; %d draws per "
        "kind, each solved from nothing by the engine's stereo solve.\n",
        in.objectPoints.size(), residuals.size(), sigma, corr, draws);
    for (const char* kind : {"gaussian", "resampled"}) {
        const bool resample = std::strcmp(kind, "resampled") == 0;
        std::vector<double> axis[3], baseline;
        for (int d = 0; d < draws; ++d) {
            PointLists2f noisy1 = exact1, noisy2 = exact2;
            for (size_t v = 0; v < noisy1.size(); ++v) {
                for (size_t j = 0; j < noisy1[v].size(); ++j) {
                    cv::Vec4d e;
                    if (resample)
                        e = residuals[rng.uniform(0, static_cast<int>(residuals.size()))];
                    else
                        e = noiseShape * cv::Vec4d(rng.gaussian(1), rng.gaussian(1),
                                                   rng.gaussian(1), rng.gaussian(1));
                    noisy1[v][j] += cv::Point2f(static_cast<float>(e[0]), static_cast<float>(e[1]));
                    noisy2[v][j] += cv::Point2f(static_cast<float>(e[2]), static_cast<float>(e[3]));
                }
            }
            const StereoExtrinsics ex =
                solveExtrinsics(intrinsics, in.objectPoints, noisy1, noisy2);
            const cv::Vec3d omega = ocuquality::rotationOmega(cv::Matx33d(ex.R), R) * kDegPerRad;
            for (int k = 0; k < 3; ++k)
                axis[k].push_back(omega[k]);
            baseline.push_back(cv::norm(ex.T) * 10);
        }
        std::printf("\n%s draws\n\n| %-24s | %10s | %10s | %8s | %s |\n|---|---|---|---|---|\n",
                    kind, "figure (1 sigma)", "predicted", "observed", "off", "within 25 %");
        const char* names[3] = {"rotation about x (deg)", "rotation about y (deg)",
                                "rotation about z (deg)"};
        for (int k = 0; k < 3; ++k)
            printRow(names[k], u.rotationSigmaDeg[k], spread(axis[k]), allMet);
        printRow("baseline length (mm)", u.baselineSigmaMm, spread(baseline), allMet);
    }
    std::printf(
        "\nleave-one-out (one step from the full solution): rotation %.5f deg, translation "
        "%.5f mm; covariance: %.5f deg, %.5f mm\n",
        u.leaveOneOutRotationSigmaDeg, u.leaveOneOutBaselineSigmaMm, cv::norm(u.rotationSigmaDeg),
        cv::norm(u.translationSigmaMm));
    std::printf("\ncovariance against the Monte-Carlo, goal within %.0f %%: %s\n", kGoalPercent,
                allMet ? "met" : "MISSED");
    return 0;
}
