// Frame analysis on rendered pairs: poses against the truth they were rendered with, the cases
// that lose the board, the strict tolerance bounds and the markings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include <opencv2/imgproc.hpp>

#include "enginetest.h"

using namespace enginetest;

namespace {

// Measured on these renders: at most 0.11 cm, 0.03 cm and 0.11 degrees; the guidance tolerates
// 6 cm and 1.25 cm.
constexpr double kPositionCm = 0.3, kFocusCm = 0.1, kEulerDeg = 0.3;

// Position and focus are in board centimetres and roll is in degrees. A negative z lies in front
// of the board, so a target distance camZ corresponds to z = -camZ.
struct Pose {
    cv::Vec3d position;
    cv::Vec2d focus;
    double roll;
};

}  // namespace

class FrameAnalysis : public ::testing::Test {
  protected:
    // The camera is built from the engine after init has run, which is why it is a pointer filled
    // in the constructor body and not in the initialiser list. The members are declared so that
    // the directory exists before the engine and the camera is destroyed first.
    FrameAnalysis() : rig(frontRig()) {
        initOnTestBoard(engine, dir.path(), rig.record);
        camera = std::make_unique<PairCamera>(engine, rig);
    }

    // A usable pair from straight in front of the board at the first target's distance.
    cv::Mat frontalPair() {
        return camera->shoot(pairPose(rig, {0, 0, -engine.poses[0].camZ}, {3, 1}), 7);
    }

    ScratchDir dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    Rig rig;
    HalvoCalibRt engine;
    std::unique_ptr<PairCamera> camera;
};

TEST_F(FrameAnalysis, RenderedPosesComeBack) {
    const Pose poses[] = {
        {{0, 0, -36}, {0, 0}, 0},     {{5, -3, -40}, {8, 2}, 0},  {{-6, 4, -33}, {-12, -5}, 8},
        {{3, 2, -48}, {-15, 8}, -10}, {{0, 0, -45}, {18, -9}, 0}, {{-8, -5, -55}, {0, 0}, 20},
    };
    for (const Pose& p : poses) {
        SCOPED_TRACE(::testing::Message() << "at " << p.position << " on " << p.focus);
        const sim::CameraPose cam1 = pairPose(rig, p.position, p.focus, p.roll);
        FrameResult r;
        // A fresh engine for each pose keeps the stored pairs at one, so the return value, which
        // counts them, can be compared with 1.
        HalvoCalibRt e;
        initOnTestBoard(e, dir.path(), rig.record);
        ASSERT_EQ(e.processFrame(camera->shoot(cam1), r, false, false), 1);
        ASSERT_EQ(r.state, NiceDone);
        // The order is mean, camera 1, camera 2, and it must match the rows of found below.
        const sim::PoseView truth[3] = {meanViewOf(rig, cam1), *sim::viewOfPose(cam1),
                                        *sim::viewOfPose(sim::cam2PoseOf(cam1, rig.truth))};
        // Each entry points at the first of several neighbouring doubles, so [i] steps from camX
        // to camY and camZ, and from fcsX to fcsY. Reordering those fields in FrameResult would
        // break the lookups.
        const double* found[3][3] = {{&r.camX, &r.fcsX, r.euler},
                                     {&r.camX1, &r.fcsX1, r.euler1},
                                     {&r.camX2, &r.fcsX2, r.euler2}};
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k == 0 ? "mean" : k == 1 ? "camera 1" : "camera 2");
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(found[k][0][i], truth[k].position_board_cm[i], kPositionCm) << i;
            for (int i = 0; i < 2; ++i)
                EXPECT_NEAR(found[k][1][i], truth[k].focus_board_cm[i], kFocusCm) << i;
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(found[k][2][i], truth[k].euler_deg[i], kEulerDeg) << i;
        }
        // The mean pose is what the pair was placed by.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR((&r.camX)[i], p.position[i], kPositionCm);
        EXPECT_NEAR(r.fcsX, p.focus[0], kFocusCm);
        EXPECT_NEAR(r.fcsY, p.focus[1], kFocusCm);
    }
}

