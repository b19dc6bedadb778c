// Text the tests look through: logs, replies, report files.
#pragma once

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>

namespace ocutest {

// How many times `needle` stands in `text`, overlapping ones each counted.
inline size_t countOf(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// The bytes of the file at `path`; empty when it cannot be read.
inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace ocutest
