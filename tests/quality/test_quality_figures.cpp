// The verdict's figures on views of a pair whose truth is known: projected corners (exact, or
// with a known noise) and pairs rendered by the stereo renderer and analysed by the engine.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include <cmath>
#include <filesystem>

#include "enginetest.h"
#include "halvoverdict/enginequality.h"
#include "ocuquality/quality_figures.h"

using namespace enginetest;
using ocuquality::Figure;

namespace {

// Change from the record's R, t (set 1) to the truth, as the verdict must find it.
struct TrueChange {
    // None of the three carries a sign: the baseline is a percentage of the record's length, and
    // the direction is an angle from 0 to 180 degrees.
    double rotationDeg, baselinePercent, directionDeg;
};
TrueChange trueChange(const Rig& rig) {
    const cv::Vec3d before(rig.record.t), truth = rig.truth.t_cam2_cam1_cm;
    TrueChange c;
    c.rotationDeg =
        ocuquality::rotationBetweenDeg(rig.truth.R_cam2_cam1, cv::Matx33d(rig.record.R));
    // Compares lengths only, so a baseline that merely turns counts as 0 here and shows up in
    // directionDeg. A record of 10 cm against a truth of 10.05 cm gives 0.5 %.
    c.baselinePercent = std::abs(cv::norm(truth) - cv::norm(before)) / cv::norm(before) * 100;
    c.directionDeg =
        std::acos(truth.dot(before) / (cv::norm(truth) * cv::norm(before))) * 180 / CV_PI;
    return c;
}

// A front pair stacked vertically: camera 2 10 cm below camera 1.
Rig stackedRig() {
    // Only x and y of the record's t are overwritten; its z and both rotations stay as frontRig
    // made them.
    Rig rig = frontRig(10.0);
    rig.record.t[0] = 0;
    // t takes camera 1's coordinates to camera 2's and y points down in the image, so a camera 2
    // that sits lower has a negative y here.
    rig.record.t[1] = -10;
    rig.truth.t_cam2_cam1_cm = cv::Vec3d(0.042, -10.05, 0.031);
    return rig;
}

// Googletest builds a new fixture for each test, so no engine or scratch folder object carries
// over. Engines belong to the tests and are passed in by reference, because some tests look at the
// engine's corners after the solve.
class QualityFigures : public ::testing::Test {
  protected:
    // Calibrates `engine` over `views` projected views and measures the result.
    ocuquality::QualityFigures solveAndMeasure(HalvoCalibRt& engine, const Rig& rig, double noisePx,
                                               int threads = 0) {
        // The order matters: the engine needs the board and record before views are added, and
        // measureQuality needs what calibrate() leaves in the engine.
        initOnTestBoard(engine, dir_.path(), rig.record);
        addProjectedViews(engine, rig, targetViews(engine, rig), 24, noisePx);
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value. After a failure the figures are still returned, and the caller's checks go on
        // with them.
        EXPECT_FALSE(engine.calibrate().empty());
        ocuquality::QualityFigures figures;
        std::string why;
        EXPECT_TRUE(ocuquality::measureQuality(qualityInputsOf(engine), threads, figures, why))
            << why;
        return figures;
    }
    // Engines solved in the same test share this folder, so a test that reads a result file back
    // should solve only one.
    ScratchDir dir_{"quality_figures"};
};

TEST_F(QualityFigures, ExactCornersGiveNoErrorAndTheTrueChange) {
    const Rig rig = frontRig(10.0);
    HalvoCalibRt engine;
    const ocuquality::QualityFigures f = solveAndMeasure(engine, rig, 0.0);
    const TrueChange truth = trueChange(rig);
    EXPECT_LT(f[Figure::ReprojectionRms], 1e-3);
    EXPECT_LT(f[Figure::WorstViewRms], 1e-3);
    EXPECT_LT(f[Figure::EpipolarMean], 1e-3);
    EXPECT_LT(f[Figure::EpipolarP95], 1e-3);
    // The change figures are not zero even with exact corners: they measure from the record to the
    // solution, and the record differs from the truth by design.
    EXPECT_NEAR(f[Figure::RotationChange], truth.rotationDeg, 1e-4);
    EXPECT_NEAR(f[Figure::BaselineChange], truth.baselinePercent, 1e-4);
    EXPECT_NEAR(f[Figure::BaselineDirectionChange], truth.directionDeg, 1e-4);
    // With exact corners, leaving out any one view gives the same solution again, so the spread
    // between the solves all but vanishes.
    EXPECT_LT(f[Figure::RotationSigma], 1e-4);
    EXPECT_LT(f[Figure::BaselineSigma], 1e-4);
    EXPECT_FALSE(f.verticalPair);
    // One solve for each view left out.
    EXPECT_EQ(f.leaveOneOutSolves, 24);
    ASSERT_EQ(f.views.size(), 24u);
    size_t corners = 0;
    for (size_t i = 0; i < f.views.size(); ++i) {
        EXPECT_EQ(f.views[i].corners, static_cast<int>(engine.imagePoints1[i].size()));
        corners += f.views[i].corners;
    }
    // The epipolar errors are pooled over all views, one for each corner pair, so a corner seen by
    // both cameras counts once.
    EXPECT_EQ(f.epipolarErrorsPx.size(), corners);
}

TEST_F(QualityFigures, NoiseShowsInTheErrorsAndTheUncertaintyGrowsWithIt) {
    const Rig rig = frontRig(10.0);
    HalvoCalibRt quiet, noisy;
    const ocuquality::QualityFigures a = solveAndMeasure(quiet, rig, 0.25);
    const ocuquality::QualityFigures b = solveAndMeasure(noisy, rig, 1.0);
    // Gaussian noise of s px per axis: the RMS length of the 2-D residual is near s * sqrt(2)
    // (a little less, the fit absorbs some); the y difference of two noisy points has sd
    // s * sqrt(2), so its mean |.| is 2 s / sqrt(pi).
    EXPECT_NEAR(a[Figure::ReprojectionRms], 0.25 * std::sqrt(2.0), 0.05);
    // With s = 1 the expected value is 1.414 px, so 1.21 to 1.61 passes.
    EXPECT_NEAR(b[Figure::ReprojectionRms], 1.0 * std::sqrt(2.0), 0.2);
    // With s = 1 this is 2 / 1.772 = 1.128 px.
    EXPECT_NEAR(b[Figure::EpipolarMean], 2 * 1.0 / std::sqrt(CV_PI), 0.2);
    EXPECT_GT(b[Figure::EpipolarP95], b[Figure::EpipolarMean]);
    EXPECT_GT(b[Figure::WorstViewRms], b[Figure::ReprojectionRms]);
    // The jackknife spread scales with the noise: four times the noise, about four times sigma.
    EXPECT_GT(a[Figure::RotationSigma], 0);
    // The noise ratio is 1.0 / 0.25 = 4. The window of 2.8 to 5.2 is wide because a spread
    // estimated from 24 views is itself only rough.
    EXPECT_NEAR(b[Figure::RotationSigma] / a[Figure::RotationSigma], 4.0, 1.2);
    EXPECT_NEAR(b[Figure::BaselineSigma] / a[Figure::BaselineSigma], 4.0, 1.2);
    // ...and the true change lies within a few sigma of what was found.
    const TrueChange truth = trueChange(rig);
    // The tolerance comes from the measured sigma, so a sigma reported far too small would fail
    // here as well.
    EXPECT_NEAR(b[Figure::RotationChange], truth.rotationDeg, 4 * b[Figure::RotationSigma]);
}

// The uncertainty agrees with the data's own scatter, in the units its name says: the jackknife
// spread of full leave-one-out solves of the test's own, in cm and radians, then converted. Two
// estimates of one spread from 24 views agree to some tens of percent; a unit slipped (cm for
// mm) is a factor of ten.
TEST_F(QualityFigures, TheUncertaintyAgreesWithTheLeaveOneOutScatterInItsUnits) {
    const Rig rig = frontRig(10.0);
    HalvoCalibRt engine;
    const ocuquality::QualityFigures f = solveAndMeasure(engine, rig, 0.5);
    const ocuquality::QualityInputs in = qualityInputsOf(engine);
    std::vector<cv::Vec3d> ts, rotations;
    for (size_t left = 0; left < in.objectPoints.size(); ++left) {
        ocuquality::PointLists3f object;
        ocuquality::PointLists2f image1, image2;
        for (size_t i = 0; i < in.objectPoints.size(); ++i) {
            if (i == left)
                continue;
            object.push_back(in.objectPoints[i]);
            image1.push_back(in.imagePoints1[i]);
            image2.push_back(in.imagePoints2[i]);
        }
        cv::Mat k1 = in.K1.clone(), d1 = in.D1.clone(), k2 = in.K2.clone(), d2 = in.D2.clone();
        cv::Mat R, T, E, F, delta;
        cv::stereoCalibrate(object, image1, image2, k1, d1, k2, d2, in.imageSize, R, T, E, F,
                            cv::CALIB_FIX_INTRINSIC);
        cv::Rodrigues(cv::Mat(cv::Matx33d(R) * cv::Matx33d(in.R).t()), delta);
        ts.push_back(cv::Vec3d(T.reshape(1, 3)));
        rotations.push_back(cv::Vec3d(delta));
    }
    const auto jackknife = [](const std::vector<cv::Vec3d>& values) {
        cv::Vec3d mean;
        for (const cv::Vec3d& v : values)
            mean += v;
        mean /= static_cast<double>(values.size());
        double sum = 0;
        for (const cv::Vec3d& v : values)
            sum += cv::norm(v - mean, cv::NORM_L2SQR);
        const double n = static_cast<double>(values.size());
        return std::sqrt((n - 1) / n * sum);
    };
    const double baselineMm = jackknife(ts) * 10, rotationDeg = jackknife(rotations) * 180 / CV_PI;
    ASSERT_GT(baselineMm, 0);
    ASSERT_GT(rotationDeg, 0);
    EXPECT_NEAR(f[Figure::BaselineSigma] / baselineMm, 1.0, 0.5) << baselineMm << " mm";
    EXPECT_NEAR(f[Figure::RotationSigma] / rotationDeg, 1.0, 0.5) << rotationDeg << " deg";
}

TEST_F(QualityFigures, TheResultDoesNotDependOnTheNumberOfThreads) {
    const Rig rig = frontRig(10.0);
    HalvoCalibRt one, many;
    const ocuquality::QualityFigures a = solveAndMeasure(one, rig, 0.5, 1);
    const ocuquality::QualityFigures b = solveAndMeasure(many, rig, 0.5, 8);
    // EXPECT_DOUBLE_EQ allows 4 units in the last place, so the leave-one-out results must not be
    // combined in a way that depends on which thread finishes first. It also needs both engines to
    // have been given identical noisy corners.
    for (int i = 0; i < ocuquality::kFigureCount; ++i)
        EXPECT_DOUBLE_EQ(a.value[i], b.value[i]) << ocuquality::kFigures[i].jsonName;
}

TEST_F(QualityFigures, AStackedPairIsMeasuredAcrossItsVerticalEpipolarLines) {
    const Rig rig = stackedRig();
    HalvoCalibRt engine;
    const ocuquality::QualityFigures f = solveAndMeasure(engine, rig, 0.25);
    EXPECT_TRUE(f.verticalPair);
    // Noise of 0.25 px predicts a mean of 2 * 0.25 / 1.772 = 0.28 px, but only if the error is
    // taken in x, across the vertical lines.
    EXPECT_LT(f[Figure::EpipolarMean], 0.5);
    // The record's own y figure is the disparity of the stacked cameras, tens of pixels.
    const std::string path = dir_.path() + "/reproResult.yml";
    cv::FileStorage fs(path, cv::FileStorage::READ);
    cv::Mat errY;
    fs["errYEpiAll"] >> errY;
    // Together with the mean below 0.5 px above, this shows that the verdict changed axis and did
    // not just copy the record's y figure.
    EXPECT_GT(errY.at<double>(0), 10.0);
    EXPECT_NEAR(f[Figure::BaselineChange], trueChange(rig).baselinePercent, 0.2);
}

TEST_F(QualityFigures, RenderedViewsAnalysedByTheEngineGiveTheTrueRotationChange) {
    const Rig rig = frontRig(10.0);
    HalvoCalibRt engine;
    initOnTestBoard(engine, dir_.path(), rig.record);
    {
        // The inner scope ends the camera's life before the solve, which needs only the corners
        // that the engine has collected.
        PairCamera camera(engine, rig, 3);
        const std::vector<sim::CameraPose> views = targetViews(engine, rig);
        FrameResult result;
        for (size_t i = 0; i < views.size(); ++i) {
            cv::Mat pair = camera.shoot(views[i], 200 + i, 0.8, 2.0);
            engine.processFrame(pair, result, false, false);
        }
    }
    // The result of each processFrame is not looked at in the loop; this count is what catches a
    // view that the engine did not take.
    ASSERT_EQ(engine.imagePoints1.size(), 24u);
    ASSERT_FALSE(engine.calibrate().empty());
    ocuquality::QualityFigures f;
    std::string why;
    ASSERT_TRUE(ocuquality::measureQuality(qualityInputsOf(engine), 0, f, why)) << why;
    const TrueChange truth = trueChange(rig);
    std::printf(
        "rendered: rotation change %.4f deg (true %.4f), baseline change %.3f %% (true "
        "%.3f), rms %.3f px, worst %.3f px, epipolar mean %.3f p95 %.3f px, sigma %.4f "
        "deg %.4f mm\n",
        f[Figure::RotationChange], truth.rotationDeg, f[Figure::BaselineChange],
        truth.baselinePercent, f[Figure::ReprojectionRms], f[Figure::WorstViewRms],
        f[Figure::EpipolarMean], f[Figure::EpipolarP95], f[Figure::RotationSigma],
        f[Figure::BaselineSigma]);
    // Looser than the 1e-4 of the exact corners, because these corners are detected in rendered
    // images and carry detection error.
    EXPECT_NEAR(f[Figure::RotationChange], truth.rotationDeg, 0.05);
    EXPECT_NEAR(f[Figure::BaselineChange], truth.baselinePercent, 0.3);
    EXPECT_LT(f[Figure::ReprojectionRms], 1.0);
    EXPECT_LT(f[Figure::EpipolarMean], 0.6);
    EXPECT_GT(f[Figure::RotationSigma], 0);
    EXPECT_LT(f[Figure::RotationSigma], 0.05);
}

// Inputs whose figures are known by construction: cameras without lens or rectification (every
// matrix the identity), so that each corner's epipolar error is the y difference written here,
// 1 to 20 px; and a baseline that went from 10 cm in set 1 to 8 cm.
TEST(QualityFiguresOfKnownInputs, PercentileAndChangeAreTheirDefinitions) {
    ocuquality::QualityInputs in;
    in.K1 = in.K2 = cv::Mat::eye(3, 3, CV_64F);
    in.D1 = in.D2 = cv::Mat::zeros(1, 5, CV_64F);
    in.R1 = in.R2 = cv::Mat::eye(3, 3, CV_64F);
    in.P1 = in.P2 = cv::Mat::eye(3, 4, CV_64F);
    in.imageSize = cv::Size(640, 400);
    for (int v = 0; v < 2; ++v) {
        in.objectPoints.emplace_back();
        in.imagePoints1.emplace_back();
        in.imagePoints2.emplace_back();
        for (int j = 0; j < 10; ++j) {
            in.objectPoints.back().emplace_back(float(j % 5), float(j / 5), 0.f);
            in.imagePoints1.back().emplace_back(float(10 * j), 100.f);
            in.imagePoints2.back().emplace_back(float(10 * j), 100.f - float(10 * v + j + 1));
        }
    }
    in.R = cv::Mat::eye(3, 3, CV_64F);
    in.T = (cv::Mat_<double>(3, 1) << -8, 0, 0);
    in.beforeT = cv::Vec3d(-10, 0, 0);
    in.errReprEach = cv::Mat::zeros(2, 2, CV_64F);
    ocuquality::QualityFigures f;
    std::string why;
    ASSERT_TRUE(ocuquality::measureQuality(in, 1, f, why)) << why;
    ASSERT_EQ(f.epipolarErrorsPx.size(), 20u);
    EXPECT_NEAR(f[Figure::EpipolarMean], 10.5, 1e-4);
    // Nearest rank: the 19th of 20 sorted errors (ceil(0.95 * 20)).
    EXPECT_NEAR(f[Figure::EpipolarP95], 19, 1e-4);
    // The change is measured against set 1's length: 2 of 10 cm.
    EXPECT_NEAR(f[Figure::BaselineChange], 20, 1e-9);
    EXPECT_NEAR(f[Figure::BaselineDirectionChange], 0, 1e-6);
}

TEST(QualityInputsCheck, RefusesWhatCannotBeMeasured) {
    // A minimal set with the right shapes and types: two views of four corners, all at the origin.
    // Each case spoils one thing in a copy of it.
    ocuquality::QualityInputs good;
    good.K1 = good.K2 = cv::Mat::eye(3, 3, CV_64F);
    good.D1 = good.D2 = cv::Mat::zeros(1, 5, CV_64F);
    good.imageSize = cv::Size(640, 400);
    good.objectPoints.assign(2, std::vector<cv::Point3f>(4));
    good.imagePoints1.assign(2, std::vector<cv::Point2f>(4));
    good.imagePoints2.assign(2, std::vector<cv::Point2f>(4));
    good.R = good.R1 = good.R2 = cv::Mat::eye(3, 3, CV_64F);
    good.T = cv::Mat::zeros(3, 1, CV_64F);
    good.P1 = good.P2 = cv::Mat::zeros(3, 4, CV_64F);
    good.errReprEach = cv::Mat::zeros(2, 2, CV_64F);
    struct Case {
        const char* name;
        void (*spoil)(ocuquality::QualityInputs&);
        const char* why;
    };
    // Views are counted from 1 in the reasons, so index 1 is "view 2". The first case also leaves
    // the lists unequal (1, 2 and 2 views), yet the reason must still speak of too few views, so
    // that check has to take precedence.
    const Case cases[] = {
        {"one view", [](ocuquality::QualityInputs& in) { in.objectPoints.resize(1); },
         "fewer than two views"},
        {"lists differ", [](ocuquality::QualityInputs& in) { in.imagePoints2.resize(3); },
         "differ in their number of views"},
        {"corner counts differ",
         [](ocuquality::QualityInputs& in) { in.imagePoints1[1].pop_back(); }, "view 2"},
        {"empty view",
         [](ocuquality::QualityInputs& in) {
             // All three lists are emptied so that their corner counts still agree; otherwise the
             // mismatch check could refuse the view instead of the check for an empty one.
             in.objectPoints[0].clear();
             in.imagePoints1[0].clear();
             in.imagePoints2[0].clear();
         },
         "view 1"},
        {"no intrinsics", [](ocuquality::QualityInputs& in) { in.K2 = cv::Mat(); }, "intrinsics"},
        {"float rotation", [](ocuquality::QualityInputs& in) { in.R.convertTo(in.R, CV_32F); },
         "extrinsics"},
        {"no per-view errors", [](ocuquality::QualityInputs& in) { in.errReprEach = cv::Mat(); },
         "per-view errors"},
    };
    for (const Case& c : cases) {
        // The vectors are copied deeply, but a copied cv::Mat shares its pixels with `good`. A
        // spoiler must therefore replace a matrix and not write into it; convertTo to another type
        // allocates a new buffer, so it leaves good.R alone.
        ocuquality::QualityInputs in = good;
        in.objectPoints = good.objectPoints;
        c.spoil(in);
        ocuquality::QualityFigures f;
        std::string why;
        EXPECT_FALSE(ocuquality::measureQuality(in, 1, f, why)) << c.name;
        // Looks for a fragment only, so the rest of the message may be reworded.
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
}

}  // namespace
