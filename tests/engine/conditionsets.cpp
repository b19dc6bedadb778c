/*
 * Renders a rig's target views under one condition and leaves them in a folder as numbered PNG
 * pairs beside the rig's record. An engine initialised on that folder supplies the poses and the
 * board picture. For each view the clean sensor and scene settings are altered by the condition's
 * parts, then the pair is rendered, turned to BGR and written. The first failed step ends the run
 * with false, and the files written before it stay.
 */
#include "conditionsets.h"

#include <fmt/format.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "sim_render/scene_conditions.h"

namespace enginetest {

// The entries follow the order of the enum, so an entry's index equals its condition's value.
const ConditionInfo kLineConditions[8] = {
    {LineCondition::Clean, "clean", "clean"},
    {LineCondition::Noise6, "noise6", "noise 6"},
    {LineCondition::Blur12, "blur1.2", "blur 1.2"},
    {LineCondition::UnevenGlare, "light", "uneven light with glare"},
    {LineCondition::Hand6, "hand", "a hand over the board in 6 views"},
    {LineCondition::Shaken2, "shaken", "two shaken views"},
    {LineCondition::Misread, "misread", "a misread marker"},
    {LineCondition::All, "all", "all at once"},
};

namespace {

// All contains every part, so its effects add up: views 6 and 14 then carry both the hand and the
// motion blur.
bool has(LineCondition c, LineCondition part) {
    return c == part || c == LineCondition::All;
}

}  // namespace

bool renderConditionSet(const std::string& folder, const Rig& rig, LineCondition condition,
                        uint64_t seed) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    writeRecord(folder + "/frontCalib.dat", rig.record);
    HalvoCalibRt engine;  // the poses and the board the driver's engine will have
    initOnTestBoard(engine, folder, rig.record);
    const std::vector<sim::CameraPose> views = targetViews(engine, rig);
    // On the test board 5 cm / 100 px = 0.05 cm per pixel, which makes its 960 px 48 cm wide and
    // the light ramp below 0.3 / 48 = 0.00625 per cm.
    const double cmPerPixel = engine.cmMarkerSide / engine.pixMarkerSide;
    sim::StereoRenderer renderer;
    renderer.setQuality({3, true});
    if (!renderer.setRig(rig.record, rig.truth))
        return false;
    const cv::Mat misread =
        sim::boardWithMisreadMarker(engine.boardImage, engine.markersX, engine.pixMarkerSide,
                                    engine.pixMarkerGap, kMisreadShown, kMisreadAt);
    const double boardWidthCm = engine.boardImage.cols * cmPerPixel;
    // The board last handed to the renderer. It starts as null so that the first view sets one;
    // with a misread marker the board is set for views 0, 9 and 10.
    const cv::Mat* shown = nullptr;
    for (size_t i = 0; i < views.size(); ++i) {
        const int view = static_cast<int>(i);
        sim::SensorModel sensor;
        sensor.defocusSigma_px = has(condition, LineCondition::Blur12) ? 1.2 : kCleanBlurPx;
        sensor.noiseSigma_dn = has(condition, LineCondition::Noise6) ? 6.0 : kCleanNoiseDn;
        // Each view gets noise of its own that repeats from run to run: seed 100 gives 100 to 123
        // over 24 views.
        sensor.noiseSeed = seed + i;
        sim::SceneConditions scene;
        if (has(condition, LineCondition::UnevenGlare)) {
            // A third darker on the left than on the right, and a lamp's glare up right.
            scene.light.ramp_perCm = {0.3 / boardWidthCm, 0};
            scene.light.glareCentre_board_cm = {8, -5};
            scene.light.glareRadius_cm = 5;
            scene.light.glareDn = 220;
        }
        const TargetPose& target = engine.poses[i];
        if (has(condition, LineCondition::Hand6) &&
            std::find(std::begin(kHandViews), std::end(kHandViews), view) != std::end(kHandViews)) {
            // Held up from below, right of where the pair looks.
            scene.hand.present = true;
            scene.hand.distance_cm = 6;
            // Placed relative to the point the view looks at, so the hand moves along with the
            // target.
            scene.hand.palmCentre_cm = {target.fcsX + 7, target.fcsY + 5};
        }
        if (has(condition, LineCondition::Shaken2)) {
            for (const Shake& s : kShakes) {
                if (s.view == view) {
                    sensor.motionBlur_px = s.px;
                    sensor.motionAngle_deg = 30;
                }
            }
        }
        const cv::Mat* board = has(condition, LineCondition::Misread) && view == kMisreadView
                                   ? &misread
                                   : &engine.boardImage;
        if (board != shown) {
            if (!renderer.setBoard(*board, cmPerPixel))
                return false;
            shown = board;
        }
        cv::Mat grey, pair;
        if (!renderer.render(views[i], sensor, scene, grey))
            return false;
        cv::cvtColor(grey, pair, cv::COLOR_GRAY2BGR);
        // File numbers count from 1 while views count from 0: the misread view 9 is in file 10.
        if (!cv::imwrite(fmt::format("{}/halvobase_robotvision_src_{}.png", folder, i + 1), pair))
            return false;
    }
    return true;
}

}  // namespace enginetest
