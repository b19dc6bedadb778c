/*
 * Copies a calibration engine's state into the structures the quality report works on, without
 * changing the engine. One function gathers the figures to be judged, the other tells what was
 * left out and why. Both read what the last solve left in the engine, so they belong after it.
 * Each removal becomes a record for the report, and the sentences for the operator are built
 * beside the records in the same order of causes: markers, corners, views, recaptured views,
 * skipped pairs.
 */
#include "halvoverdict/enginequality.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "halvocalib/stereointrinsics.h"

ocuquality::QualityInputs qualityInputsOf(const HalvoCalibRt& engine) {
    ocuquality::QualityInputs in;
    const StereoIntrinsics intrinsics = intrinsicsOf(engine.calibParam);
    in.K1 = intrinsics.K1;
    in.D1 = intrinsics.D1;
    in.K2 = intrinsics.K2;
    in.D2 = intrinsics.D2;
    in.imageSize = intrinsics.srcSize;
    in.rectifiedSize = intrinsics.dstSize;
    in.objectPoints = engine.objectPoints;
    in.imagePoints1 = engine.imagePoints1;
    in.imagePoints2 = engine.imagePoints2;
    const StereoSolution& s = engine.solution;
    in.R = s.R;
    in.T = s.T;
    in.R1 = s.R1;
    in.R2 = s.R2;
    in.P1 = s.P1;
    in.P2 = s.P2;
    in.errReprEach = s.errReprEach;
    in.errReprAll = s.errReprAll;
    // These come from calibParam while R and T above come from the solution; taking both from one
    // source would leave no change to measure.
    in.beforeR = cv::Matx33d(engine.calibParam.R);
    in.beforeT = cv::Vec3d(engine.calibParam.t);
    in.cornersRemovedPercent = engine.robustOutcome.removedSharePercent();
    return in;
}

namespace {

// The caller passes `recaptured` because it depends on which list the view came from. Camera and
// index are not set, since the removal concerns a whole view.
ocuquality::Removal viewRemovalOf(const ViewRemoval& v, bool recaptured) {
    ocuquality::Removal r;
    r.kind = "view";
    r.pose = v.pose;
    r.figurePx = v.figure;
    r.reason = v.words;
    r.recaptured = recaptured;
    return r;
}

}  // namespace

void addRemovals(const HalvoCalibRt& engine, ocuquality::ReportContext& context) {
    // The poses and the refinement summary are overwritten, but removals and sentences are
    // appended, so a second call on the same context would list each removal twice.
    context.viewPoses = engine.viewPoses;
    context.cornerRefinement = {std::string(cornerRefinementWord(engine.cornerRefinement)),
                                engine.cornersRefined, engine.cornersUnrefined,
                                engine.markersCutOff};
    const RobustSolveOutcome& o = engine.robustOutcome;
    context.cornersCaptured = o.cornersBefore;
    for (const MarkerRemoval& m : engine.markersRemoved) {
        ocuquality::Removal r;
        r.kind = "marker";
        // Records keep the pose counted from 0, while the sentences add 1: pose 0 reads as "pose
        // 1". Marker ids and camera numbers are printed unchanged.
        r.pose = m.pose;
        r.camera = m.camera;
        r.index = m.id;
        r.figurePx = m.offByPx;
        r.reason = markerRemovalReason(m);
        context.removals.push_back(r);
        context.removalWords.push_back(
            m.reason == MarkerRemovalReason::CutOffByPicture
                ? fmt::format("Marker {} of pose {} (camera {}) was cut off by the picture's "
                              "border; it was left out of both views.",
                              m.id, m.pose + 1, m.camera)
                : fmt::format("Marker {} of pose {} (camera {}) did not fit the board, as a "
                              "misread or partly hidden marker does; it was left out.",
                              m.id, m.pose + 1, m.camera));
    }
    // Each corner gets its own record but all share one sentence, so 12 corners give 12 records
    // and one line. An index into removals therefore does not match one into removalWords.
    for (const CornerRemoval& c : o.corners) {
        ocuquality::Removal r;
        r.kind = "corner";
        r.pose = c.pose;
        r.index = c.corner;
        r.figurePx = c.residualPx;
        r.reason =
            fmt::format("residual {:.2f} px beyond {:.2f} px", c.residualPx, o.cornerBoundPx);
        context.removals.push_back(r);
    }
    if (o.corners.size() == 1)
        context.removalWords.push_back(
            "1 corner stood far from where the others put it and was left out.");
    else if (!o.corners.empty())
        context.removalWords.push_back(
            fmt::format("{} corners stood far from where the others put them and were left out.",
                        o.corners.size()));
    for (const ViewRemoval& v : o.views) {
        // Removed by the last solve, so not captured again (each pose is asked for once).
        context.removals.push_back(viewRemovalOf(v, false));
        context.removalWords.push_back(
            fmt::format("Pose {} did not agree with the others ({}); the run went on without it.",
                        v.pose + 1, v.words));
    }
    for (const ViewRemoval& v : engine.recaptureRemovals) {
        context.removals.push_back(viewRemovalOf(v, true));
        // Any reason other than Smeared gets the wider wording, including one added to the enum
        // later.
        context.removalWords.push_back(fmt::format(
            "Pose {} was {} ({}); it was captured again.", v.pose + 1,
            v.reason == ViewRemovalReason::Smeared ? "shaken" : "shaken or moved while captured",
            v.words));
    }
    for (const HalvoCalibRt::SkippedPair& p : engine.pairsSkipped) {
        ocuquality::Removal r;
        r.kind = "pair";
        r.reason = p.reason;
        r.picture = p.picture;
        context.removals.push_back(r);
        // Searching back from position 0 can only match at the start, so this is a case-sensitive
        // prefix test. "smeared left" matches; "too smeared" does not and gets the sentence about
        // markers, so the wording of the reason matters here.
        const bool smeared = p.reason.rfind("smeared", 0) == 0;
        context.removalWords.push_back(fmt::format(
            "{} {}; the run went on without it.", p.picture,
            smeared ? "was shaken or out of focus" : "showed too few markers that fit the board"));
    }
}
