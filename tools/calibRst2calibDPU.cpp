// calibRst2calibDPU result.yml param.dat [table1.dat table2.dat]: a calibration result into the
// parameter file, its dump and the two "DPU_1.0" tables. Progress goes to the shared log.
#include <cstdio>
#include <cstring>

#include "calibrst2calibdpu.h"
#include "halvobase.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("%s\n", HalvoBase::calibRst2calibDPUUsage().c_str());
        return 0;
    }
    HalvoBase::calibRst2calibDPU("", "", nullptr, argc, argv);
    return HalvoBase::calibRst2calibDPUConverts(argc) ? 0 : 1;
}
