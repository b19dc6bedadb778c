// The aircraft's rectification look-up table ("DPU_1.0"): one 32-bit entry per rectified pixel
// telling the hardware where to sample the raw image, behind a 20-byte header.
//
//   offset 0   crc     CRC-32 (zlib) of every byte from offset 4 to the end
//   offset 4   magic   "DPU_1.0" and a zero byte
//   offset 12  width   uint32, columns of the rectified image
//   offset 16  height  uint32, rows of the rectified image
//   offset 20  entries uint32 per pixel, row-major
//
// All fields little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dpu {

inline constexpr char kMagic[8] = "DPU_1.0";
inline constexpr size_t kMagicOffset = 4;
inline constexpr size_t kWidthOffset = 12;
inline constexpr size_t kHeightOffset = 16;
inline constexpr size_t kHeaderSize = 20;
inline constexpr size_t kRemapPairSize = 2 * sizeof(float);

constexpr size_t tableSize(uint32_t width, uint32_t height) {
    return kHeaderSize + 4 * static_cast<size_t>(width) * height;
}

constexpr size_t remapSize(uint32_t width, uint32_t height) {
    return kRemapPairSize * static_cast<size_t>(width) * height;
}

// Entry of one rectified pixel whose raw-image source position is (x, y), in pixels:
//   bits 31..21 floor(y), 20..10 floor(x) (low 11 bits, two's complement: -1 is 2047),
//   bits 9..5 and 4..0 the fractions of y and x in 1/32 pixel, floor(f * 32 + 0.5) limited to
//   31 so that rounding never carries into the integer part. All arithmetic in single
//   precision. Positions outside the 32-bit integer range (and NaN) saturate to its ends
//   (NaN to the lower one) before the integer part is wrapped.
uint32_t tableEntry(float x, float y);

// zlib's CRC-32 (reflected 0xEDB88320, all-ones start, final complement).
uint32_t crc32Of(const void* data, size_t size);

// Builds a whole table into `table` (tableSize(width, height) bytes) from `pairs`: width * height
// (x, y) source positions in row-major order, the layout of a raw remap file.
void buildTable(const float* pairs, uint32_t width, uint32_t height, unsigned char* table);

}  // namespace dpu
