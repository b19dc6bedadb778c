/*
 * Writes the results of the solve checks as members of the object that the caller has open in the
 * Json writer. writeSolveChecks fixes their order and passes each check to its own function. The
 * uncertainty, the depth error and the cross-check keep their key and become null when not
 * measured, so a reader finds the same keys in each report. The intrinsics test is a list with one
 * object for each lens fit.
 */
#include "solve_checks_json.h"

#include <cmath>

namespace ocuquality {

namespace {

// The member `name`, null when it was not measured; true when its value is to be written.
bool measuredMember(Json& j, const char* name, bool measured) {
    // The key is written in both cases. After true the caller owes exactly one value; after false
    // the null has already taken its place.
    j.key(name);
    if (!measured)
        j.null();
    return measured;
}

void uncertainty(Json& j, const ExtrinsicsUncertainty& u) {
    if (!measuredMember(j, "uncertainty", u.measured))
        return;
    j.beginObject(Json::Layout::OneMemberALine);
    j.member("residual_sigma_px", u.residualSigmaPx);
    j.member("rotation_sigma_deg_xyz", u.rotationSigmaDeg.val, 3);
    j.member("translation_sigma_mm_xyz", u.translationSigmaMm.val, 3);
    j.member("baseline_length_sigma_mm", u.baselineSigmaMm);
    // The 36 values are a 6 by 6 matrix written flat, rotation before translation. As its key
    // says, it is in radians and centimetres, unlike the sigmas above in degrees and millimetres.
    j.member("covariance_omega_rad_t_cm", u.covariance.val, 36);
    j.key("leave_one_out");
    j.beginObject();
    j.member("solves", u.leaveOneOutSolves);
    j.member("rotation_sigma_deg", u.leaveOneOutRotationSigmaDeg);
    j.member("translation_sigma_mm", u.leaveOneOutBaselineSigmaMm);
    j.endObject();
    j.endObject();
}

void depthError(Json& j, const DepthError& d) {
    if (!measuredMember(j, "depth_error", d.measured))
        return;
    j.beginObject(Json::Layout::OneMemberALine);
    j.member("baseline_mm", d.baselineMm);
    j.member("focal_px", d.focalPx);
    j.key("ranges");
    j.beginArray(Json::Layout::OneMemberALine);
    for (const DepthAtRange& r : d.ranges) {
        j.beginObject();
        j.member("range_m", r.rangeM);
        j.member("axis_mm", r.axisMm);
        j.member("axis_percent", r.axisPercent);
        j.member("corner_mm", r.cornerMm);
        j.member("corner_percent", r.cornerPercent);
        j.endObject();
    }
    j.endArray();
    j.key("across_disparity_map");
    j.beginObject();
    // The map follows as one flat list, so a reader needs cols and rows to restore its shape.
    j.member("range_m", d.mapRangeM);
    j.member("cols", d.mapCols);
    j.member("rows", d.mapRows);
    j.member("rectified_size", d.rectifiedSize);
    j.key("sigma_px");
    j.beginArray();
    for (float v : d.mapPx)
        j.number(v);
    j.endArray();
    j.endObject();
    j.endObject();
}

void crossCheck(Json& j, const CrossCheck& c) {
    if (!measuredMember(j, "cross_check", c.measured))
        return;
    j.beginObject();
    j.member("odd_views", c.oddViews);
    j.member("even_views", c.evenViews);
    // `val` is a bare array, so the count given here must match the length of the vector; nothing
    // checks it.
    j.member("rotation_difference_deg_xyz", c.rotationDifferenceDeg.val, 3);
    j.member("translation_difference_mm_xyz", c.translationDifferenceMm.val, 3);
    j.member("ratio", c.ratio);
    j.endObject();
}

void lens(Json& j, const LensFit& l) {
    j.beginObject();
    j.member("camera", l.camera);
    // NaN marks a test that gave no result, so that a leftover number is not taken for one. The
    // other members are written as they stand.
    j.member("chi2", l.measured ? l.chi2 : NAN);
    // The statistic tests four offsets at once, fx, fy, cx and cy, and this is their number. It
    // must change if the set of tested parameters does.
    j.member("degrees_of_freedom", 4);
    // The order is the one lensFitOf uses: elements 0 and 1 are set against the focal lengths, 2
    // and 3 are the principal point.
    j.member("offset_px_fx_fy_cx_cy", l.offsetPx.val, 4);
    j.member("sigma_px_fx_fy_cx_cy", l.sigmaPx.val, 4);
    j.member("focal_percent", l.focalPercent);
    j.member("finding", l.finding);
    j.endObject();
}

}  // namespace

void writeSolveChecks(Json& j, const SolveChecks& checks) {
    uncertainty(j, checks.uncertainty);
    depthError(j, checks.depth);
    crossCheck(j, checks.crossCheck);
    j.key("intrinsics_test");
    j.beginArray(Json::Layout::OneMemberALine);
    // Fits are written in stored order, each naming its camera; with none, the list is empty, not
    // null.
    for (const LensFit& l : checks.lens)
        lens(j, l);
    j.endArray();
}

}  // namespace ocuquality
