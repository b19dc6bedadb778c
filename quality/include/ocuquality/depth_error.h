// The depth error a pair's extrinsics make at working range.
#pragma once

#include "ocuquality/quality_figures.h"
#include "ocuquality/solve_checks.h"

namespace ocuquality {

// The 1-sigma depth error (DepthError's ranges) and the map of the across-line disparity's
// sigma, for extrinsics whose error (omega rad, t cm) about in.R, in.T has `covariance`: points
// are seen through in.R, in.T and measured through the rectification of the erring extrinsics.
// With covariance d d^T for one error d (omega, dt), the figures are that error's own effect
// (to first order). Uses K1, D1, K2, D2, imageSize, rectifiedSize, R and T of `in`.
void depthErrorOf(const QualityInputs& in, const cv::Matx66d& covariance, DepthError& out);

}  // namespace ocuquality