TEST_F(FrameAnalysis, LostBoardCases) {
    struct Case {
        const char* name;
        std::vector<int> seen1, seen2;  // markers each camera's screen shows
    };
    std::vector<int> all(40);
    for (int id = 0; id < 40; ++id)
        all[id] = id;
    std::vector<int> without18 = all, without21 = all;
    // Ids equal their positions in the full list, so erasing at index 18 removes marker 18.
    without18.erase(without18.begin() + 18);
    without21.erase(without21.begin() + 21);
    // Both required markers, 18 and 21, are present and all eleven are common to the two cameras,
    // above the minimum of 10. That leaves the minimum of 12 per camera as the rule that fails.
    const std::vector<int> eleven = {8, 9, 10, 11, 12, 16, 17, 18, 19, 20, 21};
    const std::vector<int> twelve = {8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21};
    // 12 each, 9 in common: 17 18 19 20 21 25 26 27 28.
    const std::vector<int> left = {17, 18, 19, 20, 21, 25, 26, 27, 28, 0, 1, 2};
    const std::vector<int> right = {17, 18, 19, 20, 21, 25, 26, 27, 28, 37, 38, 39};
    std::vector<int> leftTen = left, rightTen = right;
    // Replacing the last id of each list by 29 keeps twelve markers per camera and raises the
    // common ones from nine to ten, exactly the minimum.
    leftTen.back() = 29;
    rightTen.back() = 29;
    const Case cases[] = {
        {"camera 1 without 18", without18, without18},
        {"camera 2 without 21", without21, without21},
        {"camera 2 without 21, camera 1 complete", all, without21},
        {"eleven markers", eleven, eleven},
        {"nine in common", left, right},
    };
    const sim::CameraPose cam1 = pairPose(rig, {0, 0, -engine.poses[0].camZ}, {0, 0});
    // Both shots use the same pose but show different boards. The right half of the second shot is
    // copied over the right half of the first, so each camera appears to see its own set of
    // markers.
    const auto pairOf = [&](const std::vector<int>& seen1, const std::vector<int>& seen2) {
        camera->showBoard(boardShowing(engine, seen1));
        cv::Mat pair = camera->shoot(cam1);
        camera->showBoard(boardShowing(engine, seen2));
        camera->shoot(cam1).colRange(640, 1280).copyTo(pair.colRange(640, 1280));
        return pair;
    };
    for (const Case& c : cases) {
        FrameResult r;
        // A value that no lost frame would leave behind, so the all-zero check proves that the
        // result was cleared and not just left untouched.
        r.state = 99;
        EXPECT_EQ(engine.processFrame(pairOf(c.seen1, c.seen2), r, false, false), 0) << c.name;
        EXPECT_TRUE(isAllZero(r)) << c.name;
        EXPECT_TRUE(engine.imagePoints1.empty()) << c.name;
    }
    // The same screens with ten markers in common and twelve in each camera are usable.
    FrameResult r;
    EXPECT_EQ(engine.processFrame(pairOf(leftTen, rightTen), r, false, false), 1);
    EXPECT_EQ(r.state, NiceDone);
    ASSERT_EQ(engine.objectPoints.size(), 1u);
    // Object points are stored for common markers, four corners each: 10 * 4 = 40 here and 12 * 4
    // = 48 for the next pair, which is added at index 1.
    EXPECT_EQ(engine.objectPoints[0].size(), 40u);
    camera->showBoard(boardShowing(engine, twelve));
    EXPECT_EQ(engine.processFrame(camera->shoot(cam1), r, false, false), 2);
    EXPECT_EQ(engine.objectPoints[1].size(), 48u);
}

