#include "dputool/dputransmap.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "dputool/dputable.h"
#include "safewrite/safewrite.h"

namespace dpu {
namespace {

constexpr const char* kErrorLevel = "DPU_TOOL_ERR_LEVEL_ERROR";
constexpr uint32_t kMinWidth = 128;
constexpr uint32_t kMaxWidth = 1920;
constexpr uint32_t kMinHeight = 64;
constexpr uint32_t kMaxHeight = 1080;

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The aircraft's tooling reports these checks with fixed line numbers; they are part of the
// messages, not of this file.
TransMapResult illegal() {
    std::printf("[Level]:%s,[Line]:%d [Info]:Illegal parameter!\n", kErrorLevel, 176);
    return TransMapResult::IllegalParameter;
}

// Byte size of an open regular file; -1 for anything else (a folder, a pipe).
long long regularFileSize(std::FILE* file) {
    struct stat st {};
    return ::fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode)
               ? static_cast<long long>(st.st_size)
               : -1;
}

TransMapResult convert(const char* remapFile, const char* tableFile, uint32_t width,
                       uint32_t height) {
    File remap(remapFile != nullptr ? std::fopen(remapFile, "rb") : nullptr, std::fclose);
    const long long remapFileSize = remap ? regularFileSize(remap.get()) : -1;
    if (remapFileSize < 0) {
        std::printf("Load data fail!\n");
        return TransMapResult::LoadFailed;
    }
    if (width < kMinWidth || width > kMaxWidth) {
        std::printf("[Level]:%s,[Line]:%d [Info]:Error: width must be in [%d, %d] !\n", kErrorLevel,
                    138, static_cast<int>(kMinWidth), static_cast<int>(kMaxWidth));
        return illegal();
    }
    if (height < kMinHeight || height > kMaxHeight) {
        std::printf("[Level]:%s,[Line]:%d [Info]:Error: height must be in [%d, %d] !\n",
                    kErrorLevel, 143, static_cast<int>(kMinHeight), static_cast<int>(kMaxHeight));
        return illegal();
    }
    // The remap file is the source buffer: it must hold exactly one (x, y) pair per pixel. A
    // shorter one would leave pixels at (0, 0), a longer one is the table of another size.
    if (static_cast<unsigned long long>(remapFileSize) != remapSize(width, height)) {
        std::printf(
            "[Level]:%s,[Line]:%d [Info]:Error:  Src memory size must be equel to (width * "
            "height *  sizeof(FLOAT) * 2) !\n",
            kErrorLevel, 149);
        return illegal();
    }
    const size_t pixels = static_cast<size_t>(width) * height;
    std::unique_ptr<float[]> pairs(new (std::nothrow) float[2 * pixels]);
    std::unique_ptr<unsigned char[]> table(
        new (std::nothrow) unsigned char[tableSize(width, height)]);
    if (!pairs || !table) {
        std::printf(
            "[Level]:%s,[Line]:%d [Info]:Error:  Dst memory size must be equel to (width * "
            "height *  %u + %u) !\n",
            kErrorLevel, 155, 4u, static_cast<unsigned>(kHeaderSize));
        return illegal();
    }
    const size_t pairsSize = remapSize(width, height);
    if (std::fread(pairs.get(), 1, pairsSize, remap.get()) != pairsSize) {
        std::printf("Load data fail!\n");
        return TransMapResult::LoadFailed;
    }
    buildTable(pairs.get(), width, height, table.get());
    if (tableFile == nullptr ||
        !safewrite::replaceFile(tableFile, table.get(), tableSize(width, height))) {
        std::printf("Save data fail!\n");
        return TransMapResult::SaveFailed;
    }
    std::printf("Trans map successful!\n");
    return TransMapResult::Success;
}

}  // namespace

TransMapResult transMap(const char* remapFile, const char* tableFile, uint32_t width,
                        uint32_t height) {
    // Writing the table over its own remap file would destroy the input, and the clean-up of a
    // refused run would remove it: such a run touches nothing.
    if (remapFile != nullptr && tableFile != nullptr && safewrite::sameFile(remapFile, tableFile)) {
        std::printf("Error: the table file %s is the remap file %s !\n", tableFile, remapFile);
        return illegal();
    }
    const TransMapResult result = convert(remapFile, tableFile, width, height);
    if (result != TransMapResult::Success && tableFile != nullptr &&
        !safewrite::discardOutput(tableFile))
        std::printf(
            "Error: the table file %s is left from an earlier run and could not be "
            "removed !\n",
            tableFile);
    return result;
}

}  // namespace dpu

void dpuTransMap(const char* remapFile, const char* tableFile, uint32_t width, uint32_t height) {
    dpu::transMap(remapFile, tableFile, width, height);
}
