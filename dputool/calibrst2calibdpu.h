// The command-line form of HalvoBase::calibRst2calibDPU (declared in halvobase.h).
#pragma once

#include <string>

namespace HalvoBase {

// The usage text that the command-line form logs for a wrong argument count.
std::string calibRst2calibDPUUsage();

// Whether the command-line form converts for this argument count (and then logs "done"):
// 3 (result, parameter file) or 5 (and the two table files).
constexpr bool calibRst2calibDPUConverts(int argc) {
    return argc == 3 || argc == 5;
}

}  // namespace HalvoBase
