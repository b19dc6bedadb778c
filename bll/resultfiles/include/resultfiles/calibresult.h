// The calibration result file ("/reproResult.yml", OpenCV YAML storage) and what the tool
// derives from a CalibParam: its fields of view and its text dump.
#pragma once

#include <opencv2/core/persistence.hpp>

#include <string>

#include "halvobase.h"

namespace HalvoBase {

// Whether a file-storage map that looks like a matrix really is a whole one: a valid element
// type, sane dimensions and exactly as many values as they declare. OpenCV sizes a matrix from
// its header before reading the values, so only such a node may be read as a matrix. Nodes that
// are not maps, or carry no matrix key, agree trivially.
bool matrixHeaderAgrees(const cv::FileNode& node);

// Zeroes `param` and fills it from an open result file. Absent keys and empty matrices leave
// their fields zero. Returns false when `fs` is not open (nothing else is an error).
bool readCalibResult(const cv::FileStorage& fs, CalibParam& param);

// Field-of-view set of one camera: [0] full horizontal, [1] full vertical, [2] left of the
// principal point, [3] right of it, [4] above it, [5] below it.
using FovSet = double[6];

// Raw cameras from M1/M2 over srcCols x srcRows, rectified cameras from P1/P2 over
// dstCols x dstRows; radians, or degrees when `degrees`. Returns true.
bool calibFov(const CalibParam& param, FovSet& srcFov1, FovSet& srcFov2, FovSet& dstFov1,
              FovSet& dstFov2, bool degrees);

// The 119-line text dump (123 with the field-of-view lines). When `path` is not empty the text
// is also written there (replacing the file whole, or not at all when it cannot be written).
std::string dumpCalibParam(const CalibParam& param, bool withFov, const std::string& path);

// `path` with everything from its last "." replaced by ".txt" (".txt" appended without a ".").
std::string dumpPathOf(const std::string& path);

}  // namespace HalvoBase
