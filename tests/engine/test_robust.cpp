// The checks of each view before it is kept and the robust solve: a misread or wrong marker is
// dropped and named, a smeared view is not kept, corners and views that disagree with the rest
// are removed and counted, and a scale error is never explained away.
#include <gtest/gtest.h>

#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "calibsteps.h"
#include "conditionsets.h"
#include "enginetest.h"
#include "halvoverdict/enginequality.h"
#include "robustsolve.h"
#include "sharpness.h"
#include "sim_render/scene_conditions.h"
#include "viewcheck.h"

namespace fs = std::filesystem;
using namespace enginetest;

namespace {

using Corners = std::vector<std::vector<cv::Point2f>>;

struct Detected {
    Corners corners;
    std::vector<int> ids;
};

Detected detect(const HalvoCalibRt& engine, const cv::Mat& pair, int camera) {
    const int w = engine.calibParam.srcCols;
    cv::Mat grey;
    cv::cvtColor(pair(cv::Rect((camera - 1) * w, 0, w, pair.rows)), grey, cv::COLOR_BGR2GRAY);
    Detected d;
    cv::aruco::detectMarkers(grey, engine.dictionary, d.corners, d.ids, engine.detectorParams);
    return d;
}

cv::Mat greyView(const HalvoCalibRt& engine, const cv::Mat& pair, int camera) {
    const int w = engine.calibParam.srcCols;
    cv::Mat grey;
    cv::cvtColor(pair(cv::Rect((camera - 1) * w, 0, w, pair.rows)), grey, cv::COLOR_BGR2GRAY);
    return grey;
}

}  // namespace

class RobustCapture : public ::testing::Test {
  protected:
    RobustCapture() : rig(frontRig()) {
        initOnTestBoard(engine, dir.path(), rig.record);
        camera = std::make_unique<PairCamera>(engine, rig, 2);
        in = intrinsicsOf(rig.record);
    }
    sim::CameraPose frontal() const { return pairPose(rig, {0, 0, -engine.poses[0].camZ}, {3, 1}); }

    ScratchDir dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    Rig rig;
    HalvoCalibRt engine;
    std::unique_ptr<PairCamera> camera;
    StereoIntrinsics in;
};

TEST_F(RobustCapture, ViewCheckKeepsSoundMarkersAndDropsTheMisreadOne) {
    Detected clean = detect(engine, camera->shoot(frontal()), 1);
    const size_t found = clean.ids.size();
    ASSERT_GE(found, 30u);
    const ViewCheck sound =
        keepMarkersOnTheBoard(clean.corners, clean.ids, *engine.board, in.K1, in.D1);
    EXPECT_TRUE(sound.fitted);
    EXPECT_TRUE(sound.dropped.empty()) << describeDropped(sound.dropped);
    EXPECT_EQ(clean.ids.size(), found);
    EXPECT_LT(sound.worstKept_px, kMarkerFitBound_px);

    camera->showBoard(sim::boardWithMisreadMarker(
        engine.boardImage, engine.markersX, engine.pixMarkerSide, engine.pixMarkerGap, 12, 27));
    Detected misread = detect(engine, camera->shoot(frontal()), 1);
    ASSERT_EQ(std::count(misread.ids.begin(), misread.ids.end(), 12), 2);
    const ViewCheck check =
        keepMarkersOnTheBoard(misread.corners, misread.ids, *engine.board, in.K1, in.D1);
    ASSERT_EQ(check.dropped.size(), 1u) << describeDropped(check.dropped);
    EXPECT_EQ(check.dropped[0].id, 12);
    EXPECT_GT(check.dropped[0].offBy_px, 50);  // a marker pitch away
    EXPECT_EQ(std::count(misread.ids.begin(), misread.ids.end(), 12), 1);
    EXPECT_EQ(misread.ids.size(), misread.corners.size());
    EXPECT_NE(describeDropped(check.dropped).find("id 12 ("), std::string::npos);
}

