#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "sim_render/stereo_renderer.h"
#include "sim_scene.h"

namespace {

// The vision library's own thread pool is not instrumented for the thread sanitizer, which then
// reports its allocations as races; with it off, only the renderer's threads remain to check.
class ParallelRenderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { cv::setNumThreads(0); }
};

struct ParallelCase {
    const char* name;
    int samplesPerAxis;
    cv::Vec3d position_board_cm;
    cv::Vec2d focus_board_cm;
    sim::SensorModel sensor;
};

// Rows split over threads give the same bytes as one thread: every pixel, its samples and its
// noise depend on that pixel alone.
TEST_F(ParallelRenderTest, ThreadsChangeNoByte) {
    const ParallelCase cases[] = {
        {"streaming_look", 1, {0.4, -0.3, -41.5}, {9, 0}, {0.6, 0.25, 0.95, 4, 1.5, 77}},
        {"supersampled_tilted", 3, {-30, 6, -35}, {-9, 12}, {0, 0, 0.8, 10, 2.5, 5}},
        {"behind_the_screen", 1, {0, 0, 40}, {0, 0}, {0, 0, 1, 6, 1, 3}},
    };
    sim::StereoRenderer renderer;
    ASSERT_TRUE(renderer.setBoard(simtest::makeBoardImage(100, 20), 0.05));
    ASSERT_TRUE(renderer.setRig(simtest::sensorRecord(), simtest::trueExtrinsics()));
    for (const ParallelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const sim::CameraPose pose = *sim::poseLookingAt(c.position_board_cm, c.focus_board_cm, 0);
        cv::Mat serial, threaded;
        renderer.setQuality({c.samplesPerAxis, false});
        ASSERT_TRUE(renderer.render(pose, c.sensor, serial));
        renderer.setQuality({c.samplesPerAxis, true});
        ASSERT_TRUE(renderer.render(pose, c.sensor, threaded));
        EXPECT_EQ(cv::norm(serial, threaded, cv::NORM_INF), 0.0);
        EXPECT_GT(cv::countNonZero(threaded), 0);  // the sensor's offset at least
    }
}

// A camera of a few rows is not worth a second thread; asked for threads, it still renders whole.
TEST_F(ParallelRenderTest, TinyImagesRenderWhole) {
    HalvoBase::CalibParam p = simtest::sensorRecord();
    p.srcCols = 9;
    p.srcRows = 3;
    p.M1[2] = p.M2[2] = 4;
    p.M1[3] = p.M2[3] = 1;
    sim::StereoRenderer renderer;
    ASSERT_TRUE(renderer.setRig(p, simtest::trueExtrinsics()));
    renderer.setQuality({2, true});
    sim::SensorModel sensor;
    sensor.gain = 0.5;
    cv::Mat pair;
    ASSERT_TRUE(renderer.render(*sim::poseLookingAt({0, 0, -40}, {0, 0}, 0), sensor, pair));
    ASSERT_EQ(pair.size(), cv::Size(18, 3));
    EXPECT_EQ(cv::countNonZero(pair == 128), 18 * 3);  // a white screen at half gain: 127.5
}

}  // namespace
