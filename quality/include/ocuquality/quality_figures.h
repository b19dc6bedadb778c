// The figures of merit of one stereo calibration, measured after the solve and before anything
// is converted or uploaded.
//
// Frames and units: R, t take points from camera 1's frame into camera 2's, t in cm (the
// engine's); the figures carry their unit in their name. "Before" is the calibration the run
// started from (set 1), "after" the result.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "ocuquality/solve_checks.h"

namespace ocuquality {

// Every judged figure, once: enum name, name in report.json, key of the limit in [QUALITY] of
// "Ocuvane.ini", unit, default limit, the text id of its name in the interface text table, and
// the range a limit written in the file must keep (both ends allowed). A figure fails when it is
// above its limit. The defaults come from runs on the virtual aircraft and on the self-test set
// (README, "The verdict and the report"). The range keeps every check meaningful: its floor is
// above 0, which no real run reaches, and its ceiling below what a plainly wrong calibration
// shows (the wrong board's 21.6 % baseline change fails under any baseline limit the file can
// set), so no value in the file can switch a check off.
#define OCU_QUALITY_FIGURES(X)                                                                   \
    X(ReprojectionRms, "reprojection_rms_px", "MaxReprojectionRmsPx", "px", 1.0, 143, 0.05, 3.0) \
    X(WorstViewRms, "worst_view_rms_px", "MaxWorstViewRmsPx", "px", 2.0, 144, 0.05, 5.0)         \
    X(EpipolarMean, "epipolar_mean_px", "MaxEpipolarMeanPx", "px", 0.5, 145, 0.02, 2.0)          \
    X(EpipolarP95, "epipolar_p95_px", "MaxEpipolarP95Px", "px", 1.5, 146, 0.05, 5.0)             \
    X(RotationChange, "rotation_change_deg", "MaxRotationChangeDeg", "deg", 3.0, 147, 0.1, 10.0) \
    X(BaselineChange, "baseline_change_percent", "MaxBaselineChangePercent", "%", 5.0, 148, 0.5, \
      15.0)                                                                                      \
    X(BaselineDirectionChange, "baseline_direction_change_deg", "MaxBaselineDirectionChangeDeg", \
      "deg", 3.0, 149, 0.1, 10.0)                                                                \
    X(RotationSigma, "rotation_sigma_deg", "MaxRotationSigmaDeg", "deg", 0.1, 150, 0.001, 1.0)   \
    X(BaselineSigma, "baseline_sigma_mm", "MaxBaselineSigmaMm", "mm", 0.5, 151, 0.005, 5.0)      \
    X(CornersRemoved, "corners_removed_percent", "MaxCornersRemovedPercent", "%", 3.0, 152, 0.5, \
      10.0)                                                                                      \
    X(DepthError, "depth_error_percent_at_5m", "MaxDepthErrorPercentAt5m", "%", 2.0, 160, 0.05,  \
      20.0)                                                                                      \
    X(CrossCheckRatio, "cross_check_ratio", "MaxCrossCheckRatio", "x", 3.0, 161, 1.5, 20.0)      \
    X(IntrinsicsTest, "intrinsics_test_chi2", "MaxIntrinsicsTestChi2", "chi2", 300.0, 162, 20.0, \
      5000.0)

enum class Figure : int {
#define OCU_QUALITY_ENUM(name, json, key, unit, limit, textId, lowest, highest) name,
    OCU_QUALITY_FIGURES(OCU_QUALITY_ENUM)
#undef OCU_QUALITY_ENUM
};

struct FigureInfo {
    Figure figure;
    const char* jsonName;
    const char* iniKey;
    const char* unit;
    double defaultLimit;
    int textId;
    double lowestLimit, highestLimit;  // what [QUALITY] may set, both allowed
};

inline constexpr FigureInfo kFigures[] = {
#define OCU_QUALITY_INFO(name, json, key, unit, limit, textId, lowest, highest) \
    {Figure::name, json, key, unit, limit, textId, lowest, highest},
    OCU_QUALITY_FIGURES(OCU_QUALITY_INFO)
#undef OCU_QUALITY_INFO
};
inline constexpr int kFigureCount = static_cast<int>(sizeof(kFigures) / sizeof(kFigures[0]));

// Every default lies in its own range, above 0.
#define OCU_QUALITY_RANGE_HOLDS(name, json, key, unit, limit, textId, lowest, highest) \
    static_assert(0 < (lowest) && (lowest) <= (limit) && (limit) <= (highest), key);
OCU_QUALITY_FIGURES(OCU_QUALITY_RANGE_HOLDS)
#undef OCU_QUALITY_RANGE_HOLDS

inline const FigureInfo& infoOf(Figure figure) {
    return kFigures[static_cast<int>(figure)];
}

using PointLists2f = std::vector<std::vector<cv::Point2f>>;
using PointLists3f = std::vector<std::vector<cv::Point3f>>;

// What the verdict is measured on; matrices are double.
struct QualityInputs {
    cv::Mat K1, D1, K2, D2;  // the intrinsics the solve held fixed: 3 x 3, 1 x 5
    cv::Size imageSize;      // one raw camera image
    PointLists3f objectPoints;
    PointLists2f imagePoints1, imagePoints2;
    cv::Mat R, T;            // the result, 3 x 3 and 3 x 1 (cm)
    cv::Mat R1, R2, P1, P2;  // the result's rectification (3 x 3, 3 x 4)
    cv::Size rectifiedSize;  // one rectified image; empty: the raw size
    cv::Mat errReprEach;     // views x 2: each view's RMS, camera 1 then camera 2 (px)
    double errReprAll = 0;   // RMS over every corner of both cameras (px)
    cv::Matx33d beforeR = cv::Matx33d::eye();
    cv::Vec3d beforeT;  // cm
    // Share (%) of the captured corner correspondences the robust solve removed, whole views
    // counted with all their corners: beyond a few percent the capture itself is in question.
    double cornersRemovedPercent = 0;
};

struct ViewFigures {
    double rms1Px = 0, rms2Px = 0;
    int corners = 0;
};

struct QualityFigures {
    double value[kFigureCount] = {};
    double reprojectionRms1Px = 0, reprojectionRms2Px = 0;
    // Pairs whose cameras sit one above the other are rectified along columns: their epipolar
    // lines are vertical and the error is the x difference; otherwise rows and y.
    bool verticalPair = false;
    std::vector<ViewFigures> views;
    std::vector<float> epipolarErrorsPx;  // every corner, on the pair's axis
    int leaveOneOutSolves = 0;            // how many of the re-solves converged
    SolveChecks checks;                   // what the solve's own problem says (solve_checks.h)

    double& operator[](Figure f) { return value[static_cast<int>(f)]; }
    double operator[](Figure f) const { return value[static_cast<int>(f)]; }
};

// The figures of `in`. The uncertainty comes from the solve's Jacobian at its optimum, checked
// by leaving each view out once; the checks of solve_checks.h run on up to `threads` threads
// that this call starts and joins (0: one per processor). Returns false, with `why` set, on inputs
// that cannot be measured (no views, lists of different lengths, matrices of the wrong shape);
// throws nothing.
bool measureQuality(const QualityInputs& in, int threads, QualityFigures& out, std::string& why);

// Angle of the rotation a * b^T in degrees: how far apart two rotations are.
double rotationBetweenDeg(const cv::Matx33d& a, const cv::Matx33d& b);

}  // namespace ocuquality
