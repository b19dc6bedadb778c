// The stereo solve made robust: solved, then the views and corners that stand far beyond the
// run's own spread removed and the solve repeated, until nothing more stands out. A scale or
// model error moves every corner alike and leaves the spread as it is, so it is never explained
// away: only what disagrees with the rest goes (rule and factors in halvocalib/robustness.h).
#pragma once

#include <vector>

#include "calibsteps.h"
#include "halvocalib/robustness.h"

// Solves over the views in place, removing from `objectPoints`, `imagePoints1`, `imagePoints2`
// and `poses` (the target pose of each view, parallel to them) what the rule removes; the
// removals go to `outcome`. Throws cv::Exception as the solve does (too few or degenerate views).
StereoExtrinsics solveRobustly(const StereoIntrinsics& in, PointLists3f& objectPoints,
                               PointLists2f& imagePoints1, PointLists2f& imagePoints2,
                               std::vector<int>& poses, RobustSolveOutcome& outcome);

// Per correspondence of each view, the larger of the two cameras' distances (px) from the
// projection through that camera's own best board pose: a corner off in one camera stands out
// there, whatever the other camera and the extrinsics say.
std::vector<std::vector<double>> cornerResiduals(const StereoIntrinsics& in,
                                                 const PointLists3f& objectPoints,
                                                 const PointLists2f& imagePoints1,
                                                 const PointLists2f& imagePoints2);
