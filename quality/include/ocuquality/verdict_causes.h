// The likely cause of a failed check, added to the verdict's reasons so that the refusal names
// it: "intrinsics_test_chi2 830.125 over 300.000: camera 2's focal length fits the images
// 0.22 % longer than stored ...".
#pragma once

#include "ocuquality/quality_figures.h"
#include "ocuquality/quality_limits.h"

namespace ocuquality {

// Appends ": <cause>" to the reasons of the checks of solve_checks.h that failed in `verdict`.
void addCauses(const QualityFigures& figures, Verdict& verdict);

}  // namespace ocuquality
