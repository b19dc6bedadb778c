// Digests of bytes and files: MD5 (RFC 1321), which the aircraft's set comparison uses, and
// SHA-256 (FIPS 180-4), which the archive and the report record. Written here rather than taken
// from a library so that every module, with Qt or without, gets the same answer from one place.
//
// Every digest is given as lower-case hexadecimal digits (32 for MD5, 64 for SHA-256).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace digest {

namespace detail {
// What a digest was fed and has not compressed yet. Both digests cut a message into 64-byte
// blocks and pad its last one alike (src/blockfeeder.h); only their compress step and the
// byte order of the length differ.
struct Blocks {
    uint64_t length = 0;  // bytes fed
    uint8_t buffer[64];
    size_t buffered = 0;
};
}  // namespace detail

// One message fed in pieces: the digest of all of them, as if they were one block.
class Md5 {
  public:
    Md5();
    void update(const void* data, size_t size);
    // The digest of everything fed so far; the object then starts a new message.
    std::string hex();

  private:
    void block(const uint8_t* p);

    uint32_t state_[4];
    detail::Blocks blocks_;
};

class Sha256 {
  public:
    Sha256();
    void update(const void* data, size_t size);
    // The digest of everything fed so far; the object then starts a new message.
    std::string hex();

  private:
    void block(const uint8_t* p);

    uint32_t state_[8];
    detail::Blocks blocks_;
};

std::string md5Hex(const void* data, size_t size);
std::string sha256Hex(const void* data, size_t size);

// The digest of a file's content; empty for a file that cannot be opened or read to its end.
std::string md5HexOfFile(const std::string& path);
std::string sha256HexOfFile(const std::string& path);

}  // namespace digest
