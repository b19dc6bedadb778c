#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <limits>

#include "renderer_fixture.h"
#include "sim_render/lens_model.h"

namespace {

using simtest::kCmPerPixel;
using simtest::kGap_px;
using simtest::kSide_px;

class StereoRendererTest : public simtest::RendererTest {
  protected:
    StereoRendererTest() : RendererTest(sim::kTestQuality) {}
    cv::Mat renderAt(const cv::Vec3d& position, const cv::Vec2d& focus, double roll,
                     const sim::SensorModel& sensor = {}) {
        cv::Mat pair;
        EXPECT_TRUE(renderer.render(*sim::poseLookingAt(position, focus, roll), sensor, pair));
        return pair;
    }
};

int countMarkers(const cv::Mat& grey) {
    return static_cast<int>(simtest::markerIdsIn(grey).size());
}

struct GeometryCase {
    const char* name;
    cv::Vec3d position_board_cm;
    cv::Vec2d focus_board_cm;
    double roll_deg;
    sim::SensorModel sensor;
};

const GeometryCase kGeometryCases[] = {
    {"straight_on_near", {0, 0, -42}, {0, 0}, 0, {}},
    {"near_focus_right", {0, 0, -42}, {9, 0}, 0, {}},
    {"near_focus_top_left", {0, 0, -42}, {-18, -9}, 0, {}},
    {"far_focus_bottom", {0, 0, -56}, {-9, 12}, 0, {}},
    {"rolled", {3, -2, -45}, {0, 3}, 25, {}},
    {"tilt_54deg_from_left", {-38, 4, -30}, {4, 0}, 0, {}},
    {"tilt_50deg_from_below", {0, 30, -28}, {0, -3}, -10, {}},
    {"defocused_dim", {0, 0, -48}, {9, -12}, 5, {1.0, 0, 0.75, 16, 0, 0}},
};

// Two measures per camera. The edges are the renderer's own accuracy: where the image crosses
// from the marker's black to the margin's white, against the projected true edge. The detector's
// corners are what the engine works with; without refinement they are contour pixels, which sit
// on whole pixels about half a pixel inside the black square, so their error is mostly that
// inward bias (it cancels in each marker's mean of its four corners, which is checked too).
TEST_F(StereoRendererTest, MarkersLandWhereTheLensModelProjectsThem) {
    for (const GeometryCase& c : kGeometryCases) {
        SCOPED_TRACE(c.name);
        const std::optional<sim::CameraPose> cam1 =
            sim::poseLookingAt(c.position_board_cm, c.focus_board_cm, c.roll_deg);
        ASSERT_TRUE(cam1);
        cv::Mat pair;
        ASSERT_TRUE(renderer.render(*cam1, c.sensor, pair));
        const sim::CameraPose poses[2] = {*cam1, sim::cam2PoseOf(*cam1, simtest::trueExtrinsics())};
        const double black = c.sensor.offset_dn, white = c.sensor.offset_dn + 255 * c.sensor.gain;
        for (int camera = 1; camera <= 2; ++camera) {
            SCOPED_TRACE(camera);
            const simtest::EdgeErrors edges =
                simtest::edgeErrors(view(pair, camera), record, camera, poses[camera - 1], kSide_px,
                                    kGap_px, kCmPerPixel, black, white);
            const simtest::CornerErrors corners =
                simtest::cornerErrors(view(pair, camera), record, camera, poses[camera - 1],
                                      kSide_px, kGap_px, kCmPerPixel);
            std::printf(
                "%-22s cam%d  edges %3d: mean %.4f bias %+.4f max %.4f px | markers %2d: corner "
                "mean %.3f (inward %.3f) centre %.3f max %.3f px\n",
                c.name, camera, edges.points, edges.meanAbs_px, edges.meanSigned_px, edges.max_px,
                corners.markers, corners.mean_px, corners.meanInward_px, corners.meanCentre_px,
                corners.max_px);
            EXPECT_GE(edges.points, 150);
            EXPECT_LT(edges.meanAbs_px, 0.05);
            EXPECT_LT(std::abs(edges.meanSigned_px), 0.01);
            EXPECT_LT(edges.max_px, 0.15);
            EXPECT_GE(corners.markers, 28);
            EXPECT_LT(corners.mean_px, 0.9);
            EXPECT_LT(corners.meanCentre_px, 0.35);
        }
    }
}

TEST_F(StereoRendererTest, SameSeedSameBytesOtherSeedOtherNoise) {
    sim::SensorModel sensor;
    sensor.gain = 0.8;
    sensor.offset_dn = 12;
    sensor.noiseSigma_dn = 2.5;
    sensor.noiseSeed = 41;
    renderer.setQuality({2, false});
    const cv::Mat first = renderAt({4, -3, -44}, {9, 0}, 3, sensor);
    const cv::Mat again = renderAt({4, -3, -44}, {9, 0}, 3, sensor);
    ASSERT_EQ(first.size(), cv::Size(1280, 400));
    EXPECT_EQ(cv::norm(first, again, cv::NORM_INF), 0.0);

    sensor.noiseSeed = 42;
    const cv::Mat other = renderAt({4, -3, -44}, {9, 0}, 3, sensor);
    cv::Mat differs;
    cv::compare(first, other, differs, cv::CMP_NE);
    // With sigma 2.5 a pixel keeps its rounded value about one time in eight.
    EXPECT_GT(cv::countNonZero(differs), first.total() * 3 / 4);

    sensor.noiseSigma_dn = 0;
    const cv::Mat quietA = renderAt({4, -3, -44}, {9, 0}, 3, sensor);
    sensor.noiseSeed = 7;
    const cv::Mat quietB = renderAt({4, -3, -44}, {9, 0}, 3, sensor);
    EXPECT_EQ(cv::norm(quietA, quietB, cv::NORM_INF), 0.0);
}

// Far off to the side both cameras see nothing but the white screen: the sensor alone shapes it.
TEST_F(StereoRendererTest, NoiseHasTheRequestedMeanAndSpreadIndependentPerCamera) {
    sim::SensorModel sensor;
    sensor.gain = 0.5;
    sensor.offset_dn = 10;
    sensor.noiseSigma_dn = 3;
    sensor.noiseSeed = 2024;
    renderer.setQuality(sim::kStreamingQuality);  // a plain white screen
    const cv::Mat pair = renderAt({300, 0, -40}, {300, 0}, 0, sensor);
    cv::Mat a, b;
    view(pair, 1).convertTo(a, CV_64F);
    view(pair, 2).convertTo(b, CV_64F);
    cv::Scalar meanA, sdA, meanB, sdB;
    cv::meanStdDev(a, meanA, sdA);
    cv::meanStdDev(b, meanB, sdB);
    // Rounding to whole numbers adds 1/12 to the variance.
    const double expectedSd = std::sqrt(3.0 * 3.0 + 1.0 / 12);
    EXPECT_NEAR(meanA[0], 0.5 * 255 + 10, 0.05);
    EXPECT_NEAR(meanB[0], 0.5 * 255 + 10, 0.05);
    EXPECT_NEAR(sdA[0], expectedSd, 0.05);
    EXPECT_NEAR(sdB[0], expectedSd, 0.05);
    const double correlation = cv::mean((a - meanA[0]).mul(b - meanB[0]))[0] / (sdA[0] * sdB[0]);
    EXPECT_LT(std::abs(correlation), 0.02);
    // Near-Gaussian: about 68.3 % within one sigma (Irwin-Hall of four gives 68.0 %, plus
    // rounding).
    cv::Mat within;
    cv::inRange(cv::abs(a - meanA[0]), 0, expectedSd, within);
    EXPECT_NEAR(cv::countNonZero(within) / static_cast<double>(a.total()), 0.68, 0.03);
}

TEST_F(StereoRendererTest, VignettingFollowsTheFourthPowerOfTheOffAxisCosine) {
    sim::SensorModel sensor;
    sensor.gain = 0.9;
    sensor.vignetting = 1;
    renderer.setQuality(sim::kStreamingQuality);  // a plain white screen
    const cv::Mat pair = renderAt({300, 0, -40}, {300, 0}, 0, sensor);
    const sim::LensInverse lens(sim::lensOfRecord(record, 1));
    for (const cv::Point pixel : {cv::Point(322, 197), cv::Point(0, 0), cv::Point(600, 380)}) {
        const cv::Vec2d ray = *lens.rayOfPixel({double(pixel.x), double(pixel.y)});
        const double cos2 = 1 / (1 + ray.dot(ray));
        EXPECT_NEAR(pair.at<uchar>(pixel), 0.9 * 255 * cos2 * cos2, 0.51) << pixel;
    }
}

TEST_F(StereoRendererTest, DefocusSoftensEdgesAndKeepsTheLight) {
    sim::SensorModel sharp, soft;
    sharp.gain = soft.gain = 0.8;
    soft.defocusSigma_px = 2;
    const cv::Mat a = renderAt({0, 0, -45}, {0, 0}, 0, sharp);
    const cv::Mat b = renderAt({0, 0, -45}, {0, 0}, 0, soft);
    auto steepest = [](const cv::Mat& image) {
        cv::Mat dx;
        cv::Sobel(image, dx, CV_32F, 1, 0);
        double lo, hi;
        cv::minMaxLoc(cv::abs(dx), &lo, &hi);
        return hi;
    };
    EXPECT_LT(steepest(view(b, 1)), 0.5 * steepest(view(a, 1)));
    const cv::Rect inner(100, 80, 440, 240);  // away from the image border
    EXPECT_NEAR(cv::mean(view(b, 1)(inner))[0], cv::mean(view(a, 1)(inner))[0], 1.0);
}

// A straight-on camera without distortion maps the board by a pure scale, so the exact light of
// each camera pixel is the board's average over a known square: the box integral below. The
// renderer must come close to it where one sample per pixel (the board at the pixel centre, what a
// naive renderer shows) is far off, and the far view of the real lens must keep its markers.
class AreaSamplingTest : public ::testing::Test {
  protected:
    static constexpr double kFocal_px = 400, kDistance_cm = 200;  // 10 board pixels per pixel
    static constexpr double kCx = 319.37, kCy = 199.71;