// One marker's corner moved by hand: kept within the bound, dropped beyond it; and too few
// markers to judge leave everything as it is.
TEST_F(RobustCapture, ViewCheckBoundAndTooFewMarkers) {
    const Detected base = detect(engine, camera->shoot(frontal()), 1);
    ASSERT_GE(base.ids.size(), 30u);
    struct Case {
        double shift_px;
        bool dropped;
    };
    for (const Case c : {Case{1.0, false}, Case{kMarkerFitBound_px + 3, true}, Case{40, true}}) {
        SCOPED_TRACE(c.shift_px);
        Detected d = base;
        d.corners[5][2] += cv::Point2f(static_cast<float>(c.shift_px), 0);
        const int id = d.ids[5];
        const ViewCheck check =
            keepMarkersOnTheBoard(d.corners, d.ids, *engine.board, in.K1, in.D1);
        EXPECT_EQ(check.dropped.size(), c.dropped ? 1u : 0u);
        EXPECT_EQ(std::count(d.ids.begin(), d.ids.end(), id), c.dropped ? 0 : 1);
    }
    Detected few = base;
    few.corners.resize(3);
    few.ids.resize(3);
    few.corners[1][0] += cv::Point2f(30, 0);
    const ViewCheck check =
        keepMarkersOnTheBoard(few.corners, few.ids, *engine.board, in.K1, in.D1);
    EXPECT_FALSE(check.fitted);
    EXPECT_TRUE(check.dropped.empty());
    EXPECT_EQ(few.ids.size(), 3u);
}

TEST_F(RobustCapture, KeptViewLeavesTheMisreadMarkerOutAndNamesIt) {
    camera->showBoard(sim::boardWithMisreadMarker(
        engine.boardImage, engine.markersX, engine.pixMarkerSide, engine.pixMarkerGap, 12, 27));
    const cv::Mat pair = camera->shoot(frontal());
    HalvoCalibRt plain;
    initOnTestBoard(plain, dir.path(), rig.record);
    plain.robustCalibration = false;
    FrameResult r;
    ASSERT_EQ(engine.processFrame(pair.clone(), r, false, false), 1);
    ASSERT_EQ(plain.processFrame(pair.clone(), r, false, false), 1);
    // Without the check the misread marker goes in twice over (each camera's copy matched with
    // both of the other's); with it, once, at its own place.
    EXPECT_LT(engine.imagePoints1[0].size(), plain.imagePoints1[0].size());
    ASSERT_EQ(engine.markersRemoved.size(), 2u);  // one in each camera
    for (const MarkerRemoval& m : engine.markersRemoved) {
        EXPECT_EQ(m.pose, 0);
        EXPECT_EQ(m.id, 12);
        EXPECT_GT(m.offByPx, 50);
    }
    EXPECT_EQ(engine.markersRemoved[0].camera + engine.markersRemoved[1].camera, 3);
    EXPECT_TRUE(engine.lastRefusal.empty());
    EXPECT_TRUE(plain.markersRemoved.empty());
}

