// The telemetry records the aircraft streams (messages 201 to 205), filled from where the pair
// is. Only the time stamp means anything to the tool; the rest is plausible content.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "halvobase.h"
#include "ocusim/frame_truth.h"

namespace ocusim {

// The kinds of the telemetry table (halvobase.h), 0 to 4 in the order of its commands.
constexpr int kTelemetryKinds = HalvoBase::kTelemetryKindCount;

// The kind's short name ("att", "ned", ...); empty for any other kind.
const char* telemetryName(int kind);

// Records per second of each kind while subscribed; 0 never sends it.
struct TelemetryRates {
    std::array<double, kTelemetryKinds> hz = {50, 20, 5, 10, 10};

    // "KIND=HZ", HZ from 0 to 1000; false (nothing changed) otherwise.
    bool apply(const std::string& text);
};

// The record of `kind` (its full size, the time stamp at its place), for the pair at `pose`.
std::vector<uint8_t> telemetryRecord(int kind, uint64_t stamp, const FrameTruth& pose);

}  // namespace ocusim
