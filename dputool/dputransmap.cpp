#include "dputransmap.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "dputable.h"
#include "resultconvert.h"

namespace dpu {
namespace {

constexpr const char* kErrorLevel = "DPU_TOOL_ERR_LEVEL_ERROR";
constexpr uint32_t kMinWidth = 128;
constexpr uint32_t kMaxWidth = 1920;
constexpr uint32_t kMinHeight = 64;
constexpr uint32_t kMaxHeight = 1080;

// The aircraft's tooling reports these checks with fixed line numbers; they are part of the
// messages, not of this file.
TransMapResult illegal() {
    std::printf("[Level]:%s,[Line]:%d [Info]:Illegal parameter!\n", kErrorLevel, 176);
    return TransMapResult::IllegalParameter;
}

TransMapResult convert(const char* remapFile, const char* tableFile, uint32_t width,
                       uint32_t height) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> remap(
        remapFile != nullptr ? std::fopen(remapFile, "rb") : nullptr, std::fclose);
    if (!remap) {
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
    const size_t pixels = static_cast<size_t>(width) * height;
    std::unique_ptr<float[]> pairs(new (std::nothrow) float[2 * pixels]);
    std::unique_ptr<unsigned char[]> table(
        new (std::nothrow) unsigned char[tableSize(width, height)]);
    const size_t pairsSize = pairs ? remapSize(width, height) : 0;
    const size_t builtSize = table ? tableSize(width, height) : 0;
    if (pairsSize != remapSize(width, height)) {
        std::printf(
            "[Level]:%s,[Line]:%d [Info]:Error:  Src memory size must be equel to (width * "
            "height *  sizeof(FLOAT) * 2) !\n",
            kErrorLevel, 149);
        return illegal();
    }
    if (builtSize != tableSize(width, height)) {
        std::printf(
            "[Level]:%s,[Line]:%d [Info]:Error:  Dst memory size must be equel to (width * "
            "height *  %u + %u) !\n",
            kErrorLevel, 155, 4u, static_cast<unsigned>(kHeaderSize));
        return illegal();
    }
    // A short file would leave the missing pixels at (0, 0): a table that looks right and
    // rectifies wrongly. It is refused like an unreadable one.
    if (std::fread(pairs.get(), 1, pairsSize, remap.get()) != pairsSize) {
        std::printf("Load data fail!\n");
        return TransMapResult::LoadFailed;
    }
    buildTable(pairs.get(), width, height, table.get());
    if (tableFile == nullptr ||
        !HalvoBase::convert::replaceFile(tableFile, table.get(), builtSize)) {
        std::printf("Save data fail!\n");
        return TransMapResult::SaveFailed;
    }
    std::printf("Trans map successful!\n");
    return TransMapResult::Success;
}

}  // namespace

TransMapResult transMap(const char* remapFile, const char* tableFile, uint32_t width,
                        uint32_t height) {
    const TransMapResult result = convert(remapFile, tableFile, width, height);
    if (result != TransMapResult::Success && tableFile != nullptr)
        HalvoBase::convert::discardFile(tableFile);
    return result;
}

}  // namespace dpu

void dpuTransMap(const char* remapFile, const char* tableFile, uint32_t width, uint32_t height) {
    dpu::transMap(remapFile, tableFile, width, height);
}
