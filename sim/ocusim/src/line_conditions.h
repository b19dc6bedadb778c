// The conditions of a production line the virtual aircraft can be asked to stream under, and what
// they make of one frame. Poses count from 1 as the tool names them; what happens at a pose
// happens on the first pass over the targets only, so a pose the tool asks for again comes clean.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ocusim/frame_truth.h"
#include "sim_render/scene_conditions.h"

namespace ocusim {

struct LineConditions {
    double unevenLight = 0;  // the light's fall from the board's right edge to its left, 0..0.9
    double glareDn = 0;      // 0: no glare
    double glareX_cm = 8, glareY_cm = -5, glareRadius_cm = 6;
    std::vector<int> handPoses;    // target indices (from 0) with a hand over the board
    std::map<int, double> shakes;  // target index -> motion blur in px
    struct Misread {
        int target = 0;
        int shownCell = 12, atCell = 27;
    };
    std::vector<Misread> misreads;

    // One option of ocusim's command line: false for a name that is none of these; true for one
    // of them, with the reason in `error` when it cannot take the value.
    bool parse(const std::string& name, const std::string& value, std::string& error);
};

// What one frame is shown under.
struct FrameConditions {
    sim::SceneConditions scene;
    double motionBlur_px = 0;
    double motionAngle_deg = 0;
    int misreadShownCell = -1, misreadAtCell = -1;  // -1: the board as it is
};

// `boardWidth_cm`, `boardHeight_cm`: the board image's size on the screen; `focal_px` the pair's
// focal length, which turns a shake's pixels into the turn camera 2 lags by.
FrameConditions conditionsOf(const LineConditions& line, const FrameTruth& truth,
                             double boardWidth_cm, double boardHeight_cm, double focal_px = 330);

extern const char* const kLineConditionsHelp;

}  // namespace ocusim
