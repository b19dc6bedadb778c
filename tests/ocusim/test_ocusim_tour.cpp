// A tour of the engine's own target poses, flown by ocusim's autopilot and streamed: the engine
// must find the pair where it was flown, and a calibration from the streamed frames must find
// the pair's truth.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "frame_capture.h"
#include "halvocalib.h"
#include "ocusim_process.h"
#include "ocusim_rigs/sensor_rigs.h"
#include "sim_render/rig_pose.h"

using namespace ocusimtest;

namespace {

// A quick flight: the targets are the same, but the pair jumps from one to the next in a frame
// and holds each for two.
const std::vector<std::string> kQuickFlight = {"--fps", "60",        "--approach-ms",
                                               "17",    "--hold-ms", "34"};

// The engine set up as the tool sets it up for a run, with set 1's record as ocusim serves it.
struct ToolEngine {
    explicit ToolEngine(int camId, const std::string& dir = "") {
        record = ocusim::makeSensorRigs()[camId].factory;
        engine.init(camId, dir, record, SelfTestBoard::pixMarkerSide, SelfTestBoard::pixMarkerGap,
                    SelfTestBoard::cmMarkerSide, SelfTestBoard::cmMarkerGap, false);
    }
    HalvoCalibRt engine;
    alignas(8) CalibParam record;
};

struct HeldFrame {
    CapturedFrame frame;
    bool analysed = false;
    FrameResult result{};  // what the engine makes of it, unguided
};

struct Tour {
    std::string truthPath;
    std::string calibDir;
    std::map<int, std::vector<HeldFrame>> held;  // by target index, in stream order
    // The engine that took, as the tool does, the first held frame of each target in which it
    // saw the board; the frames after that one are not analysed.
    std::unique_ptr<ToolEngine> capture;
    double seconds = 0;
};

// One tour of a sensor's 24 targets, captured and analysed once per test program.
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
            tour.held[f.truth.target].push_back({std::move(f)});
        return true;
    });
    tour.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    tour.calibDir = std::filesystem::absolute(fmt::format("calib-{}", camId)).string();
    std::filesystem::remove_all(tour.calibDir);
    std::filesystem::create_directories(tour.calibDir);
    tour.capture = std::make_unique<ToolEngine>(camId, tour.calibDir);
    for (auto& [index, frames] : tour.held) {
        for (HeldFrame& h : frames) {
            tour.capture->engine.processFrame(decodePair(h.frame.picture), h.result, false, false);
            h.analysed = true;
            if (h.result.state != BoardLost)
                break;
        }
    }
    return tour;
}

class TourTest : public ::testing::TestWithParam<int> {};

}  // namespace

// The engine's own target poses, flown by the autopilot and held: the engine must find the pair
// on target (the capture tolerances are 4.8 cm and 1 cm) and where ocusim says it flew it. Its
// detector misses a marker now and then, as with a real camera; the tool then takes the next
// frame, and so does this test.
TEST_P(TourTest, EngineFindsThePosesFlown) {
    const int camId = GetParam();
    const Tour& tour = tourOf(camId);
    ASSERT_EQ(tour.held.size(), 24u) << "targets held in one tour";
    ToolEngine tool(camId);
    double worstPosition = 0, worstFocus = 0, worstFlown = 0, worstRoll = 0;
    size_t analysed = 0, missed = 0;
    for (const auto& [index, frames] : tour.held) {
        SCOPED_TRACE(index);
        const TargetPose& target = tool.engine.poses[index];
        size_t seenHere = 0;
        for (const HeldFrame& h : frames) {
            if (!h.analysed)
                break;
            ++analysed;
            const FrameResult& r = h.result;
            if (r.state == BoardLost) {
                ++missed;
                continue;
            }
            ++seenHere;
            const cv::Vec3d found(r.camX, r.camY, r.camZ);
            const double positionError =
                cv::norm(found - cv::Vec3d(target.camX, target.camY, -target.camZ));
            const double focusError =
                cv::norm(cv::Vec2d(r.fcsX, r.fcsY) - cv::Vec2d(target.fcsX, target.fcsY));
            const double flownError = cv::norm(found - cv::Vec3d(h.frame.truth.meanPosition));
            const double rollError = std::abs(r.euler[2] - h.frame.truth.meanEuler[2]);
            worstPosition = std::max(worstPosition, positionError);
            worstFocus = std::max(worstFocus, focusError);
            worstFlown = std::max(worstFlown, flownError);
            worstRoll = std::max(worstRoll, rollError);
            EXPECT_LT(positionError, 1.0);
            EXPECT_LT(focusError, 1.0);
            EXPECT_LT(flownError, 0.5);
            EXPECT_LT(rollError, 0.5);
            // The tool accepts the orientation within 30 degrees of the one it expects.
            EXPECT_LT(std::abs(h.frame.truth.meanEuler[2] - ocusim::expectedRollDeg(camId)), 30.0);
        }
        EXPECT_EQ(seenHere, 1u) << "of " << frames.size() << " frames held";
    }
    EXPECT_LE(missed, 3u);  // measured: 1 in 96 held frames at most
    std::printf(
        "%s tour (%.1f s): board missed in %zu of %zu frames analysed; engine against the "
        "targets: position %.3f cm, focus %.3f cm; against the pose flown: position %.3f cm, "
        "roll %.3f deg\n",
        HalvoBase::sensorWord(camId), tour.seconds, missed, analysed, worstPosition, worstFocus,
        worstFlown, worstRoll);
}

// As the tool captures: the first held frame of each target in which the board is seen, then
// the stereo calibration with the stored intrinsics. The offline goals: rotation within 0.05
// degrees of the truth, baseline within 0.5 %.
TEST_P(TourTest, OfflineCalibrationRecoversTheTruth) {
    const int camId = GetParam();
    const Tour& tour = tourOf(camId);
    ASSERT_EQ(tour.held.size(), 24u);
    ASSERT_TRUE(tour.capture);
    HalvoCalibRt& engine = tour.capture->engine;
    ASSERT_EQ(engine.curIdx, 24);
    const std::string result = engine.calibrate();
    ASSERT_FALSE(result.empty());

    cv::FileStorage fs(result, cv::FileStorage::READ), truth(tour.truthPath, cv::FileStorage::READ);
    ASSERT_TRUE(fs.isOpened());
    ASSERT_TRUE(truth.isOpened());
    cv::Mat r, t, rTrue, tTrue;
    fs["R"] >> r;
    fs["t"] >> t;
    truth[HalvoBase::sensorWord(camId)]["R"] >> rTrue;
    truth[HalvoBase::sensorWord(camId)]["t"] >> tTrue;
    const double rotationError = sim::rotationAngleDeg(cv::Matx33d(r) * cv::Matx33d(rTrue).t());
    const double baselineError = cv::norm(t - tTrue) / cv::norm(tTrue) * 100;
    const double factoryRotationError = sim::rotationAngleDeg(
        sim::extrinsicsOfRecord(tour.capture->record).R_cam2_cam1 * cv::Matx33d(rTrue).t());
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
