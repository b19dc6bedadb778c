// calibRst2calibDPU result.yml param.dat [table1.dat table2.dat]: a calibration result into the
// parameter file, its dump and the two "DPU_1.0" tables. Progress goes to the shared log.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "calibrst2calibdpu.h"
#include "halvobase.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("%s\n", HalvoBase::calibRst2calibDPUUsage().c_str());
        return 0;
    }
    HalvoBase::calibRst2calibDPU("", "", nullptr, argc, argv);
    if (!HalvoBase::calibRst2calibDPUConverts(argc))
        return 1;
    // The conversion leaves nothing at an output it could not write whole, so every output
    // being there is the success the form itself does not return.
    for (int i = 2; i < argc; ++i) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(argv[i], ec)) {
            std::fprintf(stderr, "calibRst2calibDPU: %s was not written\n", argv[i]);
            return 1;
        }
    }
    return 0;
}
