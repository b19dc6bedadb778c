// Drives the picture-header reader with arbitrary bytes: no read past the data, no endless
// loop, and a size it reports is never empty.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imageheader/imageheader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Copied so that the sanitizer sees the exact end of the data.
    const std::vector<uint8_t> bytes(data, data + size);
    cv::Size pixels;
    if (headerImageSize(bytes.data(), bytes.size(), pixels) &&
        (pixels.width <= 0 || pixels.height <= 0))
        __builtin_trap();
    return 0;
}
