// The capture rule on rendered pairs: guided holding and capturing through all 24 target poses,
// and unguided acceptance.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <filesystem>

#include "enginetest.h"

namespace fs = std::filesystem;
using namespace enginetest;

namespace {

// Feeds rendered stereo pairs to the engine's frame processing and checks the reported state, the
// hold count, the number of kept pairs and the saved files. Suite setup shoots one picture per
// target view and one per entry of the miss table into two static vectors, which the tests index
// in the same order as their sources. Each test has its own engine and scratch folder and passes
// clones, so the shared pictures stay as rendered. The derived fixture differs just in switching
// image saving on.
struct Miss {
    GuideState state;
    cv::Vec3d position;  // relative to the target's
    cv::Vec2d focus;     // relative to the target's
};

// Frames of target pose 0 that fail exactly one test each.
const Miss kMisses[] = {
    {TooNear, {0, 0, 8}, {0, 0}}, {TooFar, {0, 0, -8}, {0, 0}},  {TooHigh, {0, -7, 0}, {0, 0}},
    {TooLow, {0, 7, 0}, {0, 0}},  {TooLeft, {-7, 0, 0}, {0, 0}}, {TooRight, {7, 0, 0}, {0, 0}},
    {NotHit, {0, 0, 0}, {2, 0}},
};

}  // namespace

class Guidance : public ::testing::Test {
  protected:
    // The pairs of every target pose and of the misses, rendered once for the program.
    static void SetUpTestSuite() {
        ScratchDir scratch("rendering");
        const Rig rig = frontRig();
        HalvoCalibRt engine;
        initOnTestBoard(engine, scratch.path(), rig.record);
        PairCamera camera(engine, rig);
        // The vectors are static because gtest runs this before any fixture object exists.
        // GuidanceSaving inherits the function and is a suite of its own, so it runs again there
        // and assigns new vectors after the earlier ones were deleted.
        targets = new std::vector<cv::Mat>;
        // The seed runs on through both loops, so no two pictures share one and each program run
        // passes the same sequence.
        uint64_t seed = 1;
        for (const sim::CameraPose& view : targetViews(engine, rig))
            targets->push_back(camera.shoot(view, seed++));
        misses = new std::vector<cv::Mat>;
        const TargetPose& p = engine.poses[0];
        for (const Miss& m : kMisses) {
            // The sign of camZ is flipped before the offset is added: with camZ = 40, the TooNear
            // entry gives -40 + 8 = -32 and TooFar gives -48.
            const cv::Vec3d position = cv::Vec3d(p.camX, p.camY, -p.camZ) + m.position;
            const cv::Vec2d focus = cv::Vec2d(p.fcsX, p.fcsY) + m.focus;
            misses->push_back(camera.shoot(pairPose(rig, position, focus), seed++));
        }
    }
    static void TearDownTestSuite() {
        delete targets;
        delete misses;
    }

    explicit Guidance(bool saveImages = false) {
        initOnTestBoard(engine, dir.path(), frontRig().record, saveImages);
    }

    // One guided call on a copy of `pair`; returns the state, checks the returned count.
    int guided(const cv::Mat& pair) {
        FrameResult r;
        // The last flag selects guided capture; UnguidedKeepsEveryUsablePair passes false there.
        const int kept = engine.processFrame(pair.clone(), r, false, true);
        EXPECT_EQ(kept, engine.curIdx);
        return r.state;
    }

    static std::vector<cv::Mat>* targets;
    static std::vector<cv::Mat>* misses;
    // Declared before the engine, so it is constructed first and destroyed last, and its path is
    // ready when the constructor body uses it.
    ScratchDir dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    HalvoCalibRt engine;
};
std::vector<cv::Mat>* Guidance::targets = nullptr;
std::vector<cv::Mat>* Guidance::misses = nullptr;

TEST_F(Guidance, ThirdFrameInToleranceCaptures) {
    const cv::Mat& pair = (*targets)[0];
    EXPECT_EQ(guided(pair), HoldOn);
    EXPECT_EQ(engine.holdCount, 1);
    EXPECT_EQ(guided(pair), HoldOn);
    EXPECT_EQ(engine.holdCount, 2);
    // Holding stores no corners; they appear with the capturing frame.
    EXPECT_TRUE(engine.imagePoints1.empty());
    EXPECT_EQ(guided(pair), NiceDone);
    EXPECT_EQ(engine.holdCount, 0);
    EXPECT_EQ(engine.curIdx, 1);
    ASSERT_EQ(engine.imagePoints1.size(), 1u);
    EXPECT_EQ(engine.imagePoints2.size(), 1u);
    EXPECT_EQ(engine.objectPoints[0].size(), engine.imagePoints1[0].size());
    EXPECT_EQ(engine.objectPoints[0].size(), engine.imagePoints2[0].size());
    EXPECT_EQ(guided(pair), NotHit);  // the next target looks elsewhere
}

