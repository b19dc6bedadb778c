// ocusim's image stream against the tool's own engine: what the pair is shown to see must be
// what the engine finds, and a calibration from streamed frames must find the pair's truth.
#include <HalvoClientWin.h>
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "frame_capture.h"
#include "halvocalib.h"
#include "ocusim_process.h"
#include "sensor_rigs.h"

using namespace ocusimtest;

namespace {

// A quick flight: the targets are the same, the pair only moves faster between them.
const std::vector<std::string> kQuickFlight = {"--fps", "60",        "--approach-ms",
                                               "100",   "--hold-ms", "100"};

struct Tour {
    std::string truthPath;
    // The last frame held at each target, by target index.
    std::map<int, CapturedFrame> held;
    double seconds = 0;
};

// One tour of a sensor's 24 targets, captured once per test program.
const Tour& tourOf(int camId) {
    static std::map<int, Tour> tours;
    auto it = tours.find(camId);
    if (it != tours.end())
        return it->second;
    Tour& tour = tours[camId];
    tour.truthPath = std::filesystem::absolute(fmt::format("truth-{}.yml", camId)).string();
    std::vector<std::string> args = kQuickFlight;
    args.insert(args.end(), {"--truth", tour.truthPath});
    OcusimProcess sim(args);
    if (!sim.started())
        return tour;
    const auto start = std::chrono::steady_clock::now();
    captureFrames(sim.hostPort(), HalvoBase::sensorBit(camId), 40000, [&](CapturedFrame&& f) {
        if (f.truth.tour > 0)
            return false;  // the first tour is done
        if (f.truth.holding == 1)
            tour.held[f.truth.target] = std::move(f);
        return true;
    });
    tour.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return tour;
}

// The engine set up as the tool sets it up for a run, with set 1's record as ocusim serves it.
struct ToolEngine {
    explicit ToolEngine(int camId, const std::string& dir = "") {
        const ocusim::SensorRigs rigs = ocusim::makeSensorRigs();
        record = rigs[camId].factory;
        engine.init(camId, dir, record, 150, 30, 3.96875f, 0.79375f, false);
    }
    HalvoCalibRt engine;
    CalibParam record;
};

double angleDeg(const cv::Matx33d& r) {
    cv::Vec3d rvec;
    cv::Rodrigues(r, rvec);
    return cv::norm(rvec) * 180 / CV_PI;
}

class TourTest : public ::testing::TestWithParam<int> {};

}  // namespace

// The engine's own target poses, flown by the autopilot and held: the engine must find the pair
// on target (the capture tolerances are 4.8 cm and 1 cm) and where ocusim says it flew it.
TEST_P(TourTest, EngineFindsThePosesFlown) {
    const int camId = GetParam();
    const Tour& tour = tourOf(camId);
    ASSERT_EQ(tour.held.size(), 24u) << "targets held in one tour";
    ToolEngine tool(camId);
    double worstPosition = 0, worstFocus = 0, worstFlown = 0, worstRoll = 0;
    for (const auto& [index, frame] : tour.held) {
        SCOPED_TRACE(index);
        const TargetPose& target = tool.engine.poses[index];
        cv::Mat pair = decodePair(frame.picture);
        ASSERT_FALSE(pair.empty());
        FrameResult r;
        tool.engine.processFrame(pair, r, false, false);
        ASSERT_NE(r.state, BoardLost);
        const cv::Vec3d found(r.camX, r.camY, r.camZ);
        const double positionError =
            cv::norm(found - cv::Vec3d(target.camX, target.camY, -target.camZ));
        const double focusError =
            cv::norm(cv::Vec2d(r.fcsX, r.fcsY) - cv::Vec2d(target.fcsX, target.fcsY));
        const double flownError = cv::norm(found - cv::Vec3d(frame.truth.meanPosition));
        const double rollError = std::abs(r.euler[2] - frame.truth.meanEuler[2]);
        worstPosition = std::max(worstPosition, positionError);
        worstFocus = std::max(worstFocus, focusError);
        worstFlown = std::max(worstFlown, flownError);
        worstRoll = std::max(worstRoll, rollError);
        EXPECT_LT(positionError, 1.0);
        EXPECT_LT(focusError, 1.0);
        EXPECT_LT(flownError, 0.5);
        EXPECT_LT(rollError, 0.5);
        // The tool accepts the orientation within 30 degrees of the one it expects.
        EXPECT_LT(std::abs(frame.truth.meanEuler[2] - ocusim::expectedRollDeg(camId)), 30.0);
    }
    std::printf(
        "%s tour (%.1f s): engine against the targets: position %.3f cm, focus %.3f cm; against "
        "the pose flown: position %.3f cm, roll %.3f deg\n",
        HalvoBase::sensorWord(camId), tour.seconds, worstPosition, worstFocus, worstFlown,
        worstRoll);
}

