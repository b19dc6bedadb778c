// calibRst2calibDPU result.yml param.dat [table1.dat table2.dat]: a calibration result into the
// parameter file, its dump and the two "DPU_1.0" tables. Progress goes to the shared log.
#include <cstdio>
#include <cstring>

#include "calibrst2calibdpu.h"

namespace {

constexpr const char* kUsage =
    "usage: calibRst2calibDPU result.yml param.dat [table1.dat table2.dat]\n"
    "  converts a calibration result file into the 2168-byte parameter record param.dat, its\n"
    "  text dump beside it (param.txt) and, with four paths, the DPU_1.0 look-up tables of\n"
    "  camera 1 and camera 2. No output may be the result file itself. Progress and errors go to\n"
    "  the log (standard output and ./VexoLOG).\n"
    "  Exit status 0 when every output was written; 1 when the arguments or the result file are\n"
    "  refused or an output cannot be written, and then none of the outputs is left behind.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return HalvoBase::runCalibRst2calibDPU(argc, argv) ? 0 : 1;
}