TEST_F(Guidance, EachMissNamesItsDirection) {
    ASSERT_EQ(misses->size(), std::size(kMisses));
    // One engine takes all the misses. None of them captures, so each picture is still judged
    // against target pose 0, around which it was shot.
    for (size_t i = 0; i < misses->size(); ++i)
        EXPECT_EQ(guided((*misses)[i]), kMisses[i].state) << i;
    EXPECT_EQ(engine.holdCount, 0);
    EXPECT_EQ(engine.curIdx, 0);
}

TEST_F(Guidance, MissBetweenKeepsTheCount) {
    for (size_t i = 0; i < misses->size(); ++i) {
        // A new engine for each miss, since the capture at the end of the sequence moves the
        // engine on to the next target.
        HalvoCalibRt e;
        initOnTestBoard(e, dir.path(), frontRig().record);
        std::vector<int> states;
        for (const cv::Mat* pair :
             {&(*targets)[0], &(*targets)[0], &(*misses)[i], &(*targets)[0]}) {
            FrameResult r;
            e.processFrame(pair->clone(), r, false, true);
            states.push_back(r.state);
        }
        // The hold count goes 1, 2, stays 2 over the miss, and the next good frame is the third.
        EXPECT_EQ(states, (std::vector<int>{HoldOn, HoldOn, kMisses[i].state, NiceDone})) << i;
        EXPECT_EQ(e.curIdx, 1);
    }
    // A lost board between does not clear it either.
    EXPECT_EQ(guided((*targets)[0]), HoldOn);
    EXPECT_EQ(guided(testPair(640, 400)), BoardLost);
    EXPECT_EQ(engine.holdCount, 1);
    EXPECT_EQ(guided((*targets)[0]), HoldOn);
    EXPECT_EQ(guided((*targets)[0]), NiceDone);
}

class GuidanceSaving : public Guidance {
  protected:
    GuidanceSaving() : Guidance(true) {}
};

TEST_F(GuidanceSaving, TwentyFourthCaptureEntersNext) {
    for (int k = 0; k < 24; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(guided((*targets)[k]), HoldOn);
        EXPECT_EQ(guided((*targets)[k]), HoldOn);
        EXPECT_EQ(guided((*targets)[k]), k == 23 ? EnterNext : NiceDone);
        EXPECT_EQ(engine.curIdx, k + 1);
    }
    EXPECT_EQ(engine.imagePoints1.size(), 24u);
    // Pairs are saved numbered from 1, exactly as given.
    std::vector<std::string> saved;
    // Number order matters here: sorted as text, the last name would be the one ending in 9.png,
    // not 24.png.
    for (const std::string& path : listPaths(dir.path(), "halvobase_robotvision_src_*", 0, false))
        saved.push_back(fs::path(path).filename().string());
    ASSERT_EQ(saved.size(), 24u);
    EXPECT_EQ(saved.front(), "halvobase_robotvision_src_1.png");
    EXPECT_EQ(saved.back(), "halvobase_robotvision_src_24.png");
    const cv::Mat first = cv::imread(dir.path() + "/halvobase_robotvision_src_1.png");
    // A largest difference of 0 means every pixel survived, which the lossless PNG format allows.
    EXPECT_EQ(cv::norm(first, (*targets)[0], cv::NORM_INF), 0);
    const cv::Mat last = cv::imread(dir.path() + "/halvobase_robotvision_src_24.png");
    EXPECT_EQ(cv::norm(last, (*targets)[23], cv::NORM_INF), 0);

    // Past the last target nothing changes.
    EXPECT_EQ(guided((*targets)[23]), EnterNext);
    EXPECT_EQ(engine.curIdx, 24);
    EXPECT_EQ(engine.imagePoints1.size(), 24u);
}

TEST_F(GuidanceSaving, UnguidedKeepsEveryUsablePair) {
    for (int n = 1; n <= 30; ++n) {
        FrameResult r;
        // The index wraps, so n = 25 passes target 0 again; a repeated pose is accepted and
        // counted like a new one.
        EXPECT_EQ(engine.processFrame((*targets)[(n - 1) % 24].clone(), r, false, false), n);
        // EnterNext marks the 24th pair alone; pairs 25 to 30 report NiceDone again.
        EXPECT_EQ(r.state, n == 24 ? EnterNext : NiceDone) << n;
    }
    EXPECT_EQ(engine.holdCount, 0);
    EXPECT_EQ(engine.objectPoints.size(), 30u);
    // Saving is switched on in this fixture, yet unguided pairs leave no files.
    EXPECT_TRUE(listPaths(dir.path(), "halvobase_robotvision_src_*", 0, false).empty());
}