TEST_F(FrameAnalysis, GreyPairsGiveTheSameResult) {
    // The dialog decodes its stream to grey; the offline driver reads colour.
    const cv::Mat colour = frontalPair();
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    FrameResult fromColour, fromGrey;
    ASSERT_EQ(engine.processFrame(colour, fromColour, false, false), 1);
    // Drawing is switched on for the grey pair and off for the colour one, so the equality below
    // also shows that the markings do not influence the measurement.
    ASSERT_EQ(engine.processFrame(grey, fromGrey, true, false), 2);
    EXPECT_EQ(std::memcmp(&fromColour, &fromGrey, sizeof(FrameResult)), 0);
    EXPECT_EQ(engine.imagePoints1[0], engine.imagePoints1[1]);
    EXPECT_EQ(engine.imagePoints2[0], engine.imagePoints2[1]);
}

TEST_F(FrameAnalysis, PairsThatCannotBeSplitLoseTheBoard) {
    const cv::Mat pair = frontalPair();
    // An empty image, the left half alone, a narrower strip and an image with no rows. Each must
    // end as a lost board, even with drawing switched on.
    const cv::Mat cases[] = {cv::Mat(), pair.colRange(0, 640).clone(),
                             pair.colRange(0, 600).clone(), pair.rowRange(0, 0).clone()};
    for (const cv::Mat& image : cases) {
        FrameResult r;
        EXPECT_EQ(engine.processFrame(image, r, true, false), 0) << image.size();
        EXPECT_TRUE(isAllZero(r));
    }
    EXPECT_TRUE(engine.imagePoints1.empty());
}

TEST_F(FrameAnalysis, ResultIsClearedWhenTheBoardIsLost) {
    FrameResult r;
    ASSERT_EQ(engine.processFrame(frontalPair(), r, false, false), 1);
    ASSERT_FALSE(isAllZero(r));
    // The return value stays 1 because the pair stored earlier is kept. It is a running count and
    // does not tell whether this frame was usable; the cleared result does.
    EXPECT_EQ(engine.processFrame(testPair(640, 400), r, false, false), 1);
    EXPECT_TRUE(isAllZero(r));
}

TEST_F(FrameAnalysis, BoundsAreInsideAndTheNextValueOutside) {
    const cv::Mat pair = frontalPair();
    FrameResult measured;
    ASSERT_EQ(engine.processFrame(pair.clone(), measured, false, false), 1);
    // The measured z is negative in front of the board while a target's camZ is a positive
    // distance, hence the sign change.
    const double d = -measured.camZ;
    const double up = INFINITY, down = -INFINITY;
    struct Case {
        const char* name;
        double TargetPose::*field;
        double value;  // the target's value; every tolerance is 0
        int state;
    };
    // The target moves, not the camera. Raising the target distance by one representable double
    // leaves the measured one below it, so the camera counts as too near. In the same way a
    // measured y below the target reads as too high and a measured x below it as too left.
    const Case cases[] = {
        {"distance on both bounds", &TargetPose::camZ, d, HoldOn},
        {"distance just above", &TargetPose::camZ, std::nextafter(d, up), TooNear},
        {"distance just below", &TargetPose::camZ, std::nextafter(d, down), TooFar},
        {"y just above", &TargetPose::camY, std::nextafter(measured.camY, up), TooHigh},
        {"y just below", &TargetPose::camY, std::nextafter(measured.camY, down), TooLow},
        {"x just above", &TargetPose::camX, std::nextafter(measured.camX, up), TooLeft},
        {"x just below", &TargetPose::camX, std::nextafter(measured.camX, down), TooRight},
        {"focus x off", &TargetPose::fcsX, std::nextafter(measured.fcsX, up), NotHit},
        {"focus y off", &TargetPose::fcsY, std::nextafter(measured.fcsY, down), NotHit},
    };
    for (const Case& c : cases) {
        // holdCount carries over from frame to frame, so a shared engine would spoil the check for
        // 0 or 1.
        HalvoCalibRt e;
        initOnTestBoard(e, dir.path(), rig.record);
        TargetPose& p = e.poses[0];
        // This clears the tolerances that init filled in, so a value is inside its bounds just
        // when it equals the target exactly.
        p = TargetPose{};
        p.camX = measured.camX;
        p.camY = measured.camY;
        p.camZ = d;
        p.fcsX = measured.fcsX;
        p.fcsY = measured.fcsY;
        // The pointer to member overwrites one field, leaving the others equal to the measurement,
        // so a single bound decides the state.
        p.*c.field = c.value;
        FrameResult r;
        // With guidance on, the first matching frame raises holdCount to 1 but stores no pair yet,
        // so the return value is 0 even for HoldOn.
        EXPECT_EQ(e.processFrame(pair.clone(), r, false, true), 0) << c.name;
        EXPECT_EQ(r.state, c.state) << c.name;
        EXPECT_EQ(e.holdCount, c.state == HoldOn ? 1 : 0) << c.name;
    }
    // A distance exactly on camZ + errZ with a real tolerance is inside too.
    HalvoCalibRt e;
    initOnTestBoard(e, dir.path(), rig.record);
    e.poses[0].errZ = 0.5;
    e.poses[0].camZ = d - 0.5;
    // Subtracting 0.5 and adding it again could round to a neighbouring double, and the test would
    // then miss the bound, so the sum is checked first. The other tolerances keep their defaults.
    ASSERT_EQ(e.poses[0].camZ + e.poses[0].errZ, d);
    e.poses[0].camX = measured.camX;
    e.poses[0].camY = measured.camY;
    e.poses[0].fcsX = measured.fcsX;
    e.poses[0].fcsY = measured.fcsY;
    FrameResult r;
    e.processFrame(pair.clone(), r, false, true);
    EXPECT_EQ(r.state, HoldOn);
}

