#include "solve_checks_json.h"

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

}  // namespace

void writeSolveChecks(Json& j, const SolveChecks& checks) {
    uncertainty(j, checks.uncertainty);
}

}  // namespace ocuquality
