// What the checks of each view and the robust solve removed from a run, each with its reason, so
// that nothing is thrown away unsaid. Poses count from 0 (the report and the operator's words
// add one); cameras are 1 and 2.
#pragma once

#include <string>
#include <vector>

enum class MarkerRemovalReason {
    OffTheBoard,      // did not agree with the board's fit (a misread or partly hidden marker)
    CutOffByPicture,  // the picture's border cuts it off: its corners there are the border's
};

// A marker of a kept view that was left out: one that did not agree with the board's fit, or one
// that the picture's border cuts off (found by the edge refinement; it leaves both views).
struct MarkerRemoval {
    int pose = 0;
    int camera = 1;
    int id = 0;
    double offByPx = 0;  // its worst corner's distance from the fit; infinite: not on the board
    MarkerRemovalReason reason = MarkerRemovalReason::OffTheBoard;
};

// Why a marker was left out, in the words of the log and the report.
std::string markerRemovalReason(const MarkerRemoval& m);

// A corner correspondence the robust solve removed: its residual (the larger of the two
// cameras') stood beyond the run's spread.
struct CornerRemoval {
    int pose = 0;
    int corner = 0;  // index in the view's list as it was captured
    double residualPx = 0;
};

enum class ViewRemovalReason { Outlier, Smeared, TooFewMarkers };

struct ViewRemoval {
    int pose = 0;
    ViewRemovalReason reason = ViewRemovalReason::Outlier;
    double figure = 0;  // the view's RMS (px), or its edge width (px)
    std::string words;  // the reason for the log and the report, e.g. "its RMS 5.8 px stands ..."
    bool operator==(const ViewRemoval& o) const { return pose == o.pose && words == o.words; }
};

struct RobustSolveOutcome {
    int cornersBefore = 0;   // correspondences of all views before the removal
    int removedCorners = 0;  // of them removed, those of removed views included
    int cornersKept = 0;     // correspondences the last solve was made of
    std::vector<CornerRemoval> corners;
    std::vector<ViewRemoval> views;
    int solves = 0;
    double cornerBoundPx = 0;  // the last round's bound on a corner's residual
    double viewBoundPx = 0;    // and on a view's RMS
    // Share (%) of the corners of the solved views that were removed one by one: the outliers
    // among what the result stands on. Views removed whole are named and counted apart (guided,
    // they are captured again), or one lost view alone would be over any sensible share.
    double removedSharePercent() const;
};

// The rule of the robust solve, stated: a corner is removed when its residual lies beyond
// median + kCornerMadFactor x 1.4826 x MAD of all residuals (a Gaussian's 6 sigma: at the run's
// own spread no sound corner of 24 views' 3,000 lies there) and beyond kCornerFloorPx; a view is
// removed whole when its RMS is above kViewRmsFactor times the median view's and above
// kViewRmsFloorPx. The floors are measured: corners under a glare or in a soft, noisy view wander
// up to 2 px (3.6 px with every condition at once) from where the solve puts them, more than six
// of the run's spreads, yet removing them changed the result by less than its own uncertainty and
// would have refused sound runs for the share removed; a corner on a hand's edge or a wrong
// square lies further, and a view RMS of 1 px is still well inside the verdict's limits.
constexpr double kCornerMadFactor = 6.0;
constexpr double kCornerFloorPx = 3.0;
constexpr double kViewRmsFactor = 3.0;
constexpr double kViewRmsFloorPx = 1.0;

// Fewest views the robust solve may leave for a calibration to go on: below, the run fails with
// the reason (guided, the removed poses are asked for again first). The capture's own rule, half
// the 24 target poses, because measurements hold no reason for more: on the clean rendered sets
// of the accuracy test's rigs (bench_robust, corners from the markers' edges) rotation and
// baseline stay within 0.0006 deg and 0.0077 % of the truth with 18 views left (a stage's
// near-left or far-right half gone) and within 0.00074 deg and 0.0095 % with 12 (every other
// pose), against 0.0006 deg and 0.0042 % with all 24.
constexpr int kMinSolvedViews = 12;
