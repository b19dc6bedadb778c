// The made-up files an upload test sends: bytes of a seed's own, written where the upload reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace uploadtest {

using Bytes = std::vector<uint8_t>;

// Two seeds give different bytes at every offset, and the i / 251 term keeps the run from
// repeating every 256 bytes, so a read-back that returned another part of a file is told apart.
inline Bytes pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return bytes;
}

inline void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

}  // namespace uploadtest
