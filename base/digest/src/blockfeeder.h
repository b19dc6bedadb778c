// Feeding a message to a digest in 64-byte blocks, as MD5 and SHA-256 both do: pieces of any
// size gathered into whole blocks for the digest's compress step, and the last block padded
// with 0x80, zeros and the message's length in bits, in the digest's byte order; the digest's
// words are given out in that byte order too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <string>

#include "digest/digest.h"
#include "hex.h"

namespace digest::detail {

enum class ByteOrder { LittleEndian, BigEndian };

// `compress(const uint8_t* block)` takes one whole block.
template <typename Compress>
void feed(Blocks& blocks, const void* data, size_t size, Compress&& compress) {
    if (size == 0)
        return;  // `data` may then be null
    const auto* p = static_cast<const uint8_t*>(data);
    constexpr size_t kBlock = sizeof blocks.buffer;
    blocks.length += size;
    if (blocks.buffered > 0) {
        const size_t take = std::min(size, kBlock - blocks.buffered);
        std::memcpy(blocks.buffer + blocks.buffered, p, take);
        blocks.buffered += take;
        p += take;
        size -= take;
        if (blocks.buffered < kBlock)
            return;
        compress(static_cast<const uint8_t*>(blocks.buffer));
        blocks.buffered = 0;
    }
    for (; size >= kBlock; p += kBlock, size -= kBlock)
        compress(p);
    if (size > 0)
        std::memcpy(blocks.buffer, p, size);
    blocks.buffered = size;
}

// Compresses the padded end of the message; `blocks` is then used up (the digest starts anew).
template <typename Compress>
void finish(Blocks& blocks, ByteOrder lengthOrder, Compress&& compress) {
    const uint64_t bits = blocks.length * 8;
    // 0x80, zeros up to 56 bytes into a block, then the length in bits.
    const uint8_t one = 0x80;
    feed(blocks, &one, 1, compress);
    const uint8_t zero = 0;
    while (blocks.buffered != 56)
        feed(blocks, &zero, 1, compress);
    uint8_t tail[8];
    for (int i = 0; i < 8; ++i) {
        const int shift = lengthOrder == ByteOrder::LittleEndian ? 8 * i : 56 - 8 * i;
        tail[i] = static_cast<uint8_t>(bits >> shift);
    }
    feed(blocks, tail, sizeof tail, compress);
}

// The digest of the message: its end compressed (finish), then the state words as bytes in the
// digest's byte order, in hexadecimal.
template <size_t kWords, typename Compress>
std::string finishHex(Blocks& blocks, const uint32_t (&state)[kWords], ByteOrder order,
                      Compress&& compress) {
    finish(blocks, order, compress);
    uint8_t out[4 * kWords];
    for (size_t i = 0; i < sizeof out; ++i) {
        const size_t shift = order == ByteOrder::LittleEndian ? 8 * (i % 4) : 24 - 8 * (i % 4);
        out[i] = static_cast<uint8_t>(state[i / 4] >> shift);
    }
    return hexOf(out, sizeof out);
}

}  // namespace digest::detail
