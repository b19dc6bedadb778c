// Drives the GIF block parser with arbitrary bytes: no read past the data and no endless loop,
// whatever the blocks claim about their lengths.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gifblocks/gifblocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Copied so that the sanitizer sees the exact end of the data.
    const std::vector<uint8_t> bytes(data, data + size);
    const uint8_t* d = bytes.data();

    gif::Screen screen;
    if (gif::ReadScreen(d, size, screen)) {
        for (const gif::Frame& frame : gif::ReadFrames(d, size)) {
            const std::vector<uint8_t> file = gif::FrameFile(d, size, screen, frame);
            if (file.empty() || file.back() != 0x3B)
                __builtin_trap();
            // A frame's own file must parse to that one frame again.
            if (gif::ReadFrames(file.data(), file.size()).size() != 1)
                __builtin_trap();
        }
    }
    // Every offset, as a block and as a sub-block chain.
    for (size_t offset = 0; offset <= size && offset < 4096; ++offset) {
        gif::ClassifyBlock(d, size, offset);
        const int64_t length = gif::BlockLength(d, size, offset);
        if (length > 0 && static_cast<uint64_t>(length) > size - offset)
            __builtin_trap();
        gif::SubBlockChainLength(d, size, offset);
    }
    return 0;
}
