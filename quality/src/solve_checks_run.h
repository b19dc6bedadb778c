// The checks of solve_checks.h as measureQuality runs them (internal to the verdict).
#pragma once

#include "ocuquality/depth_error.h"
#include "ocuquality/quality_figures.h"
#include "ocuquality/solve_checks.h"
#include "ocuquality/stereo_bundle.h"

namespace ocuquality {

// The full solve's optimum (poses, extrinsics) and its fit, refined from the engine's result;
// false when the solve's problem cannot be linearised there.
bool solveFull(const QualityInputs& in, BundleState& state, BundleFit& fit);

// The covariance's figures and the leave-one-out spread from the full fit.
void uncertaintyOf(const BundleFit& fit, ExtrinsicsUncertainty& out);

// The odd (parity 0: views 1, 3, 5, ... counted from 1) or the even views of `views`.
BundleSetup halfOf(size_t views, int parity);

// The two halves' solutions compared against their covariances.
void compareHalves(const BundleState& odd, const BundleFit& oddFit, const BundleState& even,
                   const BundleFit& evenFit, CrossCheck& out);

// The test of camera 1's or 2's stored pinhole `K` from the solve with its fx, fy, cx, cy free.
void lensFitOf(int camera, const cv::Matx33d& K, const BundleState& free, const BundleFit& fit,
               LensFit& out);

// Every check, on up to `threads` threads that this call starts and joins (0: one per
// processor). Sets the judged figures they give in `figures`.
void measureSolveChecks(const QualityInputs& in, int threads, QualityFigures& figures);

}  // namespace ocuquality
