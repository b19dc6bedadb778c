// ocusim's image stream: pictures, numbering, parts, the control channel's poses and board, the
// autopilot switch and telemetry, checked with the tool's own engine where it matters.
#include <HalvoClientWin.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "frame_capture.h"
#include "halvocalib.h"
#include "ocusim_process.h"
#include "ocusim_rigs/sensor_rigs.h"

using namespace ocusimtest;

namespace {

// One frame of the sensor as the control channel left the pair.
CapturedFrame oneFrame(const OcusimProcess& sim, int sensorBit, int parts = 5) {
    CapturedFrame got;
    captureFrames(
        sim.hostPort(), sensorBit, 20000,
        [&](CapturedFrame&& f) {
            got = std::move(f);
            return false;
        },
        parts);
    return got;
}

FrameResult analyse(const CapturedFrame& frame, int camId,
                    int markerPx = SelfTestBoard::pixMarkerSide,
                    int gapPx = SelfTestBoard::pixMarkerGap,
                    float markerCm = SelfTestBoard::cmMarkerSide,
                    float gapCm = SelfTestBoard::cmMarkerGap) {
    HalvoCalibRt engine;
    engine.init(camId, "", ocusim::makeSensorRigs()[camId].factory, markerPx, gapPx, markerCm,
                gapCm, false);
    FrameResult r{};
    const cv::Mat pair = decodePair(frame.picture);
    if (!pair.empty())
        engine.processFrame(pair, r, false, false);
    return r;
}

struct SavedPictureCase {
    int sensorBit;
    int cols, rows;  // of the whole pair
};

constexpr int kRightBit = 8, kRightId = 3;

// One ocusim for the stream tests: setting a pair's rig up is what costs (seconds in a debug
// build), and ocusim keeps each pair's once made. Each test puts the board and the autopilot as
// it needs them first.
class OcusimStream : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { shared = new OcusimProcess; }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(shared->started());
        const std::string board = fmt::format(
            "board {} {} {} {}", SelfTestBoard::cmMarkerSide, SelfTestBoard::cmMarkerGap,
            SelfTestBoard::pixMarkerSide, SelfTestBoard::pixMarkerGap);
        ASSERT_EQ(shared->command(board).rfind("ok", 0), 0u);
        ASSERT_EQ(shared->command("autopilot on"), "ok autopilot on");
    }
    OcusimProcess& sim() { return *shared; }

    static OcusimProcess* shared;
};

OcusimProcess* OcusimStream::shared = nullptr;

}  // namespace

// ocuctl saves the pictures as they arrive; they decode to the pair, and the board is in them.
TEST_F(OcusimStream, OcuctlSavesPicturesOfTheBoard) {
    for (const SavedPictureCase& c : {SavedPictureCase{1, 800, 640}, {8, 1280, 400}}) {
        SCOPED_TRACE(c.sensorBit);
        const std::string dir = fmt::format("saved-{}", c.sensorBit);
        std::filesystem::remove_all(dir);
        const RunResult run =
            runOcuctl(sim().hostPort(), {"stream", std::to_string(c.sensorBit), "3", dir});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "saved 3 frames, 0 dropped\n");
        for (int n = 1; n <= 3; ++n) {
            CapturedFrame frame;
            frame.picture = readBytes(fmt::format("{}/frame_{}.png", dir, n));
            const cv::Mat pair = decodePair(frame.picture);
            ASSERT_EQ(pair.cols, c.cols);
            ASSERT_EQ(pair.rows, c.rows);
            if (n == 1) {  // the engine is slow in a sanitizer build: one look is enough
                EXPECT_NE(analyse(frame, HalvoBase::camIdOfBit(c.sensorBit)).state, BoardLost);
            }
        }
    }
}

// Each frame carries its number in `extra` and a time stamp that grows.
TEST_F(OcusimStream, FramesAreNumberedAndStampedInOrder) {
    std::vector<CapturedFrame> frames;
    ASSERT_TRUE(captureFrames(sim().hostPort(), kRightBit, 20000, [&](CapturedFrame&& f) {
        frames.push_back(std::move(f));
        return frames.size() < 8;
    }));
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].number, i + 1);
        EXPECT_TRUE(frames[i].hasTruth);
        EXPECT_EQ(frames[i].truth.sensorBit, kRightBit);
        if (i > 0) {
            EXPECT_GT(frames[i].stamp, frames[i - 1].stamp);
        }
    }
}

// Image part 2 holds the raw pixels: exactly what part 1 decodes to. Parts not asked for are not
// sent (a frame that got them would never count as complete for the tool).
TEST_F(OcusimStream, RequiredPartsDecideWhatIsSent) {
    const CapturedFrame both = oneFrame(sim(), kRightBit, 3);
    ASSERT_FALSE(both.picture.empty());
    const cv::Mat grey = cv::imdecode(both.picture, cv::IMREAD_GRAYSCALE);
    ASSERT_EQ(both.raw.size(), grey.total());
    EXPECT_TRUE(std::equal(both.raw.begin(), both.raw.end(), grey.data));
    EXPECT_FALSE(both.hasTruth);

    const CapturedFrame pictureOnly = oneFrame(sim(), kRightBit, 1);
    EXPECT_FALSE(pictureOnly.picture.empty());
    EXPECT_TRUE(pictureOnly.raw.empty());
    EXPECT_FALSE(pictureOnly.hasTruth);
}

