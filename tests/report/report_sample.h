// The solve the page's tests write their reports of: two views of two corners in 640 x 400
// pictures, R the identity, a 99 mm baseline that was 98.9 mm before.
#pragma once

#include <opencv2/core.hpp>

#include "ocuquality/quality_figures.h"

namespace reporttest {

inline ocuquality::QualityInputs sampleInputs() {
    ocuquality::QualityInputs in;
    in.imageSize = cv::Size(640, 400);
    in.imagePoints1 = {{{10, 20}, {630, 390}}, {{320, 200}, {100, 300}}};
    in.imagePoints2 = in.imagePoints1;
    in.R = cv::Mat::eye(3, 3, CV_64F);
    in.T = (cv::Mat_<double>(3, 1) << -9.9, 0, 0);
    in.beforeT = cv::Vec3d(-9.89, 0, 0);
    return in;
}

}  // namespace reporttest
