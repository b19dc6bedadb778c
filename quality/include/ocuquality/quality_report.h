// report.json: the verdict, its figures against their limits, each view's errors and corners,
// the extrinsics before and after, and what the run was made of. The page for people
// (report.html) is drawn from this file by the report renderer.
#pragma once

#include <string>
#include <vector>

#include "ocuquality/quality_figures.h"
#include "ocuquality/quality_limits.h"

namespace ocuquality {

// Something the checks of each view or the robust solve left out of the run. Kinds: "marker" (of
// a kept view: it did not agree with the board), "corner" (removed by the solve), "view" (removed
// whole by the solve), "pair" (not kept at capture).
struct Removal {
    std::string kind;
    int pose = -1;            // target pose from 0; -1 not known
    int camera = 0;           // 1 or 2; 0 both
    int index = -1;           // the marker's id, or the corner's index in its view as captured
    double figurePx = 0;      // how far off, the residual, or the view's RMS or edge width
    std::string reason;       // as the log says it
    std::string picture;      // the pair's file name, when it has one
    bool recaptured = false;  // a view asked for again and captured
};

// How the corners the result stands on were placed: the method's word as the setting names it
// (edges, subpix, none) and what it did.
struct CornerRefinementSummary {
    std::string method;        // empty: not known (the report leaves it out)
    int cornersRefined = 0;    // over both cameras
    int cornersUnrefined = 0;  // left where the detector put them, for a reason the log gives
    int markersCutOff = 0;     // removed as cut off by the picture's border
};

struct ReportContext {
    std::string sensor;          // the sensor's file-name word ("front", ...)
    std::string aircraftDigest;  // the aircraft's archive name (AircraftName); empty offline
    std::vector<std::string> imagePaths;  // the captured pairs the result was solved from
    std::string utcTime;                  // ISO 8601; empty: now
    std::vector<int> viewPoses;           // each solved view's target pose from 0, when known
    CornerRefinementSummary cornerRefinement;
    std::vector<Removal> removals;
    int cornersCaptured = 0;  // before any corner or view was removed
    // What the operator is told of the removals, one sentence each ("pose 7 was shaken; it was
    // captured again").
    std::vector<std::string> removalWords;
};

// "YYYY-MM-DDTHH:MM:SSZ" of now.
std::string utcNow();

// The whole report.json text.
std::string reportJson(const QualityInputs& in, const QualityFigures& figures,
                       const QualityLimits& limits, const Verdict& verdict,
                       const ReportContext& context);

// Writes `text` to `path` through a fresh temporary name beside it (exclusive create) and a
// rename. Returns an empty string, or why it failed.
std::string writeFileReplacing(const std::string& path, const std::string& text);

}  // namespace ocuquality
