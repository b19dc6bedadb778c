// Refined corners of the kept pairs: the window fitted to the board's gap, the edge lines fitted
// in undistorted coordinates, corners that run off put back with their reason, the detector's
// corners untouched with the refinement off, the guidance the same either way, and the refinement
// left to the calibration rather than the live frames.
#include <gtest/gtest.h>

#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <regex>

#include "calibsteps.h"
#include "cornersubpix.h"
#include "edgecorners.h"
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

namespace {

// The front rig's camera 1 lens, and the same pinhole without distortion.
CameraLens frontLens(bool distorted = true) {
    const CalibParam record = frontRig().record;
    CameraLens lens{record.M1[0], record.M1[1], record.M1[2], record.M1[3], {}};
    if (distorted)
        std::copy(record.D1, record.D1 + 5, lens.distortion.begin());
    return lens;
}

// A black square of `side` px with its top-left corner at `at`, on white (255) or on grey levels
// `white` over black `black`, blurred by `sigma` px: its corners in the detector's order. `inner`
// (in parts of the side, from the top-left corner) is painted white inside it, as a marker's
// inner bits are.
cv::Mat squareView(cv::Size size, cv::Point2d at, double side, double sigma,
                   std::vector<cv::Point2f>& truth, int black = 0, int white = 255,
                   const cv::Rect2d& inner = {}) {
    // Drawn eight times larger and shrunk by area, so the edges fall between pixels.
    constexpr int kScale = 8;
    cv::Mat fine(size * kScale, CV_8UC1, cv::Scalar(white));
    const cv::Point2d topLeft = (at + cv::Point2d(0.5, 0.5)) * kScale;
    fine(cv::Rect(cv::Point(cvRound(topLeft.x), cvRound(topLeft.y)),
                  cv::Size(cvRound(side * kScale), cvRound(side * kScale))) &
         cv::Rect(cv::Point(), fine.size()))
        .setTo(black);
    if (!inner.empty()) {
        const double k = side * kScale;
        fine(cv::Rect(cvRound(topLeft.x + inner.x * k), cvRound(topLeft.y + inner.y * k),
                      cvRound(inner.width * k), cvRound(inner.height * k)) &
             cv::Rect(cv::Point(), fine.size()))
            .setTo(white);
    }
    cv::Mat view;
    cv::resize(fine, view, size, 0, 0, cv::INTER_AREA);
    if (sigma > 0)
        cv::GaussianBlur(view, view, cv::Size(0, 0), sigma);
    // Pixel centres at integers: the fine square starts at fine pixel cvRound(topLeft).
    const double x0 = cvRound(topLeft.x) / double(kScale) - 0.5,
                 y0 = cvRound(topLeft.y) / double(kScale) - 0.5;
    const double x1 = x0 + cvRound(side * kScale) / double(kScale),
                 y1 = y0 + cvRound(side * kScale) / double(kScale);
    truth = {cv::Point2f(x0, y0), cv::Point2f(x1, y0), cv::Point2f(x1, y1), cv::Point2f(x0, y1)};
    return view;
}

double largestError(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b) {
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, cv::norm(a[i] - b[i]));
    return worst;
}

}  // namespace

