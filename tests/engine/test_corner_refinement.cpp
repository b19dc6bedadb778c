// Sub-pixel corners of the kept pairs: the window fitted to the board's gap, corners that run off
// put back, the detector's corners untouched with the refinement off, and the guidance the same
// either way.
#include <gtest/gtest.h>

#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>

#include "calibsteps.h"
#include "cornersubpix.h"
#include "enginetest.h"

using namespace enginetest;

namespace {

const MarkerProportions kTestBoard{0.2, 1.0 / 7};  // gap 1 of 5; 7 bits across a marker

using Markers = std::vector<std::vector<cv::Point2f>>;

// The detector's markers of one view, re-found against the board as the engine does.
void detectMarkersOf(const HalvoCalibRt& engine, const cv::Mat& view, Markers& corners,
                     std::vector<int>& ids) {
    Markers rejected;
    cv::aruco::detectMarkers(view, engine.dictionary, corners, ids, engine.detectorParams,
                             rejected);
    cv::aruco::refineDetectedMarkers(view, engine.board, corners, ids, rejected, cv::noArray(),
                                     cv::noArray(), 10.f, 3.f, true, cv::noArray(),
                                     cv::aruco::DetectorParameters::create());
}

// The corners of the markers both views show, camera 1's order, four per marker.
void pairedDetectorCorners(const HalvoCalibRt& engine, const cv::Mat& pair,
                           std::vector<cv::Point2f>& points1, std::vector<cv::Point2f>& points2) {
    Markers corners1, corners2;
    std::vector<int> ids1, ids2;
    detectMarkersOf(engine, pair.colRange(0, 640), corners1, ids1);
    detectMarkersOf(engine, pair.colRange(640, 1280), corners2, ids2);
    for (size_t i = 0; i < ids1.size(); ++i) {
        for (size_t j = 0; j < ids2.size(); ++j) {
            if (ids1[i] != ids2[j])
                continue;
            points1.insert(points1.end(), corners1[i].begin(), corners1[i].end());
            points2.insert(points2.end(), corners2[j].begin(), corners2[j].end());
        }
    }
}

// Mean distance of the kept corners of camera 1 from where the true pose projects them.
double meanErrorPx(const HalvoCalibRt& engine, const Rig& rig, const sim::CameraPose& cam1) {
    const sim::BoardToCamera b = sim::boardToCamera(cam1);
    const StereoIntrinsics in = intrinsicsOf(rig.record);
    std::vector<cv::Point2f> truth;
    cv::projectPoints(engine.objectPoints.back(), b.rvec_cam_board, b.t_cam_board_cm, in.K1, in.D1,
                      truth);
    double sum = 0;
    for (size_t i = 0; i < truth.size(); ++i)
        sum += cv::norm(truth[i] - engine.imagePoints1.back()[i]);
    return sum / static_cast<double>(truth.size());
}

}  // namespace

TEST(CornerRefinementWindow, HalfSideStaysBelowHalfTheGapAndOneBit) {
    struct Case {
        double edgePx;
        MarkerProportions board;
        int halfWindow;
    };
    const Case cases[] = {
        {100, kTestBoard, 9},     // gap 20 px: 9 < 10
        {30, kTestBoard, 2},      // gap 6 px: 3 would touch half the gap
        {31, kTestBoard, 3},      // gap 6.2 px
        {12, kTestBoard, 1},      // the smallest window, 3 px
        {10, kTestBoard, 0},      // gap 2 px: no window fits
        {70, {0.5, 1.0 / 7}, 9},  // a wide gap: one bit (10 px) is the limit
        {1000, kTestBoard, 15},   // large markers: the window stops growing
        {100, {0, 1.0 / 7}, 0},   // no gap known
        {std::nan(""), kTestBoard, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.edgePx << " px, gap " << c.board.gapToSide);
        const int w = refinementHalfWindow(c.edgePx, c.board);
        EXPECT_EQ(w, c.halfWindow);
        if (w > 0) {
            EXPECT_LT(w, c.edgePx * c.board.gapToSide / 2);
            EXPECT_LT(w, c.edgePx * c.board.bitToSide);
        }
    }
}

