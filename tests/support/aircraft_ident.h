// The archive's name of a test aircraft, from the ident it reports (for the tests that link the
// archive).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "ocuarchive/RunFolder.h"

namespace ocutest {

// The name the archive files the aircraft under whose 64-byte ident begins with `ident`, the rest
// zero.
inline std::string aircraftOf(const std::string& ident) {
    uint8_t block[64] = {};
    std::memcpy(block, ident.data(), std::min(ident.size(), sizeof block));
    return ocuarchive::AircraftName(block);
}

}  // namespace ocutest
