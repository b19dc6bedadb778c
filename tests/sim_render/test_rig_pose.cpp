#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include <cmath>

#include "sim_render/rig_pose.h"

namespace {

double maxAbs(const cv::Matx33d& m) {
    double worst = 0;
    for (double v : m.val)
        worst = std::max(worst, std::abs(v));
    return worst;
}

struct PoseCase {
    const char* name;
    cv::Vec3d position_board_cm;
    cv::Vec2d focus_board_cm;
    double roll_deg;
};

const PoseCase kPoseCases[] = {
    {"straight_on", {0, 0, -40}, {0, 0}, 0},
    {"straight_on_rolled", {0, 0, -40}, {0, 0}, 30},
    {"target_right", {0, 0, -41.5}, {9, 0}, 0},
    {"target_top_left", {0, 0, -41.5}, {-18, -9}, 0},
    {"far_bottom_right_rolled", {0, 0, -55.3}, {18, 9}, -12.5},
    {"off_centre_steep", {-38, 4, -30}, {4, 0}, 0},
    {"upside_down", {5, -3, -60}, {-2, 7}, 180},
    {"behind_the_screen", {2, 1, 35}, {0, 0}, 10},
};

TEST(RigPoseTest, LookAtRoundTripsThroughTheEnginesDescription) {
    for (const PoseCase& c : kPoseCases) {
        SCOPED_TRACE(c.name);
        const std::optional<sim::CameraPose> pose =
            sim::poseLookingAt(c.position_board_cm, c.focus_board_cm, c.roll_deg);
        ASSERT_TRUE(pose);
        const cv::Matx33d& q = pose->R_board_cam;
        EXPECT_LT(maxAbs(q.t() * q - cv::Matx33d::eye()), 1e-12);
        EXPECT_NEAR(cv::determinant(q), 1.0, 1e-12);

        const std::optional<sim::PoseView> view = sim::viewOfPose(*pose);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->position_board_cm, c.position_board_cm);
        EXPECT_NEAR(view->focus_board_cm[0], c.focus_board_cm[0], 1e-9);
        EXPECT_NEAR(view->focus_board_cm[1], c.focus_board_cm[1], 1e-9);
        const double rollError = std::remainder(view->roll_deg - c.roll_deg, 360.0);
        EXPECT_NEAR(rollError, 0.0, 1e-9);
        // cv::RQDecomp3x3 takes its angles through acos, which resolves an angle near 0 only to
        // sqrt(machine epsilon), 1.5e-8 rad; the engine's figures carry the same floor.
        EXPECT_LT(maxAbs(sim::rotationOfEuler(view->euler_deg) - q), 1e-7);
    }
}

// Held level, the camera's x axis has no component down the screen and its y axis points down.
TEST(RigPoseTest, RollZeroIsLevelAndUpright) {
    for (const PoseCase& c : kPoseCases) {
        if (c.position_board_cm[2] > 0)
            continue;  // from behind the screen "down" is the same, "right" is mirrored
        SCOPED_TRACE(c.name);
        const sim::CameraPose pose = *sim::poseLookingAt(c.position_board_cm, c.focus_board_cm, 0);
        EXPECT_NEAR(pose.R_board_cam(1, 0), 0.0, 1e-12);  // x axis, board y component
        EXPECT_GT(pose.R_board_cam(1, 1), 0.0);           // y axis points down the screen
        EXPECT_GT(pose.R_board_cam(0, 0), 0.0);           // x axis to the right
    }
}

// Straight on, the engine's angles are the roll alone.
TEST(RigPoseTest, StraightOnEulerAnglesAreTheRoll) {
    const sim::CameraPose pose = *sim::poseLookingAt({0, 0, -40}, {0, 0}, 20);
    const sim::PoseView view = *sim::viewOfPose(pose);
    EXPECT_NEAR(view.euler_deg[0], 0.0, 1e-9);
    EXPECT_NEAR(view.euler_deg[1], 0.0, 1e-9);
    EXPECT_NEAR(view.euler_deg[2], 20.0, 1e-9);
}

TEST(RigPoseTest, DegenerateInputHasNoPose) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(sim::poseLookingAt({0, 0, 0}, {5, 0}, 0));  // in the board plane
    EXPECT_FALSE(sim::poseLookingAt({0, nan, -40}, {0, 0}, 0));
    EXPECT_FALSE(sim::poseLookingAt({0, 0, -40}, {0, 0}, nan));

    sim::CameraPose parallel;  // optical axis along the board's x
    parallel.R_board_cam = cv::Matx33d(0, 0, 1, 0, 1, 0, -1, 0, 0);
    parallel.position_board_cm = {0, 0, -40};
    EXPECT_FALSE(sim::viewOfPose(parallel));
}

