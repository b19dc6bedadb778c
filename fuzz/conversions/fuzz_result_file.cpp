// Arbitrary bytes as a calibration result file through both conversions. Whatever the input,
// nothing may crash or throw, and the outputs of a run are all there or all absent, each whole:
// a 2168-byte record, a remap file of whole (x, y) pairs, a table whose size and CRC agree with
// its header.
#include <opencv2/core/utils/logger.hpp>

#include <cstdint>
#include <cstring>
#include <string>

#include "dputool/dputable.h"
#include "fuzzscratch.h"
#include "halvobase.h"
#include "resultconvert/calibrst2calibbin.h"
#include "vexolog/vexolog.h"

namespace {

using fuzzscratch::exists;
using fuzzscratch::readFile;
using fuzzscratch::require;

uint32_t le32(const std::string& bytes, size_t offset) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

void checkTable(const std::string& path) {
    if (!exists(path))
        return;
    const std::string table = readFile(path);
    require(table.size() >= dpu::kHeaderSize);
    require(table.size() == dpu::tableSize(le32(table, 12), le32(table, 16)));
    require(le32(table, 0) == dpu::crc32Of(table.data() + 4, table.size() - 4));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vexo::sharedLog().logger->set_level(spdlog::level::off);
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& folder = fuzzscratch::folder("fuzz_result_file");
    const std::string result = folder + "/reproResult.yml";
    fuzzscratch::writeFile(result, data, size);

    const std::string param = folder + "/calib.dat";
    const std::string remaps[2] = {folder + "/remap1.dat", folder + "/remap2.dat"};
    require(HalvoBase::calibRst2calibBin(result, param, remaps));
    require(!exists(param) || readFile(param).size() == sizeof(HalvoBase::CalibParam));
    for (const std::string& remap : remaps)
        require(!exists(remap) || readFile(remap).size() % dpu::kRemapPairSize == 0);
    require(exists(param) == exists(remaps[0]));

    const std::string tables[2] = {folder + "/lut1.dat", folder + "/lut2.dat"};
    require(HalvoBase::calibRst2calibDPU(result, "", tables, 0, nullptr));
    checkTable(tables[0]);
    checkTable(tables[1]);
    require(exists(tables[0]) == exists(remaps[0]));
    require(!fuzzscratch::temporaryLeft(folder));
    return 0;
}
