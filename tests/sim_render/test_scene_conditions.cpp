// The line's conditions the renderer adds to a picture: each must do to the picture what it does on
// a line, and nothing when it is off.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "renderer_fixture.h"
#include "sim_render/scene_conditions.h"

namespace {

using simtest::kCmPerPixel;
using simtest::kGap_px;
using simtest::kSide_px;

class SceneConditionsTest : public simtest::RendererTest {
  protected:
    SceneConditionsTest() : RendererTest({2, false}) {}
    void SetUp() override {
        RendererTest::SetUp();
        pose = *sim::poseLookingAt({0, 0, -45}, {0, 0}, 0);
    }
    cv::Mat render(const sim::SensorModel& sensor, const sim::SceneConditions& scene = {}) {
        cv::Mat pair;
        EXPECT_TRUE(renderer.render(pose, sensor, scene, pair));
        return pair;
    }

    sim::CameraPose pose;
};

TEST_F(SceneConditionsTest, OffChangesNoByte) {
    sim::SensorModel sensor;
    sensor.noiseSigma_dn = 2;
    cv::Mat plain;
    ASSERT_TRUE(renderer.render(pose, sensor, plain));
    sim::SceneConditions off;
    off.hand.distance_cm = 20;  // settings of a hand that is not there
    off.light.glareDn = 100;    // and a glare without a size
    EXPECT_FALSE(off.any());
    EXPECT_EQ(cv::norm(plain, render(sensor, off), cv::NORM_INF), 0.0);
}

TEST_F(SceneConditionsTest, UnevenLightRampsAcrossTheScreen) {
    sim::SensorModel sensor;
    sensor.gain = 0.5;  // room below white's saturation
    sim::SceneConditions scene;
    scene.light.ramp_perCm = {0.01, 0};
    const cv::Mat even = render(sensor), uneven = render(sensor, scene);
    // Held level and straight on, camera 1's image x runs with the board's x: its left third sees
    // the board about 20 cm left of the centre, 0.8 times as bright, the right third 1.2 times.
    cv::Mat a, b;
    view(even, 1).convertTo(a, CV_32F);
    view(uneven, 1).convertTo(b, CV_32F);
    const auto ratioOver = [&](cv::Rect part) {
        const cv::Mat white = a(part) > 100;
        cv::Mat ratio;
        cv::divide(b(part), cv::max(a(part), 1.f), ratio);
        return cv::mean(ratio, white)[0];
    };
    const int w = a.cols, h = a.rows;
    const double left = ratioOver({w / 12, h / 4, w / 6, h / 2});
    const double middle = ratioOver({w / 2 - w / 12, h / 4, w / 6, h / 2});
    const double right = ratioOver({w - w / 4, h / 4, w / 6, h / 2});
    EXPECT_LT(left, 0.9);
    EXPECT_NEAR(middle, 1.0, 0.05);
    EXPECT_GT(right, 1.1);
}

TEST_F(SceneConditionsTest, GlareWashesOutTheMarkersUnderIt) {
    sim::SensorModel sensor;
    sim::SceneConditions scene;
    scene.light.glareCentre_board_cm = {0, 0};
    scene.light.glareRadius_cm = 4;
    scene.light.glareDn = 300;
    const cv::Mat plain = render(sensor), glared = render(sensor, scene);
    // The optical axis meets the board at the glare's centre: there the markers' black is lifted
    // most of the way to white; far off it they keep their black.
    const cv::Rect centre(record.srcCols / 2 - 25, record.srcRows / 2 - 25, 50, 50);
    const cv::Rect corner(20, 20, 80, 80);
    double lo, hi;
    cv::minMaxLoc(view(plain, 1)(centre), &lo, &hi);
    EXPECT_LT(lo, 40);
    cv::minMaxLoc(view(glared, 1)(centre), &lo, &hi);
    EXPECT_GT(lo, 150);
    double cornerLo;
    cv::minMaxLoc(view(glared, 1)(corner), &cornerLo, &hi);
    double plainCornerLo;
    cv::minMaxLoc(view(plain, 1)(corner), &plainCornerLo, &hi);
    EXPECT_NEAR(cornerLo, plainCornerLo, 3);
    EXPECT_LT(simtest::markerIdsIn(view(glared, 1)).size(),
              simtest::markerIdsIn(view(plain, 1)).size());
}

TEST_F(SceneConditionsTest, HandHidesDifferentMarkersFromEachCamera) {
    sim::SensorModel sensor;
    sim::SceneConditions scene;
    scene.hand.present = true;
    scene.hand.distance_cm = 15;
    scene.hand.palmCentre_cm = {0, 0};
    const cv::Mat plain = render(sensor), covered = render(sensor, scene);
    // Camera 1's optical axis runs through the palm's centre.
    const cv::Rect centre(record.srcCols / 2 - 5, record.srcRows / 2 - 5, 10, 10);
    double lo, hi;
    cv::minMaxLoc(view(covered, 1)(centre), &lo, &hi);
    EXPECT_EQ(lo, scene.hand.grey);
    EXPECT_EQ(hi, scene.hand.grey);
    std::multiset<int> seen[2], hidden[2];
    for (int camera = 1; camera <= 2; ++camera) {
        const std::multiset<int> all = simtest::markerIdsIn(view(plain, camera));
        seen[camera - 1] = simtest::markerIdsIn(view(covered, camera));
        std::set_difference(all.begin(), all.end(), seen[camera - 1].begin(),
                            seen[camera - 1].end(),
                            std::inserter(hidden[camera - 1], hidden[camera - 1].end()));
        EXPECT_GE(hidden[camera - 1].size(), 4u) << camera;
    }
    // 15 cm in front of the board, the hand sits 10 cm apart in the two cameras' views of it.
    EXPECT_NE(hidden[0], hidden[1]);

    // A hand behind the pair (nearer the screen than the pair is far) is out of sight.
    scene.hand.distance_cm = 60;
    EXPECT_EQ(cv::norm(plain, render(sensor, scene), cv::NORM_INF), 0.0);
}

TEST_F(SceneConditionsTest, MotionSmearsAlongItsDirectionAndShiftsThePicture) {
    for (const double angle : {0.0, 90.0, 30.0}) {
        SCOPED_TRACE(angle);
        const cv::Mat kernel = sim::motionKernel(8, angle);
        ASSERT_FALSE(kernel.empty());
        EXPECT_NEAR(cv::sum(kernel)[0], 1.0, 1e-5);
        // The weights' centroid, relative to the anchor, lies half the slide behind it.
        const cv::Moments m = cv::moments(kernel);
        const double half = (kernel.cols - 1) / 2.0, a = angle * CV_PI / 180;
        EXPECT_NEAR(m.m10 / m.m00 - half, -4 * std::cos(a), 0.05);
        EXPECT_NEAR(m.m01 / m.m00 - half, -4 * std::sin(a), 0.05);
    }
    EXPECT_TRUE(sim::motionKernel(0, 0).empty());

    sim::SensorModel still, moving;
    moving.motionBlur_px = 8;
    moving.motionAngle_deg = 0;
    const cv::Mat a = render(still), b = render(moving);
    cv::Mat fa, fb;
    view(a, 1).convertTo(fa, CV_64F);
    view(b, 1).convertTo(fb, CV_64F);
    // The picture slid 8 px along x: on average it sits 4 px further along.
    const cv::Point2d shift = cv::phaseCorrelate(fa, fb);
    EXPECT_NEAR(shift.x, 4, 0.6);
    EXPECT_NEAR(shift.y, 0, 0.3);
    const auto steepest = [](const cv::Mat& image, int dx, int dy) {
        cv::Mat d;
        cv::Sobel(image, d, CV_64F, dx, dy);
        return cv::mean(d.mul(d))[0];  // the edges' energy: a smear spreads it thin
    };
    // Edges across the motion are smeared out, edges along it keep most of their steepness.
    EXPECT_LT(steepest(fb, 1, 0), 0.4 * steepest(fa, 1, 0));
    EXPECT_GT(steepest(fb, 0, 1), 0.8 * steepest(fa, 0, 1));
}

// Camera 2 exposed after the pair turned: camera 1's picture is as it was, camera 2's moves by
// the turn times its focal length.
TEST_F(SceneConditionsTest, LateSecondExposureMovesOnlyCamera2) {
    sim::SensorModel sensor;
    sim::SceneConditions late;
    const double focal = record.M2[0], shift_px = 3;
    late.cam2Turn_rad = {0, -shift_px / focal, 0};  // about camera y: the picture moves along +x
    EXPECT_TRUE(late.any());
    const cv::Mat a = render(sensor), b = render(sensor, late);
    EXPECT_EQ(cv::norm(view(a, 1), view(b, 1), cv::NORM_INF), 0.0);
    cv::Mat fa, fb;
    view(a, 2).convertTo(fa, CV_64F);
    view(b, 2).convertTo(fb, CV_64F);
    const cv::Point2d shift = cv::phaseCorrelate(fa, fb);
    EXPECT_NEAR(std::abs(shift.x), shift_px, 0.5);
    EXPECT_NEAR(shift.y, 0, 0.3);
}

TEST_F(SceneConditionsTest, MisreadMarkerShowsAnotherIdInItsPlace) {
    const cv::Mat misread = sim::boardWithMisreadMarker(board, simtest::kMarkersX, kSide_px,
                                                        kGap_px, /*shownCell=*/12, /*atCell=*/27);
    ASSERT_TRUE(renderer.setBoard(misread, kCmPerPixel));
    const cv::Mat pair = render({});
    const std::multiset<int> ids = simtest::markerIdsIn(view(pair, 1));
    EXPECT_EQ(ids.count(12), 2u);
    EXPECT_EQ(ids.count(27), 0u);
    EXPECT_EQ(ids.count(26), 1u);

    // Cells off the board or the same cell leave the board as it is.
    for (const auto& [shown, at] : {std::pair{12, 40}, std::pair{-1, 3}, std::pair{5, 5}})
        EXPECT_EQ(cv::norm(board,
                           sim::boardWithMisreadMarker(board, simtest::kMarkersX, kSide_px, kGap_px,
                                                       shown, at),
                           cv::NORM_INF),
                  0.0);
}

TEST_F(SceneConditionsTest, ValuesThatAreNotFiniteFailTheRender) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    sim::SceneConditions glare;
    glare.light.glareDn = nan;
    sim::SceneConditions hand;
    hand.hand.present = true;
    hand.hand.distance_cm = nan;
    sim::SensorModel motion;
    motion.motionAngle_deg = nan;
    cv::Mat pair;
    EXPECT_FALSE(renderer.render(pose, {}, glare, pair));
    EXPECT_FALSE(renderer.render(pose, {}, hand, pair));
    EXPECT_FALSE(renderer.render(pose, motion, {}, pair));
}

}  // namespace
