#include "imageheader/imageheader.h"

#include <cstdlib>
#include <cstring>

namespace {

uint32_t bigEndian16(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

uint32_t bigEndian32(const uint8_t* p) {
    return bigEndian16(p) << 16 | bigEndian16(p + 2);
}

int32_t littleEndian32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}

int16_t littleEndian16(const uint8_t* p) {
    return static_cast<int16_t>(p[0] | p[1] << 8);
}

// Sides that do not fit an int are reported as the largest int, which no bound lets through.
bool setSize(uint64_t width, uint64_t height, cv::Size& pixels) {
    if (width == 0 || height == 0)
        return false;
    const uint64_t most = static_cast<uint64_t>(INT32_MAX);
    pixels = cv::Size(static_cast<int>(width < most ? width : most),
                      static_cast<int>(height < most ? height : most));
    return true;
}

bool pngSize(const uint8_t* data, size_t size, cv::Size& pixels) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The signature, then the first chunk, which must be IHDR: length, type, width, height.
    if (size < 24 || std::memcmp(data, kSignature, 8) != 0 || std::memcmp(data + 12, "IHDR", 4))
        return false;
    return setSize(bigEndian32(data + 16), bigEndian32(data + 20), pixels);
}

// The start-of-frame markers: C0 to CF but for C4 (Huffman tables), C8 (reserved) and CC
// (arithmetic coding conditions).
bool isStartOfFrame(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool jpegSize(const uint8_t* data, size_t size, cv::Size& pixels) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    size_t pos = 2;
    while (pos + 1 < size) {
        if (data[pos] != 0xFF)
            return false;
        while (pos + 1 < size && data[pos + 1] == 0xFF)  // fill bytes
            ++pos;
        if (pos + 1 >= size)
            return false;
        const uint8_t marker = data[pos + 1];
        pos += 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))  // no length follows
            continue;
        if (marker == 0xD9 || marker == 0xDA)  // end of image, or scan data before any frame
            return false;
        if (pos + 2 > size)
            return false;
        const uint32_t length = bigEndian16(data + pos);
        if (length < 2 || pos + length > size)
            return false;
        if (isStartOfFrame(marker)) {
            // Length, sample precision, height, width.
            if (length < 7)
                return false;
            return setSize(bigEndian16(data + pos + 5), bigEndian16(data + pos + 3), pixels);
        }
        pos += length;
    }
    return false;
}

bool bmpSize(const uint8_t* data, size_t size, cv::Size& pixels) {
    if (size < 26 || data[0] != 'B' || data[1] != 'M')
        return false;
    const int32_t infoSize = littleEndian32(data + 14);
    if (infoSize == 12)  // the old core header: 16-bit sides
        return setSize(static_cast<uint16_t>(littleEndian16(data + 18)),
                       static_cast<uint16_t>(littleEndian16(data + 20)), pixels);
    if (infoSize < 40)
        return false;
    // A negative height stores the rows top-down; the picture is as high either way.
    const int64_t width = littleEndian32(data + 18);
    const int64_t height = littleEndian32(data + 22);
    if (width <= 0)
        return false;
    return setSize(static_cast<uint64_t>(width), static_cast<uint64_t>(std::llabs(height)), pixels);
}

}  // namespace

bool headerImageSize(const uint8_t* data, size_t size, cv::Size& pixels) {
    if (data == nullptr)
        return false;
    return pngSize(data, size, pixels) || jpegSize(data, size, pixels) ||
           bmpSize(data, size, pixels);
}
