// What the tool exists for: a rig of known truth, rendered at the engine's own 24 target poses
// with blur and noise, through the whole offline pipeline, must come back with its true rotation
// and baseline.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "enginetest.h"

using namespace enginetest;

namespace {

// Measured on this set: rotation 0.020 deg, baseline 0.09 %, reprojection 0.75 px, epipolar y
// 0.43 px (the printed figures). The pixel figures are those of the detector's unrefined corners,
// about 0.8 px apart from the true ones; the extrinsics average that out over 24 views.
constexpr double kRotationDeg = 0.04;
constexpr double kBaselinePercent = 0.3;
constexpr double kReprojectionPx = 1.0;
constexpr double kEpipolarYPx = 0.6;

}  // namespace

TEST(Accuracy, RecoversTheTrueExtrinsicsFromRenderedTargets) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    ScratchDir dir("accuracy");
    const std::string folder = dir.path() + "/calib";
    std::filesystem::create_directories(folder);
    const Rig rig = frontRig(10.0);
    writeRecord(folder + "/frontCalib.dat", rig.record);
    {
        HalvoCalibRt engine;  // the poses the driver's engine will compute
        initOnTestBoard(engine, folder, rig.record);
        PairCamera camera(engine, rig, 3);
        const std::vector<sim::CameraPose> views = targetViews(engine, rig);
        for (size_t i = 0; i < views.size(); ++i) {
            const cv::Mat pair = camera.shoot(views[i], 100 + i, 0.8, 2.0);
            cv::imwrite(fmt::format("{}/halvobase_robotvision_src_{}.png", folder, i + 1), pair);
        }
    }
    ASSERT_EQ(testOffOnTestBoard(folder, 1), 0);

    cv::FileStorage fs(folder + "/reproResult.yml", cv::FileStorage::READ);
    ASSERT_TRUE(fs.isOpened());
    cv::Mat r, t, epiY, each;
    fs["R"] >> r;
    fs["t"] >> t;
    fs["errYEpiAll"] >> epiY;
    fs["errReprEach"] >> each;
    ASSERT_EQ(each.rows, 24);
    const double reprojection = static_cast<double>(fs["errReprAll"]);
    const cv::Vec3d tTrue = rig.truth.t_cam2_cam1_cm;
    const double rotationError = sim::rotationAngleDeg(cv::Matx33d(r) * rig.truth.R_cam2_cam1.t());
    const double baselineError = cv::norm(cv::Vec3d(t) - tTrue) / cv::norm(tTrue) * 100;
    const double lengthError = std::abs(cv::norm(t) - cv::norm(tTrue)) / cv::norm(tTrue) * 100;
    std::printf(
        "accuracy: rotation error %.4f deg (true rotation %.3f deg), baseline error %.3f %% "
        "(length %.3f %%), reprojection RMS %.3f px, epipolar y mean %.3f px (sd %.3f)\n",
        rotationError, sim::rotationAngleDeg(rig.truth.R_cam2_cam1), baselineError, lengthError,
        reprojection, epiY.at<double>(0), epiY.at<double>(1));
    RecordProperty("rotationErrorDeg", std::to_string(rotationError));
    RecordProperty("baselineErrorPercent", std::to_string(baselineError));
    RecordProperty("reprojectionRmsPx", std::to_string(reprojection));
    RecordProperty("epipolarYMeanPx", std::to_string(epiY.at<double>(0)));

    EXPECT_LT(rotationError, kRotationDeg);
    EXPECT_LT(baselineError, kBaselinePercent);
    EXPECT_LT(reprojection, kReprojectionPx);
    EXPECT_LT(epiY.at<double>(0), kEpipolarYPx);
}