TEST(EdgeCornerLens, UndistortionInvertsTheLensAsTheVisionLibraryDoes) {
    const CameraLens lens = frontLens();
    const CalibParam record = frontRig().record;
    const cv::Matx33d k(lens.fx, 0, lens.cx, 0, lens.fy, lens.cy, 0, 0, 1);
    const cv::Mat d(1, 5, CV_64F, const_cast<double*>(record.D1));
    for (const cv::Point2d pixel : {cv::Point2d(318.7, 201.9), cv::Point2d(5, 5),
                                    cv::Point2d(634, 396), cv::Point2d(600, 30)}) {
        SCOPED_TRACE(::testing::Message() << pixel);
        cv::Point2d u;
        ASSERT_TRUE(undistortPixel(lens, pixel, u));
        EXPECT_LT(cv::norm(distortPixel(lens, u) - pixel), 1e-6);
        std::vector<cv::Point2d> library;
        cv::undistortPoints(std::vector<cv::Point2d>{pixel}, library, k, d, cv::noArray(), k,
                            cv::TermCriteria(cv::TermCriteria::COUNT, 200, 0));
        EXPECT_LT(cv::norm(library[0] - u), 1e-4);
    }
    // Far outside the picture the polynomial folds back: no ray there.
    cv::Point2d u;
    EXPECT_FALSE(undistortPixel(lens, {4000, 3000}, u));
    EXPECT_FALSE(undistortPixel(CameraLens{}, {10, 10}, u));  // no focal length
}

TEST(EdgeCornerReach, StaysBelowHalfTheGapAndOneBitAndStopsGrowing) {
    struct Case {
        double edgePx;
        MarkerProportions board;
        double reach;
    };
    const Case cases[] = {
        {30, kTestBoard, 2.7},      // half gap 3 px, nine tenths of it
        {20, kTestBoard, 1.8},      // half gap 2 px
        {16, kTestBoard, 0},        // 1.44 px: too small
        {70, {0.5, 1.0 / 7}, 9.0},  // a wide gap: one bit, then the longest reach
        {1000, kTestBoard, 6},      // large markers: stops at 6 px
        {100, {0, 1.0 / 7}, 0},     // no gap known
        {std::nan(""), kTestBoard, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.edgePx << " px, gap " << c.board.gapToSide);
        EXPECT_NEAR(edgeProfileReach(c.edgePx, c.board), std::min(c.reach, 6.0), 1e-9);
    }
}

TEST(EdgeCorners, FindTheCornersTheBlurRoundsWhereAWindowCannot) {
    // Corners of a blurred square: a window's saddle is pulled about 0.1 px into the square on
    // each axis by the blur's rounding of the corner; the edges are straight past it.
    struct Case {
        double sigma;
        cv::Point2d at;
        double side;
    };
    const Case cases[] = {
        {1.0, {50.3, 49.6}, 100}, {0.6, {20.75, 31.125}, 40}, {1.4, {60, 60}, 70}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "blur " << c.sigma << ", side " << c.side);
        std::vector<cv::Point2f> truth;
        const cv::Mat view = squareView({200, 200}, c.at, c.side, c.sigma, truth);
        // The detector's corners, most of a pixel off.
        const cv::Point2f offsets[4] = {{0.7f, -0.6f}, {-0.5f, 0.8f}, {0.6f, 0.4f}, {-0.8f, -0.5f}};
        std::vector<cv::Point2f> byEdges = truth, byWindow = truth;
        for (size_t k = 0; k < 4; ++k) {
            byEdges[k] += offsets[k];
            byWindow[k] += offsets[k];
        }
        const EdgeRefinementOutcome o =
            refineCornersByEdges(view, frontLens(false), kTestBoard, byEdges);
        refineMarkerCorners(view, kTestBoard, byWindow);
        EXPECT_EQ(o.corners, 4);
        EXPECT_EQ(o.cornersRefined(), 4);
        // Measured: 0.004 to 0.013 px by edges, 0.18 to 0.34 px by the window.
        const double edges = largestError(byEdges, truth), window = largestError(byWindow, truth);
        std::printf("blur %.1f: largest corner error by edges %.4f px, by window %.4f px\n",
                    c.sigma, edges, window);
        EXPECT_LT(edges, 0.015);
        EXPECT_LT(edges, window / 3);
    }
}

