#include "solve_checks_json.h"

#include <cmath>

namespace ocuquality {

namespace {

void vec3(Json& j, const char* name, const cv::Vec3d& v) {
    j.key(name);
    j.numbers(v.val, 3);
}

void uncertainty(Json& j, const ExtrinsicsUncertainty& u) {
    j.key("uncertainty");
    if (!u.measured) {
        j.null();
        return;
    }
    j.beginObject(Json::Layout::OneMemberALine);
    j.key("residual_sigma_px");
    j.number(u.residualSigmaPx);
    vec3(j, "rotation_sigma_deg_xyz", u.rotationSigmaDeg);
    vec3(j, "translation_sigma_mm_xyz", u.translationSigmaMm);
    j.key("baseline_length_sigma_mm");
    j.number(u.baselineSigmaMm);
    j.key("covariance_omega_rad_t_cm");
    j.numbers(u.covariance.val, 36);
    j.key("leave_one_out");
    j.beginObject();
    j.key("solves");
    j.number(u.leaveOneOutSolves);
    j.key("rotation_sigma_deg");
    j.number(u.leaveOneOutRotationSigmaDeg);
    j.key("translation_sigma_mm");
    j.number(u.leaveOneOutBaselineSigmaMm);
    j.endObject();
    j.endObject();
}

void depthError(Json& j, const DepthError& d) {
    j.key("depth_error");
    if (!d.measured) {
        j.null();
        return;
    }
    j.beginObject(Json::Layout::OneMemberALine);
    j.key("baseline_mm");
    j.number(d.baselineMm);
    j.key("focal_px");
    j.number(d.focalPx);
    j.key("ranges");
    j.beginArray(Json::Layout::OneMemberALine);
    for (const DepthAtRange& r : d.ranges) {
        j.beginObject();
        j.key("range_m");
        j.number(r.rangeM);
        j.key("axis_mm");
        j.number(r.axisMm);
        j.key("axis_percent");
        j.number(r.axisPercent);
        j.key("corner_mm");
        j.number(r.cornerMm);
        j.key("corner_percent");
        j.number(r.cornerPercent);
        j.endObject();
    }
    j.endArray();
    j.key("across_disparity_map");
    j.beginObject();
    j.key("range_m");
    j.number(d.mapRangeM);
    j.key("cols");
    j.number(d.mapCols);
    j.key("rows");
    j.number(d.mapRows);
    j.key("rectified_size");
    const double size[2] = {static_cast<double>(d.rectifiedSize.width),
                            static_cast<double>(d.rectifiedSize.height)};
    j.numbers(size, 2);
    j.key("sigma_px");
    j.beginArray();
    for (float v : d.mapPx)
        j.number(v);
    j.endArray();
    j.endObject();
    j.endObject();
}

void crossCheck(Json& j, const CrossCheck& c) {
    j.key("cross_check");
    if (!c.measured) {
        j.null();
        return;
    }
    j.beginObject();
    j.key("odd_views");
    j.number(c.oddViews);
    j.key("even_views");
    j.number(c.evenViews);
    vec3(j, "rotation_difference_deg_xyz", c.rotationDifferenceDeg);
    vec3(j, "translation_difference_mm_xyz", c.translationDifferenceMm);
    j.key("ratio");
    j.number(c.ratio);
    j.endObject();
}

void lens(Json& j, const LensFit& l) {
    j.beginObject();
    j.key("camera");
    j.number(l.camera);
    j.key("chi2");
    j.number(l.measured ? l.chi2 : NAN);
    j.key("degrees_of_freedom");
    j.number(4);
    j.key("offset_px_fx_fy_cx_cy");
    j.numbers(l.offsetPx.val, 4);
    j.key("sigma_px_fx_fy_cx_cy");
    j.numbers(l.sigmaPx.val, 4);
    j.key("focal_percent");
    j.number(l.focalPercent);
    j.key("finding");
    j.string(l.finding);
    j.endObject();
}

}  // namespace

void writeSolveChecks(Json& j, const SolveChecks& checks) {
    uncertainty(j, checks.uncertainty);
    depthError(j, checks.depth);
    crossCheck(j, checks.crossCheck);
    j.key("intrinsics_test");
    j.beginArray(Json::Layout::OneMemberALine);
    for (const LensFit& l : checks.lens)
        lens(j, l);
    j.endArray();
}

}  // namespace ocuquality
