// Steps shared by the conversions of a calibration result file into device files
// (calibRst2calibBin and calibRst2calibDPU): reading the result, the parameter file with its
// dump, and the per-camera files, which differ only in how the remap tables are encoded.
// Internal to the tool; defined in calibrst2calibbin.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace HalvoBase::convert {

// Writes one camera's file from its remap tables: `pairs` holds width * height (x, y) source
// positions in row-major order. Returns false when the file could not be written whole.
using CameraFileWriter = bool (*)(const std::vector<float>& pairs, uint32_t width, uint32_t height,
                                  const std::string& path);

// Reads `resultPath` whole, then writes the parameter file (raw CalibParam) and its ".txt" dump
// unless `paramPath` is empty, and the two camera files (camera 1 from mapx1/mapy1, camera 2
// from mapx2/mapy2) through `writeCameraFile` unless `cameraPaths` is null. Skipped outputs
// are reported as "UnConvertCalibParam" / "UnConvertCalibRemap"; `function` names the caller
// in every log line.
//
// A result file that cannot be opened or parsed, or that holds an all-zero record, writes
// nothing: such a record must never reach the aircraft. Every output that is not written
// leaves nothing at its path, so an older file there cannot pass for this conversion's output.
void convertResult(const std::string& resultPath, const std::string& paramPath,
                   const std::string* cameraPaths, const char* function,
                   CameraFileWriter writeCameraFile);

// Replaces `path` with `size` bytes. The bytes go to "<path>.part" first and are renamed into
// place, so the path never shows a partial file; on failure nothing is left at `path`.
bool replaceFile(const std::string& path, const void* data, size_t size);

// Removes an output that this conversion could not produce (folders are left alone).
void discardFile(const std::string& path);

}  // namespace HalvoBase::convert
