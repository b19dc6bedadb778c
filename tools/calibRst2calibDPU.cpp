// calibRst2calibDPU result.yml param.dat [table1.dat table2.dat]: a calibration result into the
// parameter file, its dump and the two "DPU_1.0" tables. Progress goes to the shared log.
#include <cstdio>
#include <cstring>

#include "dputool/calibrst2calibdpu.h"

namespace {

constexpr const char* kUsage =
    "usage: calibRst2calibDPU result.yml param.dat [table1.dat table2.dat]\n"
    "  converts a calibration result file into the 2168-byte parameter record param.dat, its\n"
    "  text dump beside it (param.txt) and, with four paths, the DPU_1.0 look-up tables of\n"
    "  camera 1 and camera 2. Progress and errors go to the log (standard output and ./VexoLOG).\n"
    "  Exit status 0 when every output was written, 1 otherwise. A run refused for its arguments\n"
    "  (their number, an output that names the result file or another output) touches no file;\n"
    "  any other failure writes none of the outputs and removes earlier files at their paths (or\n"
    "  empties them where the folder forbids removing).\n";
}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return HalvoBase::runCalibRst2calibDPU(argc, argv) ? 0 : 1;
}