TEST(CornerRefinementWindow, CornersFindTheSaddleAndOnesThatRunOffArePutBack) {
    // A black square, pixels 50..149, blurred: its edges lie at 49.5 and 149.5.
    cv::Mat view(200, 200, CV_8UC1, cv::Scalar(255));
    view(cv::Rect(50, 50, 100, 100)).setTo(0);
    cv::GaussianBlur(view, view, cv::Size(0, 0), 1.0);
    const cv::Point2f topLeft(49.5f, 49.5f), topRight(149.5f, 49.5f), bottomRight(149.5f, 149.5f),
        bottomLeft(49.5f, 149.5f);
    // Every corner starts off; the top-right one so far (10 px with a half window of 9) that
    // the saddle it finds lies outside the bound.
    const cv::Point2f farStart = topRight + cv::Point2f(-7, -7);
    std::vector<cv::Point2f> corners = {topLeft + cv::Point2f(1.2f, -0.9f), farStart,
                                        bottomRight + cv::Point2f(-0.7f, 0.6f),
                                        bottomLeft + cv::Point2f(0.8f, 1.1f)};
    const CornerRefinementOutcome outcome = refineMarkerCorners(view, kTestBoard, corners);
    EXPECT_EQ(outcome.corners, 4);
    EXPECT_EQ(outcome.smallestHalfWindow, 9);  // shortest edge about 92 px: gap 18.4 px
    EXPECT_EQ(outcome.largestHalfWindow, 9);
    EXPECT_EQ(outcome.markersTooSmall, 0);
    EXPECT_EQ(outcome.cornersUnrefined, 1);
    EXPECT_EQ(corners[1], farStart);
    // The blur rounds a square's corner, which pulls the saddle about 0.1 px into the square on
    // each axis (measured 0.135 px in all).
    EXPECT_LT(cv::norm(corners[0] - topLeft), 0.2);
    EXPECT_LT(cv::norm(corners[2] - bottomRight), 0.2);
    EXPECT_LT(cv::norm(corners[3] - bottomLeft), 0.2);
}

// Markers large enough for the widest window are refined with it, like any other.
TEST(CornerRefinementWindow, MarkersAtTheLargestWindowAreRefinedToo) {
    // A black square, pixels 100..499, blurred: its edges lie at 99.5 and 499.5.
    cv::Mat view(600, 600, CV_8UC1, cv::Scalar(255));
    view(cv::Rect(100, 100, 400, 400)).setTo(0);
    cv::GaussianBlur(view, view, cv::Size(0, 0), 1.0);
    const std::vector<cv::Point2f> truth = {
        {99.5f, 99.5f}, {499.5f, 99.5f}, {499.5f, 499.5f}, {99.5f, 499.5f}};
    std::vector<cv::Point2f> corners = {
        truth[0] + cv::Point2f(1.2f, -0.9f), truth[1] + cv::Point2f(-1.1f, 0.8f),
        truth[2] + cv::Point2f(-0.7f, 1.3f), truth[3] + cv::Point2f(0.9f, 1.1f)};
    const CornerRefinementOutcome outcome = refineMarkerCorners(view, kTestBoard, corners);
    EXPECT_EQ(outcome.smallestHalfWindow, 15);
    EXPECT_EQ(outcome.largestHalfWindow, 15);
    EXPECT_EQ(outcome.cornersUnrefined, 0);
    for (size_t i = 0; i < truth.size(); ++i)
        EXPECT_LT(cv::norm(corners[i] - truth[i]), 0.2) << "corner " << i;
}

TEST(CornerRefinementWindow, MarkersTooSmallForAWindowStayAsDetected) {
    cv::Mat view(60, 60, CV_8UC3, cv::Scalar::all(255));
    view(cv::Rect(20, 20, 8, 8)).setTo(cv::Scalar::all(0));
    std::vector<cv::Point2f> corners = {
        {19.8f, 19.6f}, {27.7f, 19.4f}, {27.6f, 27.8f}, {19.3f, 27.6f}};
    const std::vector<cv::Point2f> detected = corners;
    const CornerRefinementOutcome outcome = refineMarkerCorners(view, kTestBoard, corners);
    EXPECT_EQ(outcome.markersTooSmall, 1);
    EXPECT_EQ(outcome.largestHalfWindow, 0);
    EXPECT_EQ(corners, detected);
}

class KeptCorners : public ::testing::Test {
  protected:
    KeptCorners() : rig(frontRig()) {
        initOnTestBoard(none, dir.path(), rig.record);
        initOnTestBoard(subpix, dir.path(), rig.record);
        none.cornerRefinement = CornerRefinement::None;
        subpix.cornerRefinement = CornerRefinement::Subpix;
        camera = std::make_unique<PairCamera>(none, rig, 3);
    }

    ScratchDir dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    Rig rig;
    HalvoCalibRt none, subpix;
    std::unique_ptr<PairCamera> camera;
};

TEST_F(KeptCorners, RefinedCornersLieCloserToTheTruthAndTheGuidanceIsTheSame) {
    const sim::CameraPose poses[] = {
        pairPose(rig, {0, 0, -none.poses[0].camZ}, {3, 1}),
        pairPose(rig, {-6, 4, -none.poses[0].camZ}, {-12, -5}, 8),
        pairPose(rig, {3, 2, -none.poses[12].camZ}, {-15, 8}, -10),
    };
    for (const sim::CameraPose& cam1 : poses) {
        const cv::Mat pair = camera->shoot(cam1, 11, 0.8, 2.0);
        FrameResult asDetected, refined;
        none.processFrame(pair.clone(), asDetected, false, false);
        subpix.processFrame(pair.clone(), refined, false, false);
        ASSERT_EQ(refined.state, NiceDone);
        EXPECT_EQ(std::memcmp(&asDetected, &refined, sizeof(FrameResult)), 0);
        const double before = meanErrorPx(none, rig, cam1);
        const double after = meanErrorPx(subpix, rig, cam1);
        // Measured: 0.68 to 0.70 px as detected, 0.26 to 0.30 px refined; what is left is the
        // rounding of the blurred corners, which the small window cannot see past.
        std::printf("mean corner error: as detected %.3f px, refined %.3f px\n", before, after);
        EXPECT_LT(after, 0.4);
        EXPECT_LT(after, before / 2);
        EXPECT_EQ(none.objectPoints.back(), subpix.objectPoints.back());
    }
    EXPECT_EQ(subpix.cornersUnrefined, 0);
    EXPECT_GT(subpix.cornersRefined, 3 * 2 * 12 * 4);
    EXPECT_EQ(none.cornersRefined, 0);
}

