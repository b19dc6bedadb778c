// Steps shared by the conversions of a calibration result file into device files
// (calibRst2calibBin and calibRst2calibDPU): reading and checking the result, the parameter file
// with its dump, and the per-camera files, which differ only in how the remap tables are
// encoded. Internal to the tool; defined in calibrst2calibbin.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace HalvoBase::convert {

// The bytes of one camera's file from its remap tables: `pairs` holds width * height (x, y)
// source positions in row-major order.
using CameraFileEncoder = std::vector<unsigned char> (*)(const std::vector<float>& pairs,
                                                         uint32_t width, uint32_t height);

// Converts `resultPath` into the parameter file (raw CalibParam) and its ".txt" dump unless
// `paramPath` is empty, and into the two camera files (camera 1 from mapx1/mapy1, camera 2 from
// mapx2/mapy2, encoded by `encodeCameraFile`) unless `cameraPaths` is null. Skipped outputs are
// reported as "UnConvertCalibParam" / "UnConvertCalibRemap"; `function` names the caller in
// every log line. Returns true when every output asked for was written.
//
// A run is all or nothing:
// - an output that names the result file, or two outputs that name one file, refuse the run
//   before any file is touched;
// - a result that cannot be read, or whose record or tables are incomplete or impossible,
//   writes nothing;
// - every output is written under a temporary name first and renamed into place only once all
//   of them are on disk.
// When a run fails after the paths were accepted, the outputs of an earlier run at its paths
// are taken away (removed, or emptied where the folder forbids that), so none of them can pass
// for this run's; one that cannot be taken away either is named in the log.
bool convertResult(const std::string& resultPath, const std::string& paramPath,
                   const std::string* cameraPaths, const char* function,
                   CameraFileEncoder encodeCameraFile);

}  // namespace HalvoBase::convert