TEST(EdgeCorners, TheInnerPatternOfASmallBlurredMarkerNeitherPushesNorTiltsItsEdges) {
    // A far marker: 28 px, so one bit (the black border) is 4 px and the white inner bits start
    // 4.4 blur deviations from the edge. White inner bits along half of the top and the left
    // edge lean on the inner half of those edges' profiles; an estimate that lets them in moves
    // those halves outwards, which tilts both lines and moves the corners they meet at.
    const double bit = kTestBoard.bitToSide;
    struct Case {
        double sigma;
        cv::Point2d at;
    };
    const Case cases[] = {{0.9, {30.3, 29.6}}, {0.8, {31.75, 30.125}}, {1.0, {30, 31.4}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "blur " << c.sigma << " at " << c.at);
        std::vector<cv::Point2f> truth, plainTruth;
        const cv::Mat view = squareView({90, 90}, c.at, 28, c.sigma, truth, 0, 255,
                                        cv::Rect2d(bit, bit, 0.5 - bit, 0.5 - bit));
        const cv::Mat plain = squareView({90, 90}, c.at, 28, c.sigma, plainTruth);
        const cv::Point2f offsets[4] = {{0.4f, -0.3f}, {-0.3f, 0.4f}, {0.3f, 0.2f}, {-0.4f, -0.3f}};
        std::vector<cv::Point2f> patterned = truth, clean = plainTruth;
        for (size_t k = 0; k < 4; ++k) {
            patterned[k] += offsets[k];
            clean[k] += offsets[k];
        }
        const EdgeRefinementOutcome o =
            refineCornersByEdges(view, frontLens(false), kTestBoard, patterned);
        refineCornersByEdges(plain, frontLens(false), kTestBoard, clean);
        ASSERT_EQ(o.cornersRefined(), 4);
        // Measured: 0.013-0.032 px with the pattern, 0.012-0.023 px without; 0.15-0.25 px with
        // the pattern when the window was not kept clear of it.
        const double withPattern = largestError(patterned, truth);
        const double without = largestError(clean, plainTruth);
        std::printf(
            "blur %.1f: largest corner error %.4f px with white inner bits, %.4f px "
            "without\n",
            c.sigma, withPattern, without);
        EXPECT_LT(withPattern, 0.045);
        EXPECT_LT(without, 0.035);
    }
}

TEST(EdgeCorners, ProfilesRunUpToTheCornersSoThatASmallNoisyMarkerKeepsItsCorners) {
    // A far marker's edge is only 24-32 px long, and its line's angle rests on the profiles
    // nearest its two ends: the blur rounds a right-angled corner without moving the profiles
    // across either edge, so stopping them a reach short of the corners only throws lever away.
    // Seeded noise of 3 grey levels, 40 markers at scattered sub-pixel positions.
    cv::RNG rng(2501);
    double sumSquares = 0;
    int corners = 0;
    for (int draw = 0; draw < 40; ++draw) {
        const double side = rng.uniform(24.0, 32.0), sigma = rng.uniform(0.6, 1.0);
        const cv::Point2d at(rng.uniform(20.0, 21.0), rng.uniform(20.0, 21.0));
        std::vector<cv::Point2f> truth;
        const cv::Mat clean = squareView({80, 80}, at, side, sigma, truth, 30, 220);
        cv::Mat noise(clean.size(), CV_32F), view;
        rng.fill(noise, cv::RNG::NORMAL, 0, 3);
        clean.convertTo(view, CV_32F);
        view += noise;
        view.convertTo(view, CV_8U);
        std::vector<cv::Point2f> corners4 = truth;
        for (cv::Point2f& c : corners4)
            c += cv::Point2f(rng.uniform(-0.5f, 0.5f), rng.uniform(-0.5f, 0.5f));
        const EdgeRefinementOutcome o =
            refineCornersByEdges(view, frontLens(false), kTestBoard, corners4);
        ASSERT_EQ(o.cornersRefined(), 4) << "draw " << draw;
        for (size_t k = 0; k < 4; ++k) {
            sumSquares += std::pow(cv::norm(corners4[k] - truth[k]), 2);
            ++corners;
        }
    }
    const double rms = std::sqrt(sumSquares / corners);
    std::printf("RMS corner error over %d corners of small noisy markers: %.4f px\n", corners, rms);
    // Measured: 0.036 px (0.032-0.039 px over other seeds); 0.044 px (0.042-0.049 px) with the
    // profiles stopped a reach and 1.5 px short of the corners.
    EXPECT_LT(rms, 0.041);
}

