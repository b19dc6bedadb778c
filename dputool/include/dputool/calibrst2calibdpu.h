// The command-line form of HalvoBase::calibRst2calibDPU (declared in halvobase.h).
#pragma once

#include <string>

namespace HalvoBase {

// The usage text that the command-line form logs for a wrong argument count.
std::string calibRst2calibDPUUsage();

// Whether the command-line form converts for this argument count: 3 (result, parameter file)
// or 5 (and the two table files).
constexpr bool calibRst2calibDPUConverts(int argc) {
    return argc == 3 || argc == 5;
}

// The command-line form with its outcome: true when the argument count was one that converts
// and every output was written (then "done" is logged). A failed conversion ends its log with
// a line saying that nothing was written; a wrong count logs the usage text.
bool runCalibRst2calibDPU(int argc, char** argv);

}  // namespace HalvoBase
