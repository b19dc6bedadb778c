// The binary conversion of a calibration result file into the aircraft's parameter and remap
// files. A converter: the engine, which reads and writes result files, links none.
#pragma once

#include <string>

namespace HalvoBase {

// Result file -> parameter file (2168 raw bytes, dump beside it as .txt) and the two raw remap
// files (8 bytes per rectified pixel: source x, source y as float). Empty `paramPath` or null
// `remapPaths` skip that output. All or nothing: a result that cannot be read or is incomplete,
// an output that names the result, or an output that cannot be written leaves none of this
// run's outputs (see resultconvert.h). Returns true; outcomes are reported in the shared log.
bool calibRst2calibBin(std::string resultPath, std::string paramPath,
                       const std::string* remapPaths);

}  // namespace HalvoBase
