/*
 * Builds small GIF files in memory for tests. Make writes the header and a fixed four-colour
 * palette, then the optional extensions, then the frames, each filled with one colour. Pixel data
 * passes through lzw, which packs the codes, and subBlocks, which cuts the bytes into
 * length-prefixed pieces.
 */
#include "gifwriter.h"

namespace gifwriter {

namespace {

// Low byte first, as GIF stores numbers: 300 becomes 0x2C, 0x01. Bits above the sixteenth are
// lost.
void le16(std::vector<uint8_t>& out, int value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

// LZW data that a decoder reads without a growing dictionary: minimum code size 2, 3-bit codes,
// and a clear code before every second pixel so the code width never changes.
std::vector<uint8_t> lzw(size_t pixels, uint8_t color) {
    // Colours must be 0 to 3, since 4 and 5 are control codes. Twelve pixels give 6 + 12 + 1 = 19
    // codes, or 57 bits in 8 bytes.
    std::vector<int> codes;
    for (size_t i = 0; i < pixels; ++i) {
        if (i % 2 == 0)
            codes.push_back(4);  // clear
        codes.push_back(color);
    }
    codes.push_back(5);  // end of information
    std::vector<uint8_t> bytes;
    uint32_t buffer = 0;
    int bits = 0;
    for (int code : codes) {
        // Codes fill each byte from its lowest bit: 4, 1, 1 give 0x4C with one bit left over.
        buffer |= static_cast<uint32_t>(code) << bits;
        bits += 3;
        while (bits >= 8) {
            bytes.push_back(static_cast<uint8_t>(buffer & 0xFF));
            buffer >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0)
        bytes.push_back(static_cast<uint8_t>(buffer & 0xFF));
    return bytes;
}

// 600 bytes become blocks of 255, 255 and 90. The closing zero length ends the chain, and is all
// that empty data writes.
void subBlocks(std::vector<uint8_t>& out, const std::vector<uint8_t>& data) {
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + at, data.begin() + at + n);
    }
    out.push_back(0);
}

}  // namespace

std::vector<uint8_t> Make(int width, int height, const std::vector<Frame>& frames,
                          const Options& options) {
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    le16(out, width);
    le16(out, height);
    out.push_back(0x81);  // global table of 4 colours
    out.push_back(0);     // background index
    out.push_back(0);
    // Stored in index order as white, red, green, blue; a frame's color is an index into this
    // table.
    const uint8_t palette[12] = {255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    out.insert(out.end(), palette, palette + 12);
    if (options.loopExtension) {
        const uint8_t loop[] = {0x21, 0xFF, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
                                'E',  '2',  '.', '0', 3,   1,   0,   0,   0};
        out.insert(out.end(), loop, loop + sizeof loop);
    }
    if (!options.comment.empty()) {
        out.push_back(0x21);
        out.push_back(0xFE);
        subBlocks(out, std::vector<uint8_t>(options.comment.begin(), options.comment.end()));
    }
    for (const Frame& f : frames) {
        // A negative delay leaves out the whole control block, and the frame's disposal with it.
        if (f.delay >= 0) {
            out.push_back(0x21);
            out.push_back(0xF9);
            out.push_back(4);
            // The disposal method sits in bits 2 to 4, so method 2 is stored as 8.
            out.push_back(static_cast<uint8_t>((f.disposal & 7) << 2));
            le16(out, f.delay);
            out.push_back(0);
            out.push_back(0);
        }
        out.push_back(0x2C);
        le16(out, f.left);
        le16(out, f.top);
        le16(out, f.width);
        le16(out, f.height);
        out.push_back(0);  // no local table
        out.push_back(2);  // minimum code size
        subBlocks(out, lzw(static_cast<size_t>(f.width) * f.height, f.color));
    }
    out.push_back(0x3B);
    return out;
}

}  // namespace gifwriter
