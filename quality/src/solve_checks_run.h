// The checks of solve_checks.h as measureQuality runs them (internal to the verdict).
#pragma once

#include "ocuquality/quality_figures.h"
#include "ocuquality/solve_checks.h"
#include "ocuquality/stereo_bundle.h"

namespace ocuquality {

// The full solve's optimum (poses, extrinsics) and its fit, refined from the engine's result;
// false when the solve's problem cannot be linearised there.
bool solveFull(const QualityInputs& in, BundleState& state, BundleFit& fit);

// The covariance's figures and the leave-one-out spread from the full fit.
void uncertaintyOf(const BundleFit& fit, ExtrinsicsUncertainty& out);

// Every check, on up to `threads` threads that this call starts and joins (0: one per
// processor). Sets the judged figures they give in `figures`.
void measureSolveChecks(const QualityInputs& in, int threads, QualityFigures& figures);

}  // namespace ocuquality
