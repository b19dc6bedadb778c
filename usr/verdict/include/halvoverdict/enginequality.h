// The engine's side of the verdict: what a run solved, in the terms the verdict measures.
#pragma once

#include <string>
#include <vector>

#include "halvocalib.h"
#include "ocuquality/quality_figures.h"
#include "ocuquality/quality_report.h"

// The kept views, the stored intrinsics and the last solution of `engine`, judged against the
// extrinsics of the record the engine was initialised with (set 1).
ocuquality::QualityInputs qualityInputsOf(const HalvoCalibRt& engine);

// What the checks of each view, the corner refinement and the robust solve of `engine`'s last
// calibration left out, each with its reason, and the sentences the operator reads of it, into
// `context`; also each solved view's pose and how the corners were placed.
void addRemovals(const HalvoCalibRt& engine, ocuquality::ReportContext& context);
