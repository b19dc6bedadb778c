// Arbitrary bytes as a remap file for dpuTransMap, the table size taken from the first four
// bytes (width, height: 16 bits each, little-endian). The table exists exactly when the report
// is a success, and then matches its input. The same bytes, read as a row of (x, y) pairs of
// any size, also check the vector path of the entry encoding against the plain one.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dputool/dputable.h"
#include "dputool/dputransmap.h"
#include "fuzzscratch.h"

namespace {

using fuzzscratch::require;

uint32_t le32(const unsigned char* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

void checkEncoding(const uint8_t* data, size_t size) {
    const size_t pixels = size / dpu::kRemapPairSize;
    std::vector<float> pairs(2 * pixels);
    if (pixels > 0)
        std::memcpy(pairs.data(), data, pixels * dpu::kRemapPairSize);
    const auto width = static_cast<uint32_t>(pixels);
    std::vector<unsigned char> table(dpu::tableSize(width, 1));
    dpu::buildTable(pairs.data(), width, 1, table.data());
    require(le32(table.data()) == dpu::crc32Of(table.data() + 4, table.size() - 4));
    for (size_t k = 0; k < pixels; ++k) {
        require(le32(table.data() + dpu::kHeaderSize + 4 * k) ==
                dpu::tableEntry(pairs[2 * k], pairs[2 * k + 1]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // dpuTransMap reports on standard output; libFuzzer reports on standard error.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    const uint32_t width = data[0] | data[1] << 8;
    const uint32_t height = data[2] | data[3] << 8;
    const std::string& folder = fuzzscratch::folder("fuzz_remap_table");
    const std::string remap = folder + "/remap.dat";
    const std::string table = folder + "/lut.dat";
    fuzzscratch::writeFile(remap, data + 4, size - 4);

    const dpu::TransMapResult result = dpu::transMap(remap.c_str(), table.c_str(), width, height);
    require((result == dpu::TransMapResult::Success) == fuzzscratch::exists(table));
    if (result == dpu::TransMapResult::Success) {
        const std::string bytes = fuzzscratch::readFile(table);
        require(bytes.size() == dpu::tableSize(width, height));
        std::vector<float> pairs(2 * static_cast<size_t>(width) * height);
        std::memcpy(pairs.data(), data + 4, pairs.size() * sizeof(float));
        std::vector<unsigned char> expected(bytes.size());
        dpu::buildTable(pairs.data(), width, height, expected.data());
        require(std::memcmp(expected.data(), bytes.data(), bytes.size()) == 0);
    }
    checkEncoding(data + 4, size - 4);
    return 0;
}