    void SetUp() override {
        board = simtest::makeBoardImage(kSide_px, kGap_px);
        HalvoBase::CalibParam p{};
        p.srcCols = 640;
        p.srcRows = 400;
        const double m[4] = {kFocal_px, kFocal_px, kCx, kCy};
        std::copy(m, m + 4, p.M1);
        std::copy(m, m + 4, p.M2);
        ASSERT_TRUE(renderer.setBoard(board, kCmPerPixel));
        ASSERT_TRUE(renderer.setRig(p, simtest::trueExtrinsics()));
        // White beyond the board, so that the integral image covers every footprint in view.
        cv::Mat padded, integral;
        cv::copyMakeBorder(board, padded, kPad, kPad, kPad, kPad, cv::BORDER_CONSTANT, 255);
        cv::integral(padded, integral, CV_64F);
        boardIntegral = integral;
    }

    // Board pixels per camera pixel, and the board position of camera pixel centre (0, 0).
    static double scale() { return kDistance_cm / kFocal_px / kCmPerPixel; }
    cv::Point2d boardAt(double u, double v) const {
        return {(u - kCx) * scale() + board.cols / 2.0, (v - kCy) * scale() + board.rows / 2.0};
    }
    // The integral of the board from the padded origin to (x, y) in board pixels: bilinear
    // between the corners of the integral image, since the board is constant on each pixel.
    double integralAt(double x, double y) const {
        x += kPad;
        y += kPad;
        const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
        const double fx = x - x0, fy = y - y0;
        auto at = [&](int xi, int yi) { return boardIntegral.at<double>(yi, xi); };
        return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
               fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
    }
    double boxAverage(int u, int v) const {
        const cv::Point2d a = boardAt(u - 0.5, v - 0.5), b = boardAt(u + 0.5, v + 0.5);
        return (integralAt(b.x, b.y) - integralAt(a.x, b.y) - integralAt(b.x, a.y) +
                integralAt(a.x, a.y)) /
               ((b.x - a.x) * (b.y - a.y));
    }
    double pointSample(int u, int v) const {
        const cv::Point2d c = boardAt(u, v);
        const int x = static_cast<int>(std::floor(c.x)), y = static_cast<int>(std::floor(c.y));
        if (x < 0 || y < 0 || x >= board.cols || y >= board.rows)
            return 255;
        return board.at<uchar>(y, x);
    }

