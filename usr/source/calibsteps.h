// The steps of a stereo calibration with fixed intrinsics, each on its own so that they can be
// measured apart. Frames: R, T take points from camera 1's frame into camera 2's, T in cm; the
// rectified frames are those of the vision library's stereo rectification.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "halvobase.h"
#include "halvocalib/stereointrinsics.h"

using PointLists2f = std::vector<std::vector<cv::Point2f>>;
using PointLists3f = std::vector<std::vector<cv::Point3f>>;

struct StereoExtrinsics {
    cv::Mat R, T, E, F;
    double errReprAll = 0;  // RMS over all views, pixels
    cv::Mat errReprEach;    // N x 2: camera 1, camera 2
};

struct StereoRectification {
    cv::Mat R1, R2, P1, P2, Q;
    cv::Rect validRect1, validRect2;
};

// Per corner: (|x1 - x2|, |y1 - y2|) of the rectified positions; y is the epipolar error proper.
struct EpipolarFigures {
    PointLists2f rectPoints1, rectPoints2, errors;
    cv::Mat errXEach, errYEach;  // N x 2: mean, standard deviation
    cv::Mat errXAll, errYAll;    // 1 x 2 over every corner
};

struct RemapTables {
    cv::Mat mapx1, mapy1, mapx2, mapy2;  // dstSize, 32-bit float
};

// Relative pose of the cameras from the views' correspondences, intrinsics held fixed.
// Throws cv::Exception on point sets the solver cannot use.
StereoExtrinsics solveExtrinsics(const StereoIntrinsics& in, const PointLists3f& objectPoints,
                                 const PointLists2f& imagePoints1,
                                 const PointLists2f& imagePoints2);

// Rectification with zero disparity at infinity and only valid pixels in view.
StereoRectification rectifyPair(const StereoIntrinsics& in, const StereoExtrinsics& ex);

EpipolarFigures measureEpipolar(const StereoIntrinsics& in, const StereoRectification& rect,
                                const PointLists2f& imagePoints1, const PointLists2f& imagePoints2);

RemapTables buildRemapTables(const StereoIntrinsics& in, const StereoRectification& rect);

// Euler angles in degrees of a rotation, from its RQ decomposition.
cv::Vec3d eulerOf(const cv::Mat& rotation);

struct CalibResultFile {
    const HalvoBase::CalibParam* stored;  // sizes and intrinsics as stored
    const StereoIntrinsics* intrinsics;
    const StereoExtrinsics* extrinsics;
    const StereoRectification* rectification;
    const EpipolarFigures* epipolar;
    const RemapTables* maps;
    const PointLists2f* imagePoints1;
    const PointLists2f* imagePoints2;
    const PointLists3f* objectPoints;
};

// Writes the result file at `path` through safewrite: under a fresh name beside it, then renamed
// into place, so that a file at `path` is always complete and no link there or at any other name
// is written through. Returns an empty string on success, else the reason. Throws nothing.
std::string writeCalibResultFile(const std::string& path, const CalibResultFile& content);
