// Stereo calibration of the kept pairs with the stored intrinsics, its evaluation and the result
// file.
#include "calibsteps.h"
#include "enginefiles.h"
#include "halvocalib.h"
#include "robustsolve.h"
#include "vexolog/vexolog.h"

#include <algorithm>
#include <cmath>

// Returns the path of the saved result, or an empty string when there are too few views, the
// vision library throws or the file cannot be written. The solution is cleared first and filled
// only after the save, so a failed run never leaves an earlier pose behind.
std::string HalvoCalibRt::calibrate() {
    solution = {};
    refineKeptCorners();
    for (const std::string& note : refinementNotes)
        log_info("{}", note);
    // Cleared once logged, so a second calibration does not repeat the notes of the first.
    refinementNotes.clear();
    if (cornerRefinement == CornerRefinement::Edges) {
        log_info(
            "Corners refined by edges: {} refined, {} kept unrefined, {} markers cut off by "
            "the picture's border removed",
            cornersRefined, cornersUnrefined, markersCutOff);
    } else if (cornerRefinement == CornerRefinement::Subpix) {
        log_info("Corners refined to sub-pixel positions: {} refined, {} kept unrefined",
                 cornersRefined, cornersUnrefined);
    } else {
        log_info("Corners as detected: refinement {}", cornerRefinementWord(cornerRefinement));
    }
    // Counted after the refinement, on the lists the solve will use. The division rounds down:
    // with 15 poses, 7 views are enough to start.
    const size_t views = imagePoints1.size();
    if (views < poses.size() / 2) {
        log_err("Calibration cannot be started because of too few match pairs");
        return {};
    }
    try {
        const StereoIntrinsics in = intrinsicsOf(calibParam);
        // Emptied before either solver runs, so a plain solve does not leave the removals of an
        // earlier robust one standing.
        robustOutcome = {};
        const StereoExtrinsics ex =
            robustCalibration ? solveRobustly(in, objectPoints, imagePoints1, imagePoints2,
                                              viewPoses, robustOutcome)
                              : solveExtrinsics(in, objectPoints, imagePoints1, imagePoints2);
        if (robustCalibration) {
            // The corners an earlier solve of this run removed stay removed and counted.
            robustOutcome.corners.insert(robustOutcome.corners.begin(),
                                         earlierCornerRemovals.begin(),
                                         earlierCornerRemovals.end());
            // Logged before the count is checked, so that a refusal still shows which removals led
            // to it.
            logRobustOutcome();
            if (static_cast<int>(objectPoints.size()) < kMinSolvedViews) {
                log_err("Calibration refused: {} views remain after the removals, fewer than {}",
                        objectPoints.size(), kMinSolvedViews);
                return {};
            }
        }
        log_info("Calibrate done");
        const StereoRectification rect = rectifyPair(in, ex);
        log_info("Reproject done");
        const EpipolarFigures epi = measureEpipolar(in, rect, imagePoints1, imagePoints2);
        VEXO_LOG_INFO("HalvoCalibRt::calibrate", "Epipolar done");
        const RemapTables maps = buildRemapTables(in, rect);
        log_info("Remap done");

        const std::string path = calibDir + "/reproResult.yml";
        const std::string failure =
            writeCalibResultFile(path, {&calibParam, &in, &ex, &rect, &epi, &maps, &imagePoints1,
                                        &imagePoints2, &objectPoints});
        if (!failure.empty()) {
            log_err("The calibration result was not saved: {}", failure);
            return {};
        }
        log_info("Save done");
        // The pose and rectification are published only now that the file holding them exists.
        solution = {ex.R, ex.T, rect.R1, rect.R2, rect.P1, rect.P2, ex.errReprEach, ex.errReprAll};
        return path;
    } catch (const cv::Exception& e) {
        // Degenerate or too few distinct views: nothing usable to save.
        log_err("Calibration failed: {}", errorText(e));
        return {};
    }
}

