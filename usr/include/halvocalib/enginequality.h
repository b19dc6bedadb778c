// The engine's side of the verdict: what a run solved, in the terms the verdict measures.
#pragma once

#include <string>
#include <vector>

#include "halvocalib.h"
#include "ocuquality/quality_figures.h"

// The kept views, the stored intrinsics and the last solution of `engine`, judged against the
// extrinsics of the record the engine was initialised with (set 1).
ocuquality::QualityInputs qualityInputsOf(const HalvoCalibRt& engine);
