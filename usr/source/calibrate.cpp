// Stereo calibration of the kept pairs with the stored intrinsics, its evaluation and the result
// file.
#include "calibsteps.h"
#include "enginefiles.h"
#include "halvocalib.h"
#include "vexolog/vexolog.h"

std::string HalvoCalibRt::calibrate() {
    solution = {};
    // The notes are logged before the view count is checked, so a run refused for too few pairs
    // still shows how its corners were refined.
    for (const std::string& note : refinementNotes)
        log_info("{}", note);
    const size_t views = imagePoints1.size();
    // Half the target poses must have a kept pair: with 24 poses, 12 views go on and 11 are
    // refused.
    if (views < poses.size() / 2) {
        log_err("Calibration cannot be started because of too few match pairs");
        return {};
    }
    if (cornerRefinement == CornerRefinement::Subpix) {
        log_info("Corners refined to sub-pixel positions: {} refined, {} kept unrefined",
                 cornersRefined, cornersUnrefined);
    } else {
        log_info("Corners as detected: refinement {}", cornerRefinementWord(cornerRefinement));
    }
    try {
        // Each step feeds the next: the extrinsics fix the rectification, and both the epipolar
        // figures and the remap tables use that rectification.
        const StereoIntrinsics in = intrinsicsOf(calibParam);
        const StereoExtrinsics ex = solveExtrinsics(in, objectPoints, imagePoints1, imagePoints2);
        log_info("Calibrate done");
        const StereoRectification rect = rectifyPair(in, ex);
        log_info("Reproject done");
        const EpipolarFigures epi = measureEpipolar(in, rect, imagePoints1, imagePoints2);
        VEXO_LOG_INFO("HalvoCalibRt::calibrate", "Epipolar done");
        const RemapTables maps = buildRemapTables(in, rect);
        log_info("Remap done");

        const std::string path = calibDir + "/reproResult.yml";
        // The content holds pointers to these locals and members, so all of them must stay alive
        // until the write returns.
        const std::string failure =
            writeCalibResultFile(path, {&calibParam, &in, &ex, &rect, &epi, &maps, &imagePoints1,
                                        &imagePoints2, &objectPoints});
        if (!failure.empty()) {
            log_err("The calibration result was not saved: {}", failure);
            return {};
        }
        log_info("Save done");
        // Set only once the file is in place; every failing return leaves the solution cleared, so
        // a filled one always has a saved result behind it.
        solution = {ex.R, ex.T, rect.R1, rect.R2, rect.P1, rect.P2, ex.errReprEach, ex.errReprAll};
        return path;
    } catch (const cv::Exception& e) {
        // Degenerate or too few distinct views: nothing usable to save.
        log_err("Calibration failed: {}", errorText(e));
        return {};
    }
}