TEST_P(TourTest, OfflineCalibrationRecoversTheTruth) {
    const int camId = GetParam();
    const Tour& tour = tourOf(camId);
    ASSERT_EQ(tour.held.size(), 24u);
    const std::string dir = std::filesystem::absolute(fmt::format("calib-{}", camId)).string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ToolEngine tool(camId, dir);
    for (const auto& [index, frame] : tour.held) {
        FrameResult r;
        tool.engine.processFrame(decodePair(frame.picture), r, false, false);
    }
    ASSERT_EQ(tool.engine.curIdx, 24);
    const std::string result = tool.engine.calibrate();
    ASSERT_FALSE(result.empty());

    cv::FileStorage fs(result, cv::FileStorage::READ), truth(tour.truthPath, cv::FileStorage::READ);
    ASSERT_TRUE(fs.isOpened());
    ASSERT_TRUE(truth.isOpened());
    cv::Mat r, t, rTrue, tTrue;
    fs["R"] >> r;
    fs["t"] >> t;
    truth[HalvoBase::sensorWord(camId)]["R"] >> rTrue;
    truth[HalvoBase::sensorWord(camId)]["t"] >> tTrue;
    const double rotationError = angleDeg(cv::Matx33d(r) * cv::Matx33d(rTrue).t());
    const double baselineError = cv::norm(t - tTrue) / cv::norm(tTrue) * 100;
    const double factoryRotationError =
        angleDeg(cv::Matx33d(tool.record.R) * cv::Matx33d(rTrue).t());
    std::printf(
        "%s from streamed frames: rotation error %.4f deg (set 1 is %.3f deg off), baseline "
        "error %.3f %%, reprojection RMS %.3f px\n",
        HalvoBase::sensorWord(camId), rotationError, factoryRotationError, baselineError,
        static_cast<double>(fs["errReprAll"]));
    EXPECT_LT(rotationError, 0.05);
    EXPECT_LT(baselineError, 0.5);
}

// One of each kind: the front pair (images a quarter turn round, rolled 90 degrees, near and far
// at 1.2 and 1.6 times the filling distance) and the right pair (upright, 1.4 and 1.9 times).
INSTANTIATE_TEST_SUITE_P(Sensors, TourTest, ::testing::Values(0, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(HalvoBase::sensorWord(info.param));
                         });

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

FrameResult analyse(const CapturedFrame& frame, int camId, int markerPx = 150, int gapPx = 30,
                    float markerCm = 3.96875f, float gapCm = 0.79375f) {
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

}  // namespace

// ocuctl saves the pictures as they arrive; they decode to the pair, and the board is in them.
TEST(OcusimStream, OcuctlSavesPicturesOfTheBoard) {
    OcusimProcess sim;
    ASSERT_TRUE(sim.started());
    for (const SavedPictureCase& c : {SavedPictureCase{1, 800, 640}, {8, 1280, 400}}) {
        SCOPED_TRACE(c.sensorBit);
        const std::string dir = fmt::format("saved-{}", c.sensorBit);
        std::filesystem::remove_all(dir);
        const RunResult run =
            runOcuctl(sim.hostPort(), {"stream", std::to_string(c.sensorBit), "3", dir});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "saved 3 frames\n");
        for (int n = 1; n <= 3; ++n) {
            CapturedFrame frame;
            frame.picture = readBytes(fmt::format("{}/frame_{}.png", dir, n));
            const cv::Mat pair = decodePair(frame.picture);
            ASSERT_EQ(pair.cols, c.cols);
            ASSERT_EQ(pair.rows, c.rows);
            EXPECT_NE(analyse(frame, HalvoBase::camIdOfBit(c.sensorBit)).state, BoardLost);
        }
    }
}

// Each frame carries its number in `extra` and a time stamp that grows.
TEST(OcusimStream, FramesAreNumberedAndStampedInOrder) {
    OcusimProcess sim;
    ASSERT_TRUE(sim.started());
    std::vector<CapturedFrame> frames;
    ASSERT_TRUE(captureFrames(sim.hostPort(), 16, 20000, [&](CapturedFrame&& f) {
        frames.push_back(std::move(f));
        return frames.size() < 8;
    }));
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].number, i + 1);
        EXPECT_TRUE(frames[i].hasTruth);
        EXPECT_EQ(frames[i].truth.sensorBit, 16);
        if (i > 0) {
            EXPECT_GT(frames[i].stamp, frames[i - 1].stamp);
        }
    }
}

