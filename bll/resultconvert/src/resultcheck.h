// What a calibration result file must hold before the conversions turn it into device files:
// every key the parameter record is made of, of its documented type and shape, with finite
// values and image sizes the system can have; and, when tables are asked for, the four remap
// tables, one size each and that of the rectified image. Internal to the conversions.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/core/persistence.hpp>

#include <string>

namespace HalvoBase::convert {

// The largest image side, raw or rectified, that a result may declare.
inline constexpr int kMaxImageSide = 4096;

// The first problem of the record's keys in `fs` (an open result file whose matrix headers
// agree with their data), naming the key; empty when there is none. `headText` is the start of
// the file as text: OpenCV wraps integers that do not fit 32 bits without a word, so the image
// sizes are also checked against what the file itself says.
std::string recordProblem(const cv::FileStorage& fs, const std::string& headText);

// Reads the four remap tables (mapx1, mapy1, mapx2, mapy2) as CV_32FC1 matrices of `rows` x
// `cols`. Returns the first problem, naming the key; empty when all four are usable.
std::string readRemapTables(const cv::FileStorage& fs, int rows, int cols, cv::Mat (&maps)[4]);

}  // namespace HalvoBase::convert
