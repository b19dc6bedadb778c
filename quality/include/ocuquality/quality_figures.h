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

#include "ocuquality/figure_table.h"
#include "ocuquality/solve_checks.h"

namespace ocuquality {

enum class Figure : int {
#define OCU_QUALITY_ENUM(name, json, key, unit, limit, textId, lowest, highest, words, meaning) \
    name,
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
    const char* words;                 // the operator's name of it (English, the report page)
    const char* failureMeaning;        // what its failure usually means, in the operator's words
};

inline constexpr FigureInfo kFigures[] = {
#define OCU_QUALITY_INFO(name, json, key, unit, limit, textId, lowest, highest, words, meaning) \
    {Figure::name, json, key, unit, limit, textId, lowest, highest, words, meaning},
    OCU_QUALITY_FIGURES(OCU_QUALITY_INFO)
#undef OCU_QUALITY_INFO
};
inline constexpr int kFigureCount = static_cast<int>(sizeof(kFigures) / sizeof(kFigures[0]));

// Every default lies in its own range, above 0.
#define OCU_QUALITY_RANGE_HOLDS(name, json, key, unit, limit, textId, lowest, highest, words, \
                                meaning)                                                      \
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
