// The stored intrinsics of a sensor pair in the vision library's terms: what the calibration holds
// fixed and what the verdict judges the solved pose with.
#pragma once

#include <opencv2/core.hpp>

#include "halvobase.h"

// The stored intrinsics of both cameras (double; K 3 x 3, D 1 x 5) and the two image sizes.
struct StereoIntrinsics {
    cv::Mat K1, D1, K2, D2;
    cv::Size srcSize;  // one raw camera image
    cv::Size dstSize;  // one rectified image
};
StereoIntrinsics intrinsicsOf(const HalvoBase::CalibParam& param);
