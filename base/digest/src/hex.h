// What both digests share: the hexadecimal form and reading a file through a digest.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace digest::detail {

inline std::string hexOf(const uint8_t* bytes, size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        hex += kHex[bytes[i] >> 4];
        hex += kHex[bytes[i] & 0xf];
    }
    return hex;
}

template <typename Digest>
std::string hexOfBytes(const void* data, size_t size) {
    Digest digest;
    digest.update(data, size);
    return digest.hex();
}

// Only a regular file has a digest: a folder, a pipe or a device that was put at the name is
// refused rather than read as empty or waited on.
template <typename Digest>
std::string hexOfFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    Digest digest;
    char buffer[1 << 16];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        digest.update(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok ? digest.hex() : std::string();
}

}  // namespace digest::detail