TEST_F(KeptCorners, WithoutRefinementTheDetectorsCornersAreKeptBitForBit) {
    const cv::Mat pair = camera->shoot(pairPose(rig, {5, -3, -40}, {8, 2}), 5, 0.8, 2.0);
    FrameResult r;
    ASSERT_EQ(none.processFrame(pair.clone(), r, true, false), 1);
    std::vector<cv::Point2f> raw1, raw2;
    pairedDetectorCorners(none, pair, raw1, raw2);
    ASSERT_FALSE(raw1.empty());
    EXPECT_EQ(none.imagePoints1[0], raw1);
    EXPECT_EQ(none.imagePoints2[0], raw2);
}

TEST_F(KeptCorners, MarkingsDrawnIntoThePairDoNotReachTheRefinement) {
    const cv::Mat pair = camera->shoot(pairPose(rig, {0, 0, -40}, {0, 0}), 3, 0.8, 2.0);
    FrameResult plain, marked;
    subpix.processFrame(pair.clone(), plain, false, false);
    subpix.processFrame(pair.clone(), marked, true, false);
    ASSERT_EQ(subpix.imagePoints1.size(), 2u);
    EXPECT_EQ(subpix.imagePoints1[0], subpix.imagePoints1[1]);
    EXPECT_EQ(subpix.imagePoints2[0], subpix.imagePoints2[1]);
}

TEST_F(KeptCorners, GuidedFramesAreRefinedOnlyWhenCapturedAndTheLogSaysHow) {
    const TargetPose& p = subpix.poses[0];
    const cv::Mat pair =
        camera->shoot(pairPose(rig, {p.camX, p.camY, -p.camZ}, {p.fcsX, p.fcsY}), 9, 0.8, 2.0);
    FrameResult r;
    for (const GuideState expected : {HoldOn, HoldOn}) {
        subpix.processFrame(pair.clone(), r, false, true);
        EXPECT_EQ(r.state, expected);
    }
    EXPECT_EQ(subpix.cornersRefined, 0);  // holding frames are not refined
    EXPECT_EQ(countOf(readText(logFileOf(subpix.logger)), "Corners of pair"), 0u);
    subpix.processFrame(pair.clone(), r, false, true);
    ASSERT_EQ(r.state, NiceDone);
    EXPECT_EQ(subpix.cornersRefined, static_cast<int>(2 * subpix.imagePoints1[0].size()));
    // The frames come live, so the windows are logged when the calibration starts.
    EXPECT_EQ(countOf(readText(logFileOf(subpix.logger)), "Corners of pair"), 0u);
    EXPECT_TRUE(subpix.calibrate().empty());  // one pair: too few, but the log has them
    const std::vector<std::string> lines =
        linesWith(readText(logFileOf(subpix.logger)), "Corners of pair 1: camera 1 windows ");
    ASSERT_EQ(lines.size(), 1u);
    const std::regex window(R"(camera 1 windows (\d+)x\1( to (\d+)x\3)? px, 0 markers too small, )"
                            R"(0 of \d+ corners kept unrefined; camera 2 windows (\d+)x\4)");
    EXPECT_TRUE(std::regex_search(lines[0], window)) << lines[0];
}

TEST(CornerRefinementChoice, WordsOfTheSettingAndTheirDefault) {
    CornerRefinement r = CornerRefinement::None;
    EXPECT_TRUE(parseCornerRefinement("subpix", r));
    EXPECT_EQ(r, CornerRefinement::Subpix);
    EXPECT_TRUE(parseCornerRefinement("none", r));
    EXPECT_EQ(r, CornerRefinement::None);
    for (const char* word : {"", "Subpix", "NONE", "sub-pixel", "subpix "}) {
        EXPECT_FALSE(parseCornerRefinement(word, r)) << word;
        EXPECT_EQ(r, CornerRefinement::None) << word;
    }
    EXPECT_EQ(HalvoCalibRt().cornerRefinement, CornerRefinement::Subpix);
}

TEST(CornerRefinementChoice, TestOffRefusesAWordItCannotMean) {
    ScratchDir dir("refinement_word");
    setenv("OCU_CORNER_REFINEMENT", "fine", 1);
    EXPECT_EQ(testOffOnTestBoard(dir.path(), -1), -1);
    unsetenv("OCU_CORNER_REFINEMENT");
    EXPECT_EQ(linesWith(readText(sharedLogFile()),
                        "OCU_CORNER_REFINEMENT=fine is neither subpix "
                        "nor none")
                  .size(),
              1u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/HalvoCalibRtLOG"));  // no engine made
}