    static constexpr int kPad = 64;
    cv::Mat board, boardIntegral;
    sim::StereoRenderer renderer;
};

TEST_F(AreaSamplingTest, PixelsReadTheBoardsAverageOverTheirFootprint) {
    // The board's image in camera 1, one pixel inside, so that every footprint has white around.
    const cv::Point2d topLeft((0 - board.cols / 2.0) / scale() + kCx,
                              (0 - board.rows / 2.0) / scale() + kCy);
    const cv::Rect area(static_cast<int>(topLeft.x) - 2, static_cast<int>(topLeft.y) - 2,
                        static_cast<int>(board.cols / scale()) + 5,
                        static_cast<int>(board.rows / scale()) + 5);
    double naiveError = 0;
    for (int v = area.y; v < area.y + area.height; ++v) {
        for (int u = area.x; u < area.x + area.width; ++u)
            naiveError += std::abs(pointSample(u, v) - boxAverage(u, v));
    }
    naiveError /= area.area();
    for (const sim::RenderQuality& quality : {sim::kStreamingQuality, sim::kTestQuality}) {
        SCOPED_TRACE(quality.samplesPerAxis);
        renderer.setQuality(quality);
        cv::Mat pair;
        ASSERT_TRUE(
            renderer.render(*sim::poseLookingAt({0, 0, -kDistance_cm}, {0, 0}, 0), {}, pair));
        double error = 0;
        for (int v = area.y; v < area.y + area.height; ++v) {
            for (int u = area.x; u < area.x + area.width; ++u)
                error += std::abs(pair.at<uchar>(v, u) - boxAverage(u, v));
        }
        error /= area.area();
        std::printf("samples %d x %d: mean |error| %.2f DN; one point sample per pixel: %.2f DN\n",
                    quality.samplesPerAxis, quality.samplesPerAxis, error, naiveError);
        EXPECT_LT(error, quality.samplesPerAxis == 1 ? 8.0 : 2.5);
        EXPECT_LT(error, naiveError / 3);
    }
}

// Markers of 14 and 12 pixels (2 and 1.7 pixels per bit) at two and three times the far target
// distance still decode; at these sizes the detector, not the image, sets the limit.
TEST_F(StereoRendererTest, SmallFarMarkersStayReadable) {
    struct FarCase {
        double distance_cm;
        int minMarkers;
    };
    for (const sim::RenderQuality& quality : {sim::kStreamingQuality, sim::kTestQuality}) {
        renderer.setQuality(quality);
        for (const FarCase c : {FarCase{100, 36}, FarCase{160, 25}}) {
            const cv::Mat pair = renderAt({0, 0, -c.distance_cm}, {0, 0}, 0);
            const int found1 = countMarkers(view(pair, 1)), found2 = countMarkers(view(pair, 2));
            std::printf("samples %d x %d at %3.0f cm: %d + %d markers\n", quality.samplesPerAxis,
                        quality.samplesPerAxis, c.distance_cm, found1, found2);
            EXPECT_GE(found1, c.minMarkers) << c.distance_cm;
            EXPECT_GE(found2, c.minMarkers) << c.distance_cm;
        }
    }
}

struct BadBoardCase {
    const char* name;
    cv::Mat image;
    double cmPerPixel;
};

// A board that cannot be shown leaves a plain white screen: a straight-on view is white wherever
// the lens has a ray.
TEST_F(StereoRendererTest, BadBoardLeavesAWhiteScreen) {
    renderer.setQuality(sim::kStreamingQuality);
    const cv::Mat good = simtest::makeBoardImage(kSide_px, kGap_px);
    const BadBoardCase cases[] = {
        {"empty", cv::Mat(), kCmPerPixel},
        {"16_bit", cv::Mat(600, 960, CV_16UC1, cv::Scalar(0)), kCmPerPixel},
        {"two_channels", cv::Mat(600, 960, CV_8UC2, cv::Scalar(0)), kCmPerPixel},
        {"zero_pixel_size", good, 0},
        {"negative_pixel_size", good, -0.05},
        {"nan_pixel_size", good, std::numeric_limits<double>::quiet_NaN()},
    };
    for (const BadBoardCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(renderer.setBoard(good, kCmPerPixel));
        EXPECT_FALSE(renderer.setBoard(c.image, c.cmPerPixel));
        const cv::Mat pair = renderAt({0, 0, -45}, {0, 0}, 0);
        double lo, hi;
        cv::minMaxLoc(pair, &lo, &hi);
        EXPECT_EQ(lo, 255.0);
        EXPECT_EQ(hi, 255.0);
    }
    // The engine's BGR board shows as its grey self.
    cv::Mat bgr;
    cv::cvtColor(good, bgr, cv::COLOR_GRAY2BGR);
    ASSERT_TRUE(renderer.setBoard(bgr, kCmPerPixel));
    const cv::Mat fromBgr = renderAt({0, 0, -45}, {3, 2}, 0);
    ASSERT_TRUE(renderer.setBoard(good, kCmPerPixel));
    EXPECT_EQ(cv::norm(fromBgr, renderAt({0, 0, -45}, {3, 2}, 0), cv::NORM_INF), 0.0);
}

struct BadRigCase {
    const char* name;
    void (*spoil)(HalvoBase::CalibParam& p, sim::StereoExtrinsics& e);
};

TEST_F(StereoRendererTest, BadRigRendersNothing) {
    const BadRigCase cases[] = {
        {"zero_intrinsics",
         [](HalvoBase::CalibParam& p, sim::StereoExtrinsics&) {
             std::fill(p.M1, p.M1 + 4, 0.0);
             std::fill(p.M2, p.M2 + 4, 0.0);
         }},
        {"zero_size", [](HalvoBase::CalibParam& p, sim::StereoExtrinsics&) { p.srcCols = 0; }},
        {"negative_rows", [](HalvoBase::CalibParam& p, sim::StereoExtrinsics&) { p.srcRows = -4; }},
        {"huge_size",
         [](HalvoBase::CalibParam& p, sim::StereoExtrinsics&) { p.srcCols = 1 << 20; }},
        {"nan_distortion",
         [](HalvoBase::CalibParam& p, sim::StereoExtrinsics&) {
             p.D2[1] = std::numeric_limits<double>::quiet_NaN();
         }},
        {"scaled_rotation",
         [](HalvoBase::CalibParam&, sim::StereoExtrinsics& e) { e.R_cam2_cam1 *= 1.01; }},
        {"mirror_rotation",
         [](HalvoBase::CalibParam&, sim::StereoExtrinsics& e) { e.R_cam2_cam1(2, 2) = -1; }},
        {"infinite_baseline",
         [](HalvoBase::CalibParam&, sim::StereoExtrinsics& e) {
             e.t_cam2_cam1_cm[0] = std::numeric_limits<double>::infinity();
         }},
    };
    for (const BadRigCase& c : cases) {
        SCOPED_TRACE(c.name);
        HalvoBase::CalibParam p = simtest::sensorRecord();
        sim::StereoExtrinsics e = simtest::trueExtrinsics();
        c.spoil(p, e);
        EXPECT_FALSE(renderer.setRig(p, e));
        EXPECT_FALSE(renderer.hasRig());
        EXPECT_TRUE(renderer.pairSize().empty());
        cv::Mat pair(10, 10, CV_8UC1);
        EXPECT_FALSE(renderer.render(*sim::poseLookingAt({0, 0, -45}, {0, 0}, 0), {}, pair));
        EXPECT_TRUE(pair.empty());
    }
}

struct BlackViewCase {
    const char* name;
    sim::CameraPose pose;
    sim::SensorModel sensor;
    bool renders;  // false: the input itself was refused
};

TEST_F(StereoRendererTest, NothingInSightIsBlack) {
    sim::CameraPose lookingAway;  // in front of the screen, facing the room
    lookingAway.R_board_cam = cv::Matx33d(-1, 0, 0, 0, 1, 0, 0, 0, -1);
    lookingAway.position_board_cm = {0, 0, -45};
    sim::CameraPose inPlane;  // camera 1 in the plane; camera 2 then sits just behind it
    inPlane.position_board_cm = {0, 0, 0};
    sim::CameraPose skewed = *sim::poseLookingAt({0, 0, -45}, {0, 0}, 0);
    skewed.R_board_cam(0, 1) = 0.3;
    sim::CameraPose nanPose = *sim::poseLookingAt({0, 0, -45}, {0, 0}, 0);
    nanPose.position_board_cm[1] = std::numeric_limits<double>::quiet_NaN();
    sim::SensorModel nanGain;
    nanGain.gain = std::numeric_limits<double>::quiet_NaN();
    const BlackViewCase cases[] = {
        {"behind_the_screen", *sim::poseLookingAt({0, 0, 45}, {0, 0}, 0), {}, true},
        {"in_the_screen_plane", inPlane, {}, true},
        {"looking_away", lookingAway, {}, true},
        {"not_a_rotation", skewed, {}, false},
        {"nan_position", nanPose, {}, false},
        {"nan_gain", *sim::poseLookingAt({0, 0, -45}, {0, 0}, 0), nanGain, false},
    };
    for (const BlackViewCase& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat pair;
        EXPECT_EQ(renderer.render(c.pose, c.sensor, pair), c.renders);
        ASSERT_EQ(pair.size(), renderer.pairSize());
        EXPECT_EQ(cv::countNonZero(pair), 0);
    }
}

// Past the fold of a strongly distorted lens no light arrives: those pixels stay dark while the
// centre still sees the board.
TEST_F(StereoRendererTest, PixelsPastTheLensFoldAreDark) {
    HalvoBase::CalibParam p = simtest::sensorRecord();
    const double strong[5] = {-0.5, 0, 0, 0, 0};
    std::copy(strong, strong + 5, p.D1);
    ASSERT_TRUE(renderer.setRig(p, simtest::trueExtrinsics()));
    const cv::Mat pair = renderAt({300, 0, -40}, {300, 0}, 0);  // white screen everywhere
    EXPECT_EQ(pair.at<uchar>(0, 0), 0);                         // corner of camera 1: past the fold
    EXPECT_EQ(pair.at<uchar>(197, 322), 255);                   // its centre
    EXPECT_EQ(pair.at<uchar>(0, 640), 255);                     // camera 2 keeps its lens
}

}  // namespace
