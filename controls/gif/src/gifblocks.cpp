/*
 * Walks the block structure of a GIF held in memory and cuts it into frames without decoding a
 * pixel. ClassifyBlock names the block at an offset, BlockLength measures it, and NextFrame steps
 * from block to block on those two until it has one frame's byte range. ReadFrames starts behind
 * the header and global colour table that ReadScreen measured, and FrameFile turns a range back
 * into a standalone GIF. Offsets count from the start of the data, and nothing here keeps state
 * between calls.
 */
#include "gifblocks/gifblocks.h"

namespace gif {

namespace {

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Fixed part plus the sub-block chain that follows it.
int64_t withChain(const uint8_t* data, size_t size, size_t offset, size_t fixed) {
    const int64_t chain = SubBlockChainLength(data, size, offset + fixed);
    return chain < 0 ? -1 : static_cast<int64_t>(fixed) + chain;
}

// Moves past the block at `offset`; false when its length is not positive or passes the end.
bool skipBlock(const uint8_t* data, size_t size, size_t& offset) {
    const int64_t length = BlockLength(data, size, offset);
    // A positive length means ClassifyBlock found `offset` inside the data, so the subtraction
    // cannot wrap. Refusing zero also guarantees that loops over skipBlock move forward.
    if (length <= 0 || static_cast<uint64_t>(length) > size - offset)
        return false;
    offset += static_cast<size_t>(length);
    return true;
}

}  // namespace

size_t ColorTableSize(uint8_t packed) {
    if ((packed & 0x80) == 0)
        return 0;
    // The low three bits n stand for 2^(n+1) colours of 3 bytes each: 0x87 gives 3 << 8 = 768
    // bytes, 0x80 gives 6.
    return 3u << ((packed & 0x07) + 1);
}

int64_t SubBlockChainLength(const uint8_t* data, size_t size, size_t offset) {
    int64_t length = 0;
    size_t pos = offset;
    while (true) {
        if (pos >= size)
            return -1;
        const uint8_t count = data[pos];
        // The count byte itself is included, and so is the closing zero: 03 a b c 00 adds 4, then
        // 1, and returns 5. A chain that runs out before its zero byte fails with -1.
        length += count + 1;
        if (count == 0)
            return length;
        pos += static_cast<size_t>(count) + 1;
    }
}

BlockKind ClassifyBlock(const uint8_t* data, size_t size, size_t offset) {
    if (offset >= size)
        return BlockKind::Unknown;
    switch (data[offset]) {
        case 0x2C:
            return BlockKind::ImageDescriptor;
        case 0x3B:
            return BlockKind::Trailer;
        case 0x21:
            if (offset + 1 >= size)
                return BlockKind::Unknown;
            switch (data[offset + 1]) {
                case 0xFF:
                    return BlockKind::ApplicationExtension;
                case 0xFE:
                    return BlockKind::CommentExtension;
                case 0xF9:
                    return BlockKind::GraphicControlExtension;
                case 0x01:
                    return BlockKind::PlainTextExtension;
                default:
                    return BlockKind::Unknown;
            }
        default:
            return BlockKind::Unknown;
    }
}

int64_t BlockLength(const uint8_t* data, size_t size, size_t offset) {
    int64_t length = 0;
    switch (ClassifyBlock(data, size, offset)) {
        case BlockKind::ApplicationExtension:
            length = withChain(data, size, offset, 14);
            break;
        case BlockKind::CommentExtension:
            length = withChain(data, size, offset, 2);
            break;
        case BlockKind::GraphicControlExtension:
            length = 8;
            break;
        case BlockKind::PlainTextExtension:
            length = withChain(data, size, offset, 15);
            break;
        case BlockKind::ImageDescriptor: {
            if (offset + 9 >= size)
                return -1;
            const size_t localTable = ColorTableSize(data[offset + 9]);
            // Ten descriptor bytes, the local colour table and the LZW minimum code size byte come
            // before the chain. With a 768-byte table the fixed part is 779.
            length = withChain(data, size, offset, 11 + localTable);
            break;
        }
        case BlockKind::Trailer:
            length = 1;
            break;
        case BlockKind::Unknown:
            return 0;
    }
    // Fixed-size blocks are checked against the end only here: a graphic control extension with 5
    // bytes left gets 8 above and becomes -1. After a positive length, callers may read the whole
    // block.
    if (length <= 0 || static_cast<uint64_t>(length) > size - offset)
        return -1;
    return length;
}

bool ReadScreen(const uint8_t* data, size_t size, Screen& screen) {
    if (size < 13 || data[0] != 'G' || data[1] != 'I' || data[2] != 'F')
        return false;
    screen.width = le16(data + 6);
    screen.height = le16(data + 8);
    screen.globalTableSize = ColorTableSize(data[10]);
    screen.prefixSize = 13 + screen.globalTableSize;
    return true;
}

bool NextFrame(const uint8_t* data, size_t size, size_t& offset, Frame& frame) {
    BlockKind kind = ClassifyBlock(data, size, offset);
    while (kind == BlockKind::ApplicationExtension || kind == BlockKind::CommentExtension) {
        if (!skipBlock(data, size, offset))
            return false;
        kind = ClassifyBlock(data, size, offset);
    }
    if (kind == BlockKind::Unknown || kind == BlockKind::Trailer)
        return false;

    // ReadFrames passes the same Frame each time, so without this reset a frame that has no
    // graphic control extension would inherit the previous one's delay and disposal.
    frame = Frame{};
    frame.begin = offset;
    if (kind == BlockKind::GraphicControlExtension) {
        if (BlockLength(data, size, offset) <= 0)
            return false;
        frame.disposal = (data[offset + 3] >> 2) & 0x07;
        frame.delay = le16(data + offset + 4);
        if (!skipBlock(data, size, offset))
            return false;
        kind = ClassifyBlock(data, size, offset);
        // Extensions between the control block and its image stay inside the frame's range,
        // whereas those skipped before `begin` are left out. A second control block here is
        // skipped too, and the first one's delay and disposal stand.
        while (kind != BlockKind::ImageDescriptor && kind != BlockKind::PlainTextExtension) {
            if (kind == BlockKind::Unknown || kind == BlockKind::Trailer)
                return false;
            if (!skipBlock(data, size, offset))
                return false;
            kind = ClassifyBlock(data, size, offset);
        }
    }
    if (kind == BlockKind::ImageDescriptor) {
        if (BlockLength(data, size, offset) <= 0)
            return false;
        frame.left = le16(data + offset + 1);
        frame.top = le16(data + offset + 3);
        frame.width = le16(data + offset + 5);
        frame.height = le16(data + offset + 7);
    }
    if (!skipBlock(data, size, offset))
        return false;
    frame.end = offset;
    return true;
}

std::vector<Frame> ReadFrames(const uint8_t* data, size_t size) {
    std::vector<Frame> frames;
    Screen screen;
    if (!ReadScreen(data, size, screen))
        return frames;
    // A colour table cut short puts this offset at or past the end, and the loop never runs. When
    // a later block is damaged, the frames found before it are still returned.
    size_t offset = screen.prefixSize;
    Frame frame;
    while (offset < size && NextFrame(data, size, offset, frame))
        frames.push_back(frame);
    return frames;
}

bool WithinDecodeBound(const Screen& screen, size_t frameCount) {
    // Sides are 16-bit and the frame count is bounded by the file size, so nothing overflows.
    const int64_t area = int64_t{screen.width} * screen.height;
    return static_cast<uint64_t>(area) * frameCount <= static_cast<uint64_t>(kMaxDecodedPixels);
}

std::vector<uint8_t> FrameFile(const uint8_t* data, size_t size, const Screen& screen,
                               const Frame& frame) {
    std::vector<uint8_t> file;
    if (screen.prefixSize > size || frame.begin > frame.end || frame.end > size)
        return file;
    file.reserve(screen.prefixSize + (frame.end - frame.begin) + 1);
    file.insert(file.end(), data, data + screen.prefixSize);
    file.insert(file.end(), data + frame.begin, data + frame.end);
    // The frame's range ends before the source's own trailer, so the small file needs one of its
    // own.
    file.push_back(0x3B);
    return file;
}

}  // namespace gif