// Part 2 is the pair's raw pixels: exactly what part 1 decodes to. Parts not asked for are not
// sent (a frame that got them would never count as complete for the tool).
TEST(OcusimStream, RequiredPartsDecideWhatIsSent) {
    OcusimProcess sim;
    ASSERT_TRUE(sim.started());
    const CapturedFrame both = oneFrame(sim, 4, 3);
    ASSERT_FALSE(both.picture.empty());
    const cv::Mat grey = cv::imdecode(both.picture, cv::IMREAD_GRAYSCALE);
    ASSERT_EQ(both.raw.size(), grey.total());
    EXPECT_TRUE(std::equal(both.raw.begin(), both.raw.end(), grey.data));
    EXPECT_FALSE(both.hasTruth);

    const CapturedFrame pictureOnly = oneFrame(sim, 4, 1);
    EXPECT_FALSE(pictureOnly.picture.empty());
    EXPECT_TRUE(pictureOnly.raw.empty());
    EXPECT_FALSE(pictureOnly.hasTruth);
}

// "pose" and "look" put the pair's mean pose where the engine will find it.
TEST(OcusimStream, ControlChannelPutsThePairWhereAsked) {
    OcusimProcess sim;
    ASSERT_TRUE(sim.started());
    ASSERT_EQ(sim.command("pose 3 -2 -45 0 6 -4"), "ok pose, autopilot off");
    CapturedFrame frame = oneFrame(sim, 4);
    EXPECT_EQ(frame.truth.target, -1);
    FrameResult r = analyse(frame, 2);
    ASSERT_NE(r.state, BoardLost);
    EXPECT_NEAR(r.camX, 3, 0.3);
    EXPECT_NEAR(r.camY, -2, 0.3);
    EXPECT_NEAR(r.camZ, -45, 0.3);
    EXPECT_NEAR(r.euler[0], 6, 0.3);
    EXPECT_NEAR(r.euler[1], -4, 0.3);
    EXPECT_NEAR(r.euler[2], 0, 0.3);

    ASSERT_EQ(sim.command("look -4 2 -50 9 -3 20"), "ok look, autopilot off");
    frame = oneFrame(sim, 4);
    r = analyse(frame, 2);
    ASSERT_NE(r.state, BoardLost);
    EXPECT_NEAR(r.camX, -4, 0.3);
    EXPECT_NEAR(r.camY, 2, 0.3);
    EXPECT_NEAR(r.camZ, -50, 0.3);
    EXPECT_NEAR(r.fcsX, 9, 0.3);
    EXPECT_NEAR(r.fcsY, -3, 0.3);

    EXPECT_EQ(sim.command("pose 0 0 0 0 0 0").rfind("error:", 0), 0u);
    EXPECT_EQ(sim.command("look 1 2").rfind("error:", 0), 0u);
}

// "board" changes the board shown: an engine that knows the new sizes finds the pair where it
// is, one that still believes the old ones does not.
TEST(OcusimStream, BoardCommandShowsTheNewBoard) {
    OcusimProcess sim({"--no-autopilot"});
    ASSERT_TRUE(sim.started());
    ASSERT_EQ(sim.command("board 5 1 120 24"), "ok board 5 cm / 1 cm, 120 px / 24 px");
    ASSERT_EQ(sim.command("look 0 0 -45 0 0 0"), "ok look, autopilot off");
    const CapturedFrame frame = oneFrame(sim, 32);
    const FrameResult knows = analyse(frame, 5, 120, 24, 5, 1);
    ASSERT_NE(knows.state, BoardLost);
    EXPECT_NEAR(knows.camZ, -45, 0.3);
    const FrameResult believesOld = analyse(frame, 5);
    EXPECT_GT(std::abs(believesOld.camZ + 45), 5.0);

    EXPECT_EQ(sim.command("board 0 1").rfind("error:", 0), 0u);
    EXPECT_EQ(sim.command("board 5 1 120").rfind("error:", 0), 0u);
}

// With the autopilot off the pair holds still where it was; back on, it flies the targets.
TEST(OcusimStream, AutopilotOffHoldsThePairStill) {
    OcusimProcess sim;
    ASSERT_TRUE(sim.started());
    std::vector<CapturedFrame> still;
    int flying = 0;
    uint64_t offAt = 0;
    ASSERT_TRUE(captureFrames(sim.hostPort(), 2, 20000, [&](CapturedFrame&& f) {
        if (offAt == 0) {
            flying += f.truth.target >= 0 ? 1 : 0;
            if (flying == 3) {
                EXPECT_EQ(sim.command("autopilot off"), "ok autopilot off");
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
TEST(OcusimStream, TelemetryFlowsWhileSubscribed) {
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
