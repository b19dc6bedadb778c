// The checks of solve_checks.h in report.json (internal to the verdict).
#pragma once

#include "json_writer.h"
#include "ocuquality/solve_checks.h"

namespace ocuquality {

// Writes the members "uncertainty", "depth_error", "cross_check" and "intrinsics_test" of the
// object being written.
void writeSolveChecks(Json& j, const SolveChecks& checks);

}  // namespace ocuquality