// Camera 2 from camera 1 and the extrinsics must agree with applying x_cam2 = R x_cam1 + t to a
// board point seen by both.
TEST(RigPoseTest, Cam2PoseFollowsTheExtrinsics) {
    sim::StereoExtrinsics e;
    cv::Rodrigues(cv::Vec3d(0.002, -0.004, 0.001), e.R_cam2_cam1);
    e.t_cam2_cam1_cm = {-10.0, 0.04, -0.09};
    const sim::CameraPose cam1 = *sim::poseLookingAt({3, -2, -45}, {0, 3}, 25);
    const sim::CameraPose cam2 = sim::cam2PoseOf(cam1, e);
    const cv::Vec3d point_board(7.5, -4.25, 0);
    const cv::Vec3d inCam1 = cam1.R_board_cam.t() * (point_board - cam1.position_board_cm);
    const cv::Vec3d inCam2 = cam2.R_board_cam.t() * (point_board - cam2.position_board_cm);
    EXPECT_LT(cv::norm(e.R_cam2_cam1 * inCam1 + e.t_cam2_cam1_cm - inCam2), 1e-12);

    const sim::BoardToCamera toCam2 = sim::boardToCamera(cam2);
    cv::Matx33d r;
    cv::Rodrigues(toCam2.rvec_cam_board, r);
    EXPECT_LT(cv::norm(r * point_board + toCam2.t_cam_board_cm - inCam2), 1e-9);
}

// Centred on a pose, the pair keeps its orientation and has the midpoint of its two camera
// centres there; aimed at a mean pose, the engine's mean comes out on it.
TEST(RigPoseTest, Cam1OfAPairAroundItsCentreAndForItsMeanPose) {
    sim::StereoExtrinsics e;
    cv::Rodrigues(cv::Vec3d(0.003, 0.005, -0.002), e.R_cam2_cam1);
    e.t_cam2_cam1_cm = {-10.0, 0.06, 0.08};
    const sim::CameraPose centre = *sim::poseLookingAt({-6, 4, -50}, {8, -5}, -15);
    const sim::CameraPose cam1 = sim::cam1AroundCentre(centre, e);
    const sim::CameraPose cam2 = sim::cam2PoseOf(cam1, e);
    EXPECT_EQ(maxAbs(cam1.R_board_cam - centre.R_board_cam), 0.0);
    EXPECT_LT(
        cv::norm((cam1.position_board_cm + cam2.position_board_cm) / 2 - centre.position_board_cm),
        1e-12);
    EXPECT_NEAR(cv::norm(cam2.position_board_cm - cam1.position_board_cm),
                cv::norm(e.t_cam2_cam1_cm), 1e-12);

    const sim::CameraPose aimed = sim::cam1ForMeanPose(centre, e);
    const sim::CameraPose mean = sim::engineMeanPose(aimed, sim::cam2PoseOf(aimed, e));
    EXPECT_LT(cv::norm(mean.position_board_cm - centre.position_board_cm), 1e-6);
    EXPECT_LT(sim::rotationAngleDeg(mean.R_board_cam * centre.R_board_cam.t()), 1e-6);
}

TEST(RigPoseTest, RotationAngleIsTheLengthOfTheRotationVector) {
    // Down to the size of a calibration's error (1e-6 rad is 0.00006 degrees) and up to a half
    // turn.
    const cv::Vec3d rvecs[] = {{0, 0, 0},          {1e-6, 0, 0}, {0, 4e-6, -3e-6},    {0.3, 0, 0.4},
                               {0, -CV_PI / 2, 0}, {-1, 2, 2},   {0, 0, CV_PI - 1e-3}};
    for (const cv::Vec3d& rvec : rvecs) {
        cv::Matx33d r;
        cv::Rodrigues(rvec, r);
        EXPECT_NEAR(sim::rotationAngleDeg(r), cv::norm(rvec) * 180 / CV_PI, 1e-9) << rvec;
    }
}

// The engine averages the two board-to-camera rotation vectors and translations.
TEST(RigPoseTest, EngineMeanPoseAveragesRotationVectorsAndTranslations) {
    const sim::CameraPose a = *sim::poseLookingAt({0, 0, -40}, {0, 0}, 0);
    const sim::CameraPose b = *sim::poseLookingAt({10, 0, -40}, {10, 0}, 0);
    const sim::CameraPose mean = sim::engineMeanPose(a, b);
    EXPECT_LT(cv::norm(mean.position_board_cm - cv::Vec3d(5, 0, -40)), 1e-12);
    EXPECT_LT(maxAbs(mean.R_board_cam - cv::Matx33d::eye()), 1e-12);

    const sim::CameraPose c = *sim::poseLookingAt({0, 0, -40}, {0, 0}, 20);
    const sim::PoseView view = *sim::viewOfPose(sim::engineMeanPose(a, c));
    EXPECT_NEAR(view.euler_deg[2], 10.0, 1e-9);
    EXPECT_LT(cv::norm(view.position_board_cm - cv::Vec3d(0, 0, -40)), 1e-9);
}

TEST(RigPoseTest, ExtrinsicsComeFromTheRecord) {
    HalvoBase::CalibParam p{};
    for (int i = 0; i < 9; ++i)
        p.R[i] = i + 1;
    p.t[0] = -10;
    p.t[1] = 0.5;
    p.t[2] = 0.25;
    const sim::StereoExtrinsics e = sim::extrinsicsOfRecord(p);
    EXPECT_EQ(e.R_cam2_cam1(0, 1), 2.0);
    EXPECT_EQ(e.R_cam2_cam1(2, 0), 7.0);
    EXPECT_EQ(e.t_cam2_cam1_cm, cv::Vec3d(-10, 0.5, 0.25));
}

}  // namespace
