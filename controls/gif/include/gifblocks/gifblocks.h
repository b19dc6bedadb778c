// The block structure of a GIF89a file, as far as cutting it into frames needs: block kinds and
// lengths, and for each frame where it starts and ends, its rectangle, delay and disposal.
//
// Works on untrusted bytes: every read is checked against the size, every length that would run
// past the end is invalid, and every loop advances, so no input reads out of bounds or hangs.
// No Qt here, so the fuzz harness builds on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gif {

enum class BlockKind {
    ApplicationExtension,     // 0x21 0xFF
    CommentExtension,         // 0x21 0xFE
    GraphicControlExtension,  // 0x21 0xF9
    PlainTextExtension,       // 0x21 0x01
    ImageDescriptor,          // 0x2C
    Trailer,                  // 0x3B
    Unknown,
};

// Bytes of a colour table whose descriptor has this packed byte: 3 * 2^(n + 1) with n the low
// three bits, and 0 unless bit 7 is set.
size_t ColorTableSize(uint8_t packed);

// Sum of (size byte + 1) over the sub-blocks at `offset`, plus 1 for the terminating zero;
// -1 when the chain runs past the end.
int64_t SubBlockChainLength(const uint8_t* data, size_t size, size_t offset);

BlockKind ClassifyBlock(const uint8_t* data, size_t size, size_t offset);

// Length of the block at `offset`; 0 or less when it is unknown or would pass the end.
int64_t BlockLength(const uint8_t* data, size_t size, size_t offset);

struct Screen {
    int width = 0;  // logical screen, pixels
    int height = 0;
    size_t globalTableSize = 0;  // bytes
    size_t prefixSize = 0;       // header, logical screen descriptor and global colour table
};

// True for data that starts with "GIF" and holds a logical screen descriptor.
bool ReadScreen(const uint8_t* data, size_t size, Screen& screen);

struct Frame {
    size_t begin = 0;       // its graphic control extension, or its image when it has none
    size_t end = 0;         // just past its image descriptor (or plain text) block with sub-blocks
    uint32_t delay = 0;     // hundredths of a second; 0 without a graphic control extension
    uint32_t disposal = 0;  // 0 to 7
    int left = 0;           // in the logical screen
    int top = 0;
    int width = 0;
    int height = 0;
};

// Reads the frame at `offset` and moves `offset` past it. False at the trailer, at an unknown
// block, or when a block would pass the end; `offset` is then unspecified.
bool NextFrame(const uint8_t* data, size_t size, size_t& offset, Frame& frame);

// Every frame from the end of the prefix on, up to the first that cannot be read.
std::vector<Frame> ReadFrames(const uint8_t* data, size_t size);

// The most pixels the frames of one GIF may add up to, counting each frame at the size of the
// logical screen, which is what the decoder fills for each one: 4096 x 4096, 64 MiB of decoded
// pixels. The guide animations need about an eighth of it (28 frames of 300 x 225); a small file
// can declare far more (1000 frames of 1000 x 1000 in 1.7 MB), which is refused unread.
constexpr int64_t kMaxDecodedPixels = int64_t{4096} * 4096;

// Whether decoding `frameCount` frames of this screen stays within kMaxDecodedPixels.
bool WithinDecodeBound(const Screen& screen, size_t frameCount);

// A GIF of its own for one frame: the file's prefix, the frame's bytes, then the trailer.
std::vector<uint8_t> FrameFile(const uint8_t* data, size_t size, const Screen& screen,
                               const Frame& frame);

}  // namespace gif