TEST(EdgeCorners, StraightLinesAreFittedWhereTheLensBendsTheEdges) {
    // The same square seen through the front lens near the picture's corner, where a straight
    // edge bows by about a pixel: its image is drawn through the lens, pixel by pixel.
    const CameraLens lens = frontLens();
    const cv::Rect2d square(30, 30, 90, 90);  // undistorted px
    constexpr int kScale = 4;
    cv::Mat fine(400 * kScale, 640 * kScale, CV_8UC1);
    for (int y = 0; y < fine.rows; ++y) {
        for (int x = 0; x < fine.cols; ++x) {
            cv::Point2d u;
            const cv::Point2d pixel((x + 0.5) / kScale - 0.5, (y + 0.5) / kScale - 0.5);
            const bool black = undistortPixel(lens, pixel, u) && square.contains(u);
            fine.at<uchar>(y, x) = black ? 20 : 230;
        }
    }
    cv::Mat view;
    cv::resize(fine, view, cv::Size(640, 400), 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(view, view, cv::Size(0, 0), 0.8);
    std::vector<cv::Point2f> truth;
    for (const cv::Point2d u : {square.tl(), cv::Point2d(square.br().x, square.y), square.br(),
                                cv::Point2d(square.x, square.br().y)})
        truth.push_back(cv::Point2f(distortPixel(lens, u)));
    std::vector<cv::Point2f> distorted = truth, straight = truth;
    for (size_t k = 0; k < 4; ++k) {
        const cv::Point2f off(k % 2 ? 0.6f : -0.7f, k < 2 ? 0.5f : -0.6f);
        distorted[k] += off;
        straight[k] += off;
    }
    EXPECT_EQ(refineCornersByEdges(view, lens, kTestBoard, distorted).cornersRefined(), 4);
    refineCornersByEdges(view, frontLens(false), kTestBoard, straight);
    // Measured: 0.007 px with the lens; lines fitted to the bowed edges miss by 0.6 px.
    const double withLens = largestError(distorted, truth);
    const double withoutLens = largestError(straight, truth);
    std::printf("largest corner error: with the lens %.4f px, without %.4f px\n", withLens,
                withoutLens);
    EXPECT_LT(withLens, 0.02);
    EXPECT_GT(withoutLens, 3 * withLens);
}

TEST(EdgeCorners, CornersWithoutTwoGoodEdgesOrThatRunOffStayAsDetectedAndSayWhy) {
    struct Case {
        const char* what;
        cv::Point2d at;
        double side;
        int black;
        cv::Point2f shift;  // of every detected corner
        int tooSmall, edgeLost, offPicture, movedFar;
        // Where the detector put the left edge when not where the square's is (NaN): a contour
        // that followed the picture's border a few pixels inside it.
        double detectedLeftX = std::numeric_limits<double>::quiet_NaN();
    };
    const Case cases[] = {
        {"clean", {50, 50}, 100, 0, {0.5f, -0.4f}, 0, 0, 0, 0},
        {"edges of too little contrast", {50, 50}, 100, 250, {0.5f, -0.4f}, 0, 4, 0, 0},
        {"the left edge outside the picture", {-3, 50}, 100, 0, {0.f, 0.f}, 0, 0, 2, 0},
        {"detected 3 px off on both axes: beyond the reach",
         {50, 50},
         40,
         0,
         {3.f, 3.f},
         0,
         0,
         0,
         4},
        {"a marker too small", {50, 50}, 12, 0, {0.f, 0.f}, 1, 0, 0, 0},
        // Cut off 20 px by the picture's left border and detected 4 px inside it: the left edge's
        // profiles stay inside the picture, see only black and end within 1.5 px of the border.
        {"the left edge's profiles find nothing up to the picture's border",
         {-20, 50},
         60,
         0,
         {0.f, 0.f},
         0,
         0,
         2,
         0,
         4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<cv::Point2f> truth;
        const cv::Mat view = squareView({200, 200}, c.at, c.side, 0.8, truth, c.black);
        std::vector<cv::Point2f> corners = truth;
        for (cv::Point2f& p : corners)
            p += c.shift;
        if (!std::isnan(c.detectedLeftX))
            corners[0].x = corners[3].x = static_cast<float>(c.detectedLeftX);
        const std::vector<cv::Point2f> detected = corners;
        const EdgeRefinementOutcome o =
            refineCornersByEdges(view, frontLens(false), kTestBoard, corners);
        EXPECT_EQ(o.markersTooSmall, c.tooSmall);
        EXPECT_EQ(o.cornersEdgeLost, c.edgeLost);
        EXPECT_EQ(o.cornersOffPicture, c.offPicture);
        EXPECT_EQ(o.cornersMovedFar, c.movedFar);
        EXPECT_EQ(o.cornersRefined(), 4 - 4 * c.tooSmall - c.edgeLost - c.offPicture - c.movedFar);
        // A marker the picture cuts off is listed, for its removal from the pair.
        EXPECT_EQ(o.markersOffPicture, c.offPicture > 0 ? std::vector<int>{0} : std::vector<int>{});
        for (size_t k = 0; k < 4; ++k) {
            // A corner left unrefined is bit for bit the detector's; a refined one is the truth's.
            if (corners[k] != detected[k]) {
                EXPECT_LT(cv::norm(corners[k] - truth[k]), 0.05) << k;
            }
        }
        if (o.cornersRefined() == 0) {
            EXPECT_EQ(corners, detected);
        }
    }
}

TEST(EdgeCorners, RefusesAViewThatIsNotEightBitGrey) {
    cv::Mat colour(50, 50, CV_8UC3, cv::Scalar::all(255));
    std::vector<cv::Point2f> corners = {{10, 10}, {40, 10}, {40, 40}, {10, 40}};
    EXPECT_THROW(refineCornersByEdges(colour, frontLens(), kTestBoard, corners), cv::Exception);
    std::vector<cv::Point2f> three(3);
    EXPECT_THROW(refineCornersByEdges(cv::Mat(50, 50, CV_8UC1), frontLens(), kTestBoard, three),
                 cv::Exception);
}

class KeptCorners : public ::testing::Test {
  protected:
    KeptCorners() : rig(frontRig()) {
        for (HalvoCalibRt* e : {&none, &subpix, &edges})
            initOnTestBoard(*e, dir.path(), rig.record);
        none.cornerRefinement = CornerRefinement::None;
        subpix.cornerRefinement = CornerRefinement::Subpix;
        edges.cornerRefinement = CornerRefinement::Edges;
        camera = std::make_unique<PairCamera>(none, rig, 3);
    }

    ScratchDir dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    Rig rig;
    HalvoCalibRt none, subpix, edges;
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
        FrameResult asDetected, byWindow, byEdges;
        none.processFrame(pair.clone(), asDetected, false, false);
        subpix.processFrame(pair.clone(), byWindow, false, false);
        edges.processFrame(pair.clone(), byEdges, false, false);
        ASSERT_EQ(byEdges.state, NiceDone);
        EXPECT_EQ(std::memcmp(&asDetected, &byWindow, sizeof(FrameResult)), 0);
        EXPECT_EQ(std::memcmp(&asDetected, &byEdges, sizeof(FrameResult)), 0);
        // Kept as detected until the refinement runs.
        EXPECT_EQ(edges.imagePoints1.back(), none.imagePoints1.back());
        subpix.refineKeptCorners();
        edges.refineKeptCorners();
        const double before = meanErrorPx(none, rig, cam1);
        const double window = meanErrorPx(subpix, rig, cam1);
        const double byLines = meanErrorPx(edges, rig, cam1);
        // Measured: 0.68 to 0.70 px as detected, 0.26 to 0.30 px by the window, which cannot see
        // past the blur's rounding of the corner, 0.015 to 0.03 px by the edges.
        std::printf("mean corner error: as detected %.3f px, window %.3f px, edges %.3f px\n",
                    before, window, byLines);
        EXPECT_LT(window, 0.4);
        EXPECT_LT(window, before / 2);
        EXPECT_LT(byLines, 0.045);
        EXPECT_LT(byLines, window / 3);
        EXPECT_EQ(none.objectPoints.back(), edges.objectPoints.back());
    }
    EXPECT_EQ(subpix.cornersUnrefined, 0);
    EXPECT_GT(subpix.cornersRefined, 3 * 2 * 12 * 4);
    EXPECT_EQ(edges.cornersUnrefined, 0);
    EXPECT_GT(edges.cornersRefined, 3 * 2 * 12 * 4);
    EXPECT_EQ(none.cornersRefined, 0);
}

TEST_F(KeptCorners, WithoutRefinementTheDetectorsCornersAreKeptBitForBit) {
    const cv::Mat pair = camera->shoot(pairPose(rig, {5, -3, -40}, {8, 2}), 5, 0.8, 2.0);
    FrameResult r;
    ASSERT_EQ(none.processFrame(pair.clone(), r, true, false), 1);
    EXPECT_EQ(none.pairsAwaitingRefinement(), 0u);
    none.refineKeptCorners();
    std::vector<cv::Point2f> raw1, raw2;
    pairedDetectorCorners(none, pair, raw1, raw2);
    ASSERT_FALSE(raw1.empty());
    EXPECT_EQ(none.imagePoints1[0], raw1);
    EXPECT_EQ(none.imagePoints2[0], raw2);
}

TEST_F(KeptCorners, NeitherMarkingsNorTheCallersReusedFrameReachTheRefinement) {
    const cv::Mat pair = camera->shoot(pairPose(rig, {0, 0, -40}, {0, 0}), 3, 0.8, 2.0);
    cv::Mat grey;
    cv::cvtColor(pair, grey, cv::COLOR_BGR2GRAY);
    for (HalvoCalibRt* e : {&subpix, &edges}) {
        SCOPED_TRACE(cornerRefinementWord(e->cornerRefinement));
        FrameResult plain, marked, reused;
        e->processFrame(pair.clone(), plain, false, false);
        e->processFrame(pair.clone(), marked, true, false);
        // A grey frame whose buffer the caller fills with the next frame before the refinement.
        cv::Mat frame = grey.clone();
        e->processFrame(frame, reused, false, false);
        frame.setTo(128);
        ASSERT_EQ(e->pairsAwaitingRefinement(), 3u);
        e->refineKeptCorners();
        EXPECT_EQ(e->pairsAwaitingRefinement(), 0u);
        ASSERT_EQ(e->imagePoints1.size(), 3u);
        EXPECT_EQ(e->imagePoints1[0], e->imagePoints1[1]);
        EXPECT_EQ(e->imagePoints2[0], e->imagePoints2[1]);
        EXPECT_EQ(e->imagePoints1[0], e->imagePoints1[2]);
        EXPECT_EQ(e->imagePoints2[0], e->imagePoints2[2]);
    }
}

TEST_F(KeptCorners, GuidedFramesAreRefinedOnlyWhenCapturedAndTheLogSaysHow) {
    struct Case {
        HalvoCalibRt* engine;
        const char* summary;
        std::regex note;
    };
    const Case cases[] = {
        {&subpix, "Corners refined to sub-pixel positions: ",
         std::regex(
             R"(Corners of pair 1 by subpix: camera 1 windows (\d+)x\1( to (\d+)x\3)? px, 0 markers )"
             R"(too small, 0 of \d+ corners kept unrefined; camera 2 windows (\d+)x\4)")},
        {&edges, "Corners refined by edges: ",
         std::regex(R"(Corners of pair 1 by edges: camera 1 (\d+) of \1 corners refined, 0 )"
                    R"(markers too small, 0 kept unrefined \(0 at an edge not found, 0 at the )"
                    R"(picture's border, 0 moved too far\); camera 2 (\d+) of \2 corners )"
                    R"(refined.*; 0 markers cut off by the picture.s border removed)")},
    };
    const TargetPose& p = none.poses[0];
    const cv::Mat pair =
        camera->shoot(pairPose(rig, {p.camX, p.camY, -p.camZ}, {p.fcsX, p.fcsY}), 9, 0.8, 2.0);
    for (const Case& c : cases) {
        HalvoCalibRt& e = *c.engine;
        SCOPED_TRACE(cornerRefinementWord(e.cornerRefinement));
        FrameResult r;
        for (const GuideState expected : {HoldOn, HoldOn}) {
            e.processFrame(pair.clone(), r, false, true);
            EXPECT_EQ(r.state, expected);
        }
        EXPECT_EQ(e.pairsAwaitingRefinement(), 0u);  // holding frames are kept for nothing
        e.processFrame(pair.clone(), r, false, true);
        ASSERT_EQ(r.state, NiceDone);
        // The capture is only handed on: the live frames pay nothing for its refinement.
        EXPECT_EQ(e.pairsAwaitingRefinement(), 1u);
        EXPECT_EQ(e.cornersRefined, 0);
        EXPECT_TRUE(e.calibrate().empty());  // one pair: too few, but refined and logged
        EXPECT_EQ(e.pairsAwaitingRefinement(), 0u);
        EXPECT_EQ(e.cornersRefined, static_cast<int>(2 * e.imagePoints1[0].size()));
        const std::string log = readText(logFileOf(e.logger));
        const std::vector<std::string> lines = linesWith(log, "Corners of pair 1");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(std::regex_search(lines[0], c.note)) << lines[0];
        EXPECT_EQ(linesWith(log, c.summary).size(), 1u);
    }
}

TEST(CornerRefinementChoice, WordsOfTheSettingAndTheirDefault) {
    CornerRefinement r = CornerRefinement::None;
    for (const CornerRefinement each :
         {CornerRefinement::Subpix, CornerRefinement::None, CornerRefinement::Edges}) {
        EXPECT_TRUE(parseCornerRefinement(cornerRefinementWord(each), r));
        EXPECT_EQ(r, each);
    }
    EXPECT_EQ(cornerRefinementWord(CornerRefinement::Edges), "edges");
    EXPECT_EQ(cornerRefinementWord(CornerRefinement::Subpix), "subpix");
    EXPECT_EQ(cornerRefinementWord(CornerRefinement::None), "none");
    for (const char* word : {"", "Subpix", "NONE", "sub-pixel", "subpix ", "edge", "Edges"}) {
        EXPECT_FALSE(parseCornerRefinement(word, r)) << word;
        EXPECT_EQ(r, CornerRefinement::Edges) << word;
    }
    EXPECT_EQ(HalvoCalibRt().cornerRefinement, CornerRefinement::Edges);
}

TEST(CornerRefinementChoice, TestOffRefusesAWordItCannotMean) {
    ScratchDir dir("refinement_word");
    setenv("OCU_CORNER_REFINEMENT", "fine", 1);
    EXPECT_EQ(testOffOnTestBoard(dir.path(), -1), -1);
    unsetenv("OCU_CORNER_REFINEMENT");
    EXPECT_EQ(linesWith(readText(sharedLogFile()),
                        "OCU_CORNER_REFINEMENT=fine is none of edges, subpix and none")
                  .size(),
              1u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/HalvoCalibRtLOG"));  // no engine made
}
