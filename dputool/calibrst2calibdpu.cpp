#include "dputool/calibrst2calibdpu.h"

#include <fmt/format.h>

#include <vector>

#include "dputool/dputable.h"
#include "halvobase.h"
#include "resultconvert/resultconvert.h"
#include "vexolog/vexolog.h"

namespace HalvoBase {
namespace {

constexpr const char* kFunction = "HalvoBase::calibRst2calibDPU";

// No size limits here: the table takes whatever size the result's maps have.
std::vector<unsigned char> encodeTable(const std::vector<float>& pairs, uint32_t width,
                                       uint32_t height) {
    // The size includes the header: a 2 x 1 map needs 20 + 4 * 2 = 28 bytes.
    std::vector<unsigned char> table(dpu::tableSize(width, height));
    dpu::buildTable(pairs.data(), width, height, table.data());
    return table;
}

bool convertDirect(const std::string& resultPath, const std::string& paramPath,
                   const std::string* tablePaths) {
    return convert::convertResult(resultPath, paramPath, tablePaths, kFunction, encodeTable);
}

}  // namespace

std::string calibRst2calibDPUUsage() {
    return fmt::format("(1){0} {1} {2}\n(2){0} {1} {2} {3} {4}", "appName",
                       "calibResultPath(../data/ujo/bino/result/calibResult.yml)",
                       "calibParamPath(../data/ujo/bino/result/halvo/calibDPU.dat)",
                       "calibRemap1Path(../data/ujo/bino/result/halvo/calibDPU1.dat)",
                       "calibRemap2Path(../data/ujo/bino/result/halvo/calibDPU2.dat)");
}

bool runCalibRst2calibDPU(int argc, char** argv) {
    if (!calibRst2calibDPUConverts(argc) || argv == nullptr) {
        VEXO_LOG_ERR(kFunction, "{}", calibRst2calibDPUUsage());
        return false;
    }
    // argv[3] and argv[4] are read only when argc is 5; with 3 a null pointer, not two empty
    // paths, tells the conversion that no tables are wanted.
    const std::string tables[2] = {argc == 5 ? argv[3] : "", argc == 5 ? argv[4] : ""};
    if (!convertDirect(argv[1], argv[2], argc == 5 ? tables : nullptr)) {
        VEXO_LOG_ERR(kFunction, "failed: {} not converted, no output written", argv[1]);
        return false;
    }
    VEXO_LOG_INFO(kFunction, "done");
    return true;
}

bool calibRst2calibDPU(std::string resultPath, std::string paramPath, const std::string* tablePaths,
                       int argc, char** argv) {
    if (argc == 0) {
        convertDirect(resultPath, paramPath, tablePaths);
        // True means that the direct form ran, whatever convertDirect returned; the command-line
        // form returns false even after a success.
        return true;
    }
    runCalibRst2calibDPU(argc, argv);
    return false;
}

}  // namespace HalvoBase
