// What the stereo solve's own least-squares problem says about the result: the uncertainty of
// the extrinsics, what it means for depth at working range, the data checked against itself
// (odd views against even), and whether the stored intrinsics still fit the images.
//
// Axes: the rotation's uncertainty is about camera 2's x, y and z axes (the two cameras' axes
// agree within a few degrees on every pair); translations in mm; depth along the rectified
// optical axis of camera 1.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace ocuquality {

// The range of the judged depth error (depth_error_percent_at_5m) and of the map.
inline constexpr double kDepthLimitRangeM = 5;

struct ExtrinsicsUncertainty {
    bool measured = false;
    double residualSigmaPx = 0;    // per coordinate, from the residuals of the solve
    cv::Vec3d rotationSigmaDeg;    // about x, y, z
    cv::Vec3d translationSigmaMm;  // of t's x, y, z
    double baselineSigmaMm = 0;    // of the baseline's length |t|
    // Covariance of (omega rad, t cm): R_true = exp(omega) R.
    cv::Matx66d covariance;
    // The same figures from the views left out one at a time (jackknife): each re-solve is one
    // Gauss-Newton step from the full solution without that view.
    int leaveOneOutSolves = 0;
    double leaveOneOutRotationSigmaDeg = 0;  // of the rotation vector, like rotation_sigma_deg
    double leaveOneOutBaselineSigmaMm = 0;   // of the translation vector
};

// The predicted 1-sigma depth error at one range, for a point on camera 1's rectified optical
// axis and for the worst of the four corners of the rectified image.
struct DepthAtRange {
    double rangeM = 0;
    double axisMm = 0, axisPercent = 0;
    double cornerMm = 0, cornerPercent = 0;
};

struct DepthError {
    bool measured = false;
    double baselineMm = 0;             // the rectified pair's
    double focalPx = 0;                // the rectified images'
    std::vector<DepthAtRange> ranges;  // 1, 2, 5, 10 m
    // Predicted 1-sigma of the disparity across the rectified epipolar lines (px) over the
    // rectified image of camera 1, for points at `mapRangeM`: mapRows x mapCols cells, row-major,
    // each cell's centre at ((c + 0.5) * width / mapCols, (r + 0.5) * height / mapRows).
    double mapRangeM = 0;
    int mapCols = 0, mapRows = 0;
    cv::Size rectifiedSize;
    std::vector<float> mapPx;
};

struct CrossCheck {
    bool measured = false;
    int oddViews = 0, evenViews = 0;
    cv::Vec3d rotationDifferenceDeg;  // omega of R_odd R_even^T
    cv::Vec3d translationDifferenceMm;
    // sqrt(d^T (C_odd + C_even)^-1 d / 6): the difference against what the two halves'
    // covariances predict; near 1 when the model fits.
    double ratio = 0;
};

// One camera solved with fx, fy, cx, cy free beside the extrinsics. The likelihood-ratio
// statistic is the fall of the sum of squared residuals over the free fit's noise variance:
// chi-square with 4 degrees of freedom while the stored intrinsics are right.
struct LensFit {
    bool measured = false;
    int camera = 0;  // 1 or 2
    double chi2 = 0;
    cv::Vec4d offsetPx;       // fitted minus stored fx, fy, cx, cy
    cv::Vec4d sigmaPx;        // their 1-sigma
    double focalPercent = 0;  // mean of fx and fy, relative to the stored
    // "camera 2's focal length fits the images 0.42 % longer than stored and its principal
    // point 1.5 px off (cx +1.48, cy -0.21)": what moved, told from the significant parts.
    std::string finding;
};

struct SolveChecks {
    ExtrinsicsUncertainty uncertainty;
    DepthError depth;
    CrossCheck crossCheck;
    LensFit lens[2];
    int worstLens = 0;  // the camera (1 or 2) whose free lens fits the images better; 0 unmeasured
    bool lensUndecided = false;  // the other camera's fit explains the images nearly as well
};

}  // namespace ocuquality
