#include "stored_png.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace ocusim {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kMaxStoredBlock = 65535;  // deflate's limit for one stored block

void putBig32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value >> 24);
    out[at + 1] = static_cast<uint8_t>(value >> 16);
    out[at + 2] = static_cast<uint8_t>(value >> 8);
    out[at + 3] = static_cast<uint8_t>(value);
}

// Length, type and data are in place from `start`; the CRC over type and data goes after them.
void closeChunk(std::vector<uint8_t>& out, size_t start) {
    const size_t dataLength = out.size() - start - 8;
    putBig32(out, start, static_cast<uint32_t>(dataLength));
    const uLong crc = crc32(0L, out.data() + start + 4, static_cast<uInt>(dataLength + 4));
    out.resize(out.size() + 4);
    putBig32(out, out.size() - 4, static_cast<uint32_t>(crc));
}

size_t openChunk(std::vector<uint8_t>& out, const char type[4]) {
    const size_t start = out.size();
    out.resize(start + 8);
    std::memcpy(out.data() + start + 4, type, 4);
    return start;
}

}  // namespace

bool encodeStoredPng(const cv::Mat& grey, std::vector<uint8_t>& out) {
    if (grey.empty() || grey.type() != CV_8UC1)
        return false;
    const size_t rowBytes = static_cast<size_t>(grey.cols) + 1;  // filter byte, then the pixels
    const size_t raw = rowBytes * grey.rows;
    const size_t blocks = (raw + kMaxStoredBlock - 1) / kMaxStoredBlock;
    out.assign(kSignature, kSignature + sizeof kSignature);
    out.reserve(sizeof kSignature + 25 + 12 + 2 + blocks * 5 + raw + 4 + 12);

    size_t chunk = openChunk(out, "IHDR");
    out.resize(out.size() + 13);
    putBig32(out, chunk + 8, static_cast<uint32_t>(grey.cols));
    putBig32(out, chunk + 12, static_cast<uint32_t>(grey.rows));
    out[chunk + 16] = 8;  // bit depth
    out[chunk + 17] = 0;  // grey; compression, filter and interlace methods 0 follow
    closeChunk(out, chunk);

    // The zlib stream: header, stored blocks of the filtered rows (filter 0: none), Adler-32.
    chunk = openChunk(out, "IDAT");
    out.push_back(0x78);
    out.push_back(0x01);
    uLong adler = adler32(0L, Z_NULL, 0);
    size_t row = 0, column = 0;  // position in the filtered rows, column 0 the filter byte
    for (size_t left = raw; left > 0;) {
        const size_t block = std::min(left, kMaxStoredBlock);
        left -= block;
        out.push_back(left == 0 ? 1 : 0);  // last block flag, type "stored"
        out.push_back(static_cast<uint8_t>(block));
        out.push_back(static_cast<uint8_t>(block >> 8));
        out.push_back(static_cast<uint8_t>(~block));
        out.push_back(static_cast<uint8_t>(~block >> 8));
        const size_t begin = out.size();
        out.resize(begin + block);
        for (size_t filled = 0; filled < block;) {
            if (column == 0) {
                out[begin + filled++] = 0;
                column = 1;
                continue;
            }
            const size_t take = std::min(block - filled, rowBytes - column);
            std::memcpy(out.data() + begin + filled,
                        grey.ptr<uint8_t>(static_cast<int>(row)) + (column - 1), take);
            filled += take;
            column += take;
            if (column == rowBytes) {
                column = 0;
                ++row;
            }
        }
        adler = adler32(adler, out.data() + begin, static_cast<uInt>(block));
    }
    out.resize(out.size() + 4);
    putBig32(out, out.size() - 4, static_cast<uint32_t>(adler));
    closeChunk(out, chunk);

    closeChunk(out, openChunk(out, "IEND"));
    return true;
}

}  // namespace ocusim