// An offset that is not finite stands for a marker with no usable distance to the fit, so it is
// put into words instead of being printed as a number.
std::string markerRemovalReason(const MarkerRemoval& m) {
    if (m.reason == MarkerRemovalReason::CutOffByPicture)
        return "cut off by the picture's border";
    return std::isfinite(m.offByPx) ? fmt::format("{:.1f} px off the board's fit", m.offByPx)
                                    : std::string("not on the board");
}

// Poses are indexed from 0 in the engine and logged from 1, so index 4 appears as pose 5.
void HalvoCalibRt::logRobustOutcome() {
    const RobustSolveOutcome& o = robustOutcome;
    for (const MarkerRemoval& m : markersRemoved)
        log_info("Pose {} camera {}: marker {} left out, {}", m.pose + 1, m.camera, m.id,
                 markerRemovalReason(m));
    for (const ViewRemoval& v : o.views)
        log_info("Pose {} removed: {}", v.pose + 1, v.words);
    if (!o.corners.empty()) {
        std::vector<double> r;
        for (const CornerRemoval& c : o.corners)
            r.push_back(c.residualPx);
        // Sorting puts the smallest residual first and the largest last, and the median at index
        // size / 2. For four values that is index 2, the upper of the middle two. The empty check
        // above keeps front() and back() valid.
        std::sort(r.begin(), r.end());
        log_info(
            "Corners removed: {} with residuals {:.2f} to {:.2f} px (median {:.2f}), beyond "
            "{:.2f} px",
            r.size(), r.front(), r.back(), r[r.size() / 2], o.cornerBoundPx);
    }
    log_info(
        "Robust solve: {} solves, {} of {} corners removed ({:.2f} %), {} {} removed, {} {} left "
        "out at capture",
        o.solves, o.removedCorners, o.cornersBefore, o.removedSharePercent(), o.views.size(),
        o.views.size() == 1 ? "view" : "views", markersRemoved.size(),
        markersRemoved.size() == 1 ? "marker" : "markers");
}

// Queues the poses of removed views for another capture and returns false, changing nothing, when
// there is none to ask for. A pose is left out if its index is out of range, if the same removal
// was recorded by an earlier call, or if it is listed in recapturedPoses; without the last two
// tests the same pose could be requested again and again.
bool HalvoCalibRt::askAgainForRemovedViews() {
    std::vector<int> again;
    for (const ViewRemoval& v : robustOutcome.views) {
        const bool asked = std::find(recaptureRemovals.begin(), recaptureRemovals.end(), v) !=
                           recaptureRemovals.end();
        if (v.pose >= 0 && v.pose < static_cast<int>(poses.size()) && !asked &&
            std::find(recapturedPoses.begin(), recapturedPoses.end(), v.pose) ==
                recapturedPoses.end())
            again.push_back(v.pose);
    }
    if (again.empty())
        return false;
    // std::unique drops only neighbouring duplicates, so the sort must come first: removals at
    // poses 7, 3 and 7 become the queue 3, 7.
    std::sort(again.begin(), again.end());
    again.erase(std::unique(again.begin(), again.end()), again.end());
    // Records every removal of this solve, not just the queued ones, so a later call recognises
    // them as already dealt with.
    for (const ViewRemoval& v : robustOutcome.views)
        recaptureRemovals.push_back(v);
    // Kept apart because the next calibrate() resets robustOutcome. Assigning loses nothing:
    // calibrate() has already put the earlier removals at the front of this list.
    earlierCornerRemovals = robustOutcome.corners;
    recaptureQueue = again;
    // The queue is known to be non-empty here. The hold count restarts so that nothing counted for
    // the previous pose carries over to this one.
    curIdx = recaptureQueue.front();
    holdCount = 0;
    for (int pose : again)
        log_info("Pose {} is asked for again", pose + 1);
    return true;
}