TEST_F(FrameAnalysis, DrawMarksMarkersAndPrincipalPoints) {
    const cv::Mat pair = frontalPair();
    cv::Mat plain = pair.clone(), marked = pair.clone();
    FrameResult r;
    engine.processFrame(plain, r, false, false);
    // A maximum difference of 0 means that not one pixel changed.
    EXPECT_EQ(cv::norm(plain, pair, cv::NORM_INF), 0);  // nothing drawn without draw
    engine.processFrame(marked, r, true, false);
    EXPECT_GT(cv::norm(marked, pair, cv::NORM_INF), 0);  // drawn into the caller's pixels
    // OpenCV stores colours as blue, green, red.
    const cv::Vec3b magenta(255, 0, 255), green(0, 255, 0);
    // Entries 2 and 3 hold cx and cy, cut to whole pixels. The checks look 4 pixels away from that
    // point along the arms of the cross, and at() takes the row first.
    const int cx1 = static_cast<int>(rig.record.M1[2]), cy1 = static_cast<int>(rig.record.M1[3]);
    const int cx2 = static_cast<int>(rig.record.M2[2]), cy2 = static_cast<int>(rig.record.M2[3]);
    EXPECT_EQ(marked.at<cv::Vec3b>(cy1, cx1 + 4), magenta);
    EXPECT_EQ(marked.at<cv::Vec3b>(cy1 - 4, cx1), magenta);
    // Camera 2 occupies the right half, so its columns are shifted by 640.
    EXPECT_EQ(marked.at<cv::Vec3b>(cy2, 640 + cx2 - 4), magenta);
    EXPECT_EQ(marked.at<cv::Vec3b>(cy2 + 4, 640 + cx2), magenta);
    cv::Mat isGreen1, isGreen2;
    cv::inRange(marked.colRange(0, 640), green, green, isGreen1);
    cv::inRange(marked.colRange(640, 1280), green, green, isGreen2);
    // The threshold is an average of 50 pure green pixels for each of the 40 markers, or 2000 per
    // camera, more than a few stray marks would reach.
    EXPECT_GT(cv::countNonZero(isGreen1), 40 * 50);  // an outline around every marker
    EXPECT_GT(cv::countNonZero(isGreen2), 40 * 50);
}