// "pose" and "look" put the pair's mean pose where the engine will find it.
TEST_F(OcusimStream, ControlChannelPutsThePairWhereAsked) {
    ASSERT_EQ(sim().command("pose 3 -2 -45 0 6 -4"), "ok pose, autopilot off");
    CapturedFrame frame = oneFrame(sim(), kRightBit);
    EXPECT_EQ(frame.truth.target, -1);
    FrameResult r = analyse(frame, kRightId);
    ASSERT_NE(r.state, BoardLost);
    EXPECT_NEAR(r.camX, 3, 0.3);
    EXPECT_NEAR(r.camY, -2, 0.3);
    EXPECT_NEAR(r.camZ, -45, 0.3);
    EXPECT_NEAR(r.euler[0], 6, 0.3);
    EXPECT_NEAR(r.euler[1], -4, 0.3);
    EXPECT_NEAR(r.euler[2], 0, 0.3);

    ASSERT_EQ(sim().command("look -4 2 -50 9 -3 20"), "ok look, autopilot off");
    frame = oneFrame(sim(), kRightBit);
    r = analyse(frame, kRightId);
    ASSERT_NE(r.state, BoardLost);
    EXPECT_NEAR(r.camX, -4, 0.3);
    EXPECT_NEAR(r.camY, 2, 0.3);
    EXPECT_NEAR(r.camZ, -50, 0.3);
    EXPECT_NEAR(r.fcsX, 9, 0.3);
    EXPECT_NEAR(r.fcsY, -3, 0.3);

    EXPECT_EQ(sim().command("pose 0 0 0 0 0 0").rfind("error:", 0), 0u);
    EXPECT_EQ(sim().command("look 1 2").rfind("error:", 0), 0u);
}

// "board" changes the board shown: an engine that knows the new sizes finds the pair where it
// is, one that still believes the old ones does not.
TEST_F(OcusimStream, BoardCommandShowsTheNewBoard) {
    ASSERT_EQ(sim().command("board 5 1 120 24"), "ok board 5 cm / 1 cm, 120 px / 24 px");
    ASSERT_EQ(sim().command("look 0 0 -45 0 0 0"), "ok look, autopilot off");
    const CapturedFrame frame = oneFrame(sim(), kRightBit);
    const FrameResult knows = analyse(frame, kRightId, 120, 24, 5, 1);
    ASSERT_NE(knows.state, BoardLost);
    EXPECT_NEAR(knows.camZ, -45, 0.3);
    const FrameResult believesOld = analyse(frame, kRightId);
    EXPECT_GT(std::abs(believesOld.camZ + 45), 5.0);

    EXPECT_EQ(sim().command("board 0 1").rfind("error:", 0), 0u);
    EXPECT_EQ(sim().command("board 5 1 120").rfind("error:", 0), 0u);
}

// With the autopilot off the pair holds still where it was; back on, it flies the targets.
TEST_F(OcusimStream, AutopilotOffHoldsThePairStill) {
    std::vector<CapturedFrame> still;
    int flying = 0;
    uint64_t offAt = 0;
    ASSERT_TRUE(captureFrames(sim().hostPort(), kRightBit, 20000, [&](CapturedFrame&& f) {
        if (offAt == 0) {
            flying += f.truth.target >= 0 ? 1 : 0;
            if (flying == 3) {
                EXPECT_EQ(sim().command("autopilot off"), "ok autopilot off");
                offAt = f.number;
            }
            return true;
        }
        if (f.number > offAt + 2)  // frames already on their way
            still.push_back(std::move(f));
        return still.size() < 4;
    }));
    for (const CapturedFrame& f : still) {
        EXPECT_EQ(f.truth.target, -1);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(f.truth.meanPosition[i], still.front().truth.meanPosition[i]);
    }
}

// Telemetry flows at its rate while subscribed, in time order; a rate of 0 sends none, and a
// stop request stops it.
TEST(OcusimTelemetry, FlowsWhileSubscribed) {
    OcusimProcess sim({"--rate", "att=100", "--rate", "gps=0"});
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(HalvoClientWin::SetAircraftOverride(sim.hostPort()));
    HalvoClientWin client;
    ASSERT_TRUE(client.ConvertUSB2NET(5000));
    ASSERT_TRUE(client.SubscribeRobotAtt(1));
    ASSERT_TRUE(client.SubscribeRobotGps(1));
    std::vector<HalvoBase::RobotAtt> att(1024);
    int count = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count < 10 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        count = client.GetRobotAttEx(0, INT64_MAX, att.data());
    }
    ASSERT_GE(count, 10);
    for (int i = 1; i < count; ++i)
        EXPECT_GT(att[i].timestamp, att[i - 1].timestamp);
    std::vector<HalvoBase::RobotGPS> gps(1024);
    EXPECT_EQ(client.GetRobotGpsEx(0, INT64_MAX, gps.data()), 0);

    ASSERT_TRUE(client.SubscribeRobotAtt(-1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // what was on its way
    const int stopped = client.GetRobotAttEx(0, INT64_MAX, att.data());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(client.GetRobotAttEx(0, INT64_MAX, att.data()), stopped);
    HalvoClientWin::SetAircraftOverride("");
    EXPECT_NE(sim.log().find("request 201 telemetry att stop"), std::string::npos);
}
