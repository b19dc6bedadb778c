// The map converter: a raw remap file (8 bytes per rectified pixel: source x, source y as
// float) into a "DPU_1.0" table file.
#pragma once

#include <cstdint>

namespace dpu {

enum class TransMapResult { Success, LoadFailed, IllegalParameter, SaveFailed };

// dpuTransMap with its outcome; prints the same lines.
TransMapResult transMap(const char* remapFile, const char* tableFile, uint32_t width,
                        uint32_t height);

}  // namespace dpu

// Converts `remapFile` into `tableFile` for a rectified image of width x height pixels (width
// 128..1920, height 64..1080); the remap file must hold exactly width x height (x, y) pairs.
// Every outcome is reported on standard output, "Trans map successful!" on success. A table
// file that names the remap file is refused before anything is touched; otherwise a table file
// that is not written is not left behind either: an older one at that path is removed (or
// emptied where its folder forbids that).
void dpuTransMap(const char* remapFile, const char* tableFile, uint32_t width, uint32_t height);