TEST_F(RobustCapture, SharpnessTellsASmearFromASoftLens) {
    struct Case {
        const char* name;
        double defocus, motion, noise;
        bool smeared;
    };
    const Case cases[] = {
        {"sharp", 0.5, 0, 1.5, false},        {"blur 1.2, noise 6", 1.2, 0, 6, false},
        {"shaken 3 px", 0.5, 3, 1.5, false},  {"shaken 9 px", 0.5, 9, 1.5, true},
        {"shaken 13 px", 0.5, 13, 1.5, true}, {"defocus 3", 3.0, 0, 1.5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::StereoRenderer renderer;
        renderer.setBoard(engine.boardImage, engine.cmMarkerSide / engine.pixMarkerSide);
        renderer.setRig(rig.record, rig.truth);
        renderer.setQuality({2, true});
        sim::SensorModel sensor;
        sensor.defocusSigma_px = c.defocus;
        sensor.motionBlur_px = c.motion;
        sensor.motionAngle_deg = 30;
        sensor.noiseSigma_dn = c.noise;
        sensor.noiseSeed = 5;
        cv::Mat grey, pair;
        ASSERT_TRUE(renderer.render(frontal(), sensor, grey));
        cv::cvtColor(grey, pair, cv::COLOR_GRAY2BGR);
        Detected d = detect(engine, pair, 1);
        if (d.ids.size() < 4) {
            EXPECT_TRUE(c.smeared);  // smeared beyond reading is not kept either
            continue;
        }
        const Sharpness s = measureSharpness(greyView(engine, pair, 1), d.corners, 0.2, 1.0 / 7);
        EXPECT_EQ(s.markers, static_cast<int>(d.ids.size()));
        EXPECT_EQ(s.edgeWidthPx > kMaxEdgeWidth_px, c.smeared) << s.edgeWidthPx;

        HalvoCalibRt e;
        initOnTestBoard(e, dir.path(), rig.record);
        FrameResult r;
        const int kept = e.processFrame(pair, r, false, false);
        EXPECT_EQ(kept, c.smeared ? 0 : 1) << e.lastRefusal;
        // A smear the board is still found in is named; one it is lost in is simply not kept.
        if (c.smeared && !e.lastRefusal.empty()) {
            EXPECT_NE(e.lastRefusal.find("smeared"), std::string::npos) << e.lastRefusal;
        }
        if (!c.smeared) {
            EXPECT_TRUE(e.lastRefusal.empty()) << e.lastRefusal;
        }
    }
}

// Guided, a smeared frame at the target keeps the operator holding on; the next sharp one is
// kept.
TEST_F(RobustCapture, GuidedCaptureHoldsOnUntilASharpFrame) {
    const TargetPose& p = engine.poses[0];
    const sim::CameraPose cam1 = pairPose(rig, {p.camX, p.camY, -p.camZ}, {p.fcsX, p.fcsY});
    sim::StereoRenderer renderer;
    renderer.setBoard(engine.boardImage, engine.cmMarkerSide / engine.pixMarkerSide);
    renderer.setRig(rig.record, rig.truth);
    renderer.setQuality({2, true});
    const auto frame = [&](double motion) {
        sim::SensorModel sensor;
        sensor.defocusSigma_px = 0.6;
        sensor.motionBlur_px = motion;
        sensor.motionAngle_deg = 10;
        sensor.noiseSigma_dn = 1.5;
        cv::Mat grey, pair;
        renderer.render(cam1, sensor, grey);
        cv::cvtColor(grey, pair, cv::COLOR_GRAY2BGR);
        return pair;
    };
    FrameResult r;
    // Smeared yet readable: in place, held, but never kept.
    for (int i = 0; i < engine.holdFrames + 3; ++i) {
        EXPECT_EQ(engine.processFrame(frame(7), r, false, true), 0);
        EXPECT_EQ(r.state, HoldOn) << i;
    }
    EXPECT_NE(engine.lastRefusal.find("smeared"), std::string::npos) << engine.lastRefusal;
    // The hold has been served: the first sharp frame is kept.
    EXPECT_EQ(engine.processFrame(frame(0), r, false, true), 1);
    EXPECT_EQ(r.state, NiceDone);
    EXPECT_EQ(engine.viewPoses, std::vector<int>{0});
}

// Guided, the poses a solve removed are asked for again in pose order, each once: the count is
// the pose asked for, its picture replaces the first one, and EnterNext follows the last.
TEST_F(RobustCapture, RemovedPosesAreAskedForAgainOnce) {
    HalvoCalibRt e;
    initOnTestBoard(e, dir.path(), rig.record, /*saveImages=*/true);
    addProjectedViews(e, rig, targetViews(e, rig), 24, 0.15);
    for (int i = 0; i < 24; ++i)
        e.viewPoses.push_back(i);
    for (const int view : {14, 6}) {  // camera 2 of poses 7 and 15 off: views that disagree
        for (cv::Point2f& p : e.imagePoints2[view])
            p += cv::Point2f(5, 0);
    }
    ASSERT_FALSE(e.calibrate().empty());
    ASSERT_EQ(e.robustOutcome.views.size(), 2u);
    EXPECT_EQ(e.robustOutcome.views[0].pose, 6);  // in pose order
    EXPECT_EQ(e.robustOutcome.views[1].pose, 14);
    EXPECT_EQ(e.objectPoints.size(), 22u);

    ASSERT_TRUE(e.askAgainForRemovedViews());
    EXPECT_EQ(e.posesAskedAgain(), (std::vector<int>{6, 14}));
    EXPECT_EQ(e.recaptureTarget(), 6);
    EXPECT_EQ(e.curIdx, 6);
    sim::StereoRenderer renderer;
    renderer.setBoard(e.boardImage, e.cmMarkerSide / e.pixMarkerSide);
    renderer.setRig(rig.record, rig.truth);
    renderer.setQuality({2, true});
    const auto shoot = [&](int pose) {
        const TargetPose& p = e.poses[static_cast<size_t>(pose)];
        sim::SensorModel sensor;
        sensor.defocusSigma_px = 0.6;
        sensor.noiseSigma_dn = 1.5;
        cv::Mat grey, pair;
        renderer.render(pairPose(rig, {p.camX, p.camY, -p.camZ}, {p.fcsX, p.fcsY}), sensor, grey);
        cv::cvtColor(grey, pair, cv::COLOR_GRAY2BGR);
        return pair;
    };
    FrameResult r;
    // Pose 8 in view is no target now: nothing is kept.
    for (int i = 0; i < e.holdFrames + 2; ++i)
        EXPECT_EQ(e.processFrame(shoot(7), r, false, true), 6);
    EXPECT_EQ(e.objectPoints.size(), 22u);
    int index = 6;
    for (int i = 0; i < e.holdFrames + 1; ++i)
        index = e.processFrame(shoot(6), r, false, true);
    EXPECT_EQ(index, 14);
    EXPECT_EQ(r.state, NiceDone);
    for (int i = 0; i < e.holdFrames + 1; ++i)
        index = e.processFrame(shoot(14), r, false, true);
    EXPECT_EQ(index, 24);
    EXPECT_EQ(r.state, EnterNext);
    EXPECT_EQ(e.recapturedPoses, (std::vector<int>{6, 14}));
    EXPECT_EQ(e.viewPoses.size(), 24u);
    EXPECT_EQ(e.viewPoses[22], 6);
    EXPECT_EQ(e.viewPoses[23], 14);
    EXPECT_TRUE(fs::exists(dir.path() + "/halvobase_robotvision_src_7.png"));
    EXPECT_TRUE(fs::exists(dir.path() + "/halvobase_robotvision_src_15.png"));

    // Solved with the poses captured again; nothing is asked for twice.
    ASSERT_FALSE(e.calibrate().empty());
    EXPECT_TRUE(e.robustOutcome.views.empty());
    EXPECT_EQ(e.objectPoints.size(), 24u);
    EXPECT_FALSE(e.askAgainForRemovedViews());
    ocuquality::ReportContext context;
    addRemovals(e, context);
    ASSERT_EQ(context.removalWords.size(), 2u);
    EXPECT_EQ(context.removalWords[0].rfind("Pose 7 was shaken or moved while captured (", 0), 0u);
    EXPECT_NE(context.removalWords[1].find("; it was captured again."), std::string::npos);
}

// The operator reads the count of corners left out as a sentence, one corner included.
TEST(RobustWords, CornersLeftOutAreCountedInWords) {
    const struct {
        int corners;
        const char* words;
    } cases[] = {
        {1, "1 corner stood far from where the others put it and was left out."},
        {3, "3 corners stood far from where the others put them and were left out."},
    };
    for (const auto& c : cases) {
        HalvoCalibRt e;
        for (int i = 0; i < c.corners; ++i)
            e.robustOutcome.corners.push_back({2, i, 3.5});
        ocuquality::ReportContext context;
        addRemovals(e, context);
        EXPECT_EQ(context.removalWords, std::vector<std::string>{c.words}) << c.corners;
    }
}

class RobustSolve : public ::testing::Test {
  protected:
    RobustSolve() : rig(frontRig()) {
        initOnTestBoard(engine, dir.path(), rig.record);
        views = targetViews(engine, rig);
        addProjectedViews(engine, rig, views, 24, 0.15);
        for (int i = 0; i < 24; ++i)
            engine.viewPoses.push_back(i);
        in = intrinsicsOf(rig.record);
    }
    StereoExtrinsics solve(RobustSolveOutcome& outcome) {
        return solveRobustly(in, engine.objectPoints, engine.imagePoints1, engine.imagePoints2,
                             engine.viewPoses, outcome);
    }
    double baselineErrorPercent(const StereoExtrinsics& ex) const {
        const cv::Vec3d t(ex.T), truth = rig.truth.t_cam2_cam1_cm;
        return cv::norm(t - truth) / cv::norm(truth) * 100;
    }

    ScratchDir dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    Rig rig;
    HalvoCalibRt engine;
    std::vector<sim::CameraPose> views;
    StereoIntrinsics in;
};

TEST_F(RobustSolve, SoundViewsLoseNothing) {
    const size_t corners = engine.objectPoints[7].size();
    RobustSolveOutcome o;
    const StereoExtrinsics ex = solve(o);
    EXPECT_EQ(o.solves, 1);
    EXPECT_TRUE(o.corners.empty());
    EXPECT_TRUE(o.views.empty());
    EXPECT_EQ(o.removedSharePercent(), 0);
    EXPECT_EQ(engine.objectPoints.size(), 24u);
    EXPECT_EQ(engine.objectPoints[7].size(), corners);
    EXPECT_LT(baselineErrorPercent(ex), 0.1);
}

TEST_F(RobustSolve, DisagreeingCornersAndViewsAreRemovedAndNamed) {
    // Camera 2 of pose 6 sees its board 5 px off (its exposure later than camera 1's, say): a
    // view that fits itself but not the pair. Four single corners of poses 3 and 11 are 9 px off.
    for (cv::Point2f& p : engine.imagePoints2[5])
        p += cv::Point2f(5, 0);
    const std::pair<int, int> bad[] = {{2, 0}, {2, 9}, {10, 4}, {10, 21}};
    for (const auto& [view, corner] : bad)
        engine.imagePoints1[view][corner] += cv::Point2f(0, 9);
    const size_t corners2 = engine.objectPoints[2].size();
    const int before = [&] {
        int n = 0;
        for (const auto& v : engine.objectPoints)
            n += static_cast<int>(v.size());
        return n;
    }();

    RobustSolveOutcome o;
    const StereoExtrinsics ex = solve(o);
    ASSERT_EQ(o.views.size(), 1u);
    EXPECT_EQ(o.views[0].pose, 5);
    EXPECT_EQ(o.views[0].reason, ViewRemovalReason::Outlier);
    EXPECT_GT(o.views[0].figure, 2.0);
    EXPECT_NE(o.views[0].words.find("RMS"), std::string::npos);
    ASSERT_EQ(o.corners.size(), 4u);
    std::vector<std::pair<int, int>> removed;
    for (const CornerRemoval& c : o.corners) {
        removed.push_back({c.pose, c.corner});
        EXPECT_GT(c.residualPx, kCornerFloorPx);
    }
    std::sort(removed.begin(), removed.end());
    EXPECT_TRUE(std::equal(removed.begin(), removed.end(), std::begin(bad)));
    EXPECT_EQ(engine.objectPoints.size(), 23u);
    EXPECT_EQ(engine.viewPoses.size(), 23u);
    EXPECT_EQ(std::count(engine.viewPoses.begin(), engine.viewPoses.end(), 5), 0);
    EXPECT_EQ(engine.objectPoints[2].size(), corners2 - 2);
    EXPECT_EQ(engine.imagePoints1[2].size(), engine.imagePoints2[2].size());
    EXPECT_EQ(o.cornersBefore, before);
    int kept = 0;
    for (const auto& v : engine.objectPoints)
        kept += static_cast<int>(v.size());
    EXPECT_EQ(o.cornersKept, kept);
    EXPECT_EQ(o.removedCorners, before - kept);  // the view's corners among them
    // The share is of the solved views' corners: the four, not the removed view's.
    EXPECT_NEAR(o.removedSharePercent(), 100.0 * 4 / (kept + 4), 1e-9);
    EXPECT_LT(baselineErrorPercent(ex), 0.1);
}

// A board believed 26 % smaller shrinks every corner's position alike: the solve explains it
// with a shorter baseline, and nothing stands out to remove.
TEST_F(RobustSolve, AScaleErrorIsNotExplainedAway) {
    for (auto& view : engine.objectPoints) {
        for (cv::Point3f& p : view)
            p *= 0.74f;
    }
    RobustSolveOutcome o;
    const StereoExtrinsics ex = solve(o);
    EXPECT_TRUE(o.views.empty());
    EXPECT_TRUE(o.corners.empty());
    EXPECT_NEAR(cv::norm(cv::Vec3d(ex.T)) / cv::norm(rig.truth.t_cam2_cam1_cm), 0.74, 0.01);
}

TEST_F(RobustSolve, TooFewViewsLeftRefuseTheCalibration) {
    // Of 16 views captured, some whose camera 1 corners are scattered by pixels: hardly a corner
    // of them is left, so each goes whole. Twelve left still calibrate, eleven do not.
    for (const int spoiled : {4, 5}) {
        HalvoCalibRt e;
        initOnTestBoard(e, dir.path(), rig.record);
        addProjectedViews(e, rig, views, 16, 0.15);
        cv::RNG rng(3);
        for (int view = 0; view < spoiled; ++view) {
            for (cv::Point2f& p : e.imagePoints1[3 * view])
                p += cv::Point2f(static_cast<float>(rng.gaussian(8)),
                                 static_cast<float>(rng.gaussian(8)));
        }
        const bool solved = !e.calibrate().empty();
        EXPECT_EQ(solved, spoiled == 4) << spoiled;
        EXPECT_EQ(e.objectPoints.size(), static_cast<size_t>(16 - spoiled));
        const std::string log = readText(logFileOf(e.logger));
        EXPECT_EQ(countOf(log, "corners stand beyond"), static_cast<size_t>(spoiled));
        EXPECT_EQ(countOf(log, "11 views remain after the removals, fewer than 12"),
                  spoiled == 5 ? 1u : 0u);
    }
}

// The offline driver on rendered sets: the misread set is refused without the checks and passes
// with them, the shaken set skips its smeared pair and says so.
TEST(RobustOffline, DriverSkipsWhatTheChecksRefuse) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    ScratchDir dir("robust_offline");
    const Rig rig = frontRig();
    for (const LineCondition c : {LineCondition::Misread, LineCondition::Shaken2}) {
        const std::string source = dir.path() + "/" + (c == LineCondition::Misread ? "m" : "s");
        ASSERT_TRUE(renderConditionSet(source, rig, c));
        for (const bool robust : {false, true}) {
            const std::string folder = source + (robust ? "_on" : "_off");
            fs::copy(source, folder);
            setenv("OCU_ROBUST_CALIBRATION", robust ? "on" : "off", 1);
            const int result = testOffOnTestBoard(folder, 1);
            unsetenv("OCU_ROBUST_CALIBRATION");
            std::string log;
            for (const std::string& name : filesIn(dir.path() + "/HalvoCalibRtLOG"))
                log += readText(dir.path() + "/HalvoCalibRtLOG/" + name);
            const std::string json = readText(folder + "/report.json");
            if (c == LineCondition::Misread) {
                EXPECT_EQ(result, robust ? 0 : -1) << robust;
                // Both cameras' copies of the misread marker, named in the report and on its page.
                EXPECT_EQ(countOf(json, "\"pose\": 10, \"camera\""), robust ? 2u : 0u) << json;
                EXPECT_EQ(countOf(json, "Marker 12 of pose 10"), robust ? 2u : 0u);
                if (robust) {
                    const std::string page = readText(folder + "/report.html");
                    EXPECT_EQ(countOf(page, "Left out of the run"), 1u);
                    EXPECT_EQ(countOf(page, "Marker 12 of pose 10 (camera 2)"), 1u);
                }
            } else if (robust) {
                EXPECT_EQ(countOf(json,
                                  "halvobase_robotvision_src_7.png was shaken or out of focus; "
                                  "the run went on without it."),
                          1u)
                    << json;
                EXPECT_EQ(result, 0);
                EXPECT_GE(countOf(log, "halvobase_robotvision_src_7.png: smeared"), 1u) << log;
            }
        }
    }
}
