// The aircraft link's message framing: a 44-byte header, then an optional body. Shared by the
// client library and anything that plays the aircraft's side.
//
// Word 0 is the four bytes 12 34 56 78 on the wire, never byte-swapped; words 1 to 10 are
// big-endian. The 64-bit stamp and extra values travel as low word, then high word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "halvobase.h"

namespace HalvoWire {

inline constexpr uint8_t kMagic[4] = {0x12, 0x34, 0x56, 0x78};
inline constexpr uint32_t kHeaderSize = 44;
// Exclusive upper bound of a message's total length, header included.
inline constexpr uint32_t kMaxMessageLength = 8388608;

// The same code serves a request and its reply. The telemetry commands (CmdAtt to CmdGim) come
// from the telemetry table.
enum Command : uint32_t {
    CmdFirmwareId = 100,
    CmdCalibParam = 101,
    CmdCalibRemap = 102,
    CmdCalibImu = 103,
    CmdVision = 200,
// clang-format off
#define HALVO_WIRE_TELEMETRY_COMMAND(code, record, word, callbackWord, name) Cmd##word = code,
    HALVO_TELEMETRY(HALVO_WIRE_TELEMETRY_COMMAND)
#undef HALVO_WIRE_TELEMETRY_COMMAND
    // clang-format on
    CmdPublishParam = 300,
    CmdPublishRemap = 301,
    CmdPublishFile = 302,
    CmdReboot = 303,
};

// The telemetry command of kind 0 to kTelemetryKindCount - 1 (the table's order).
constexpr uint32_t telemetryCommand(int kind) {
    return CmdAtt + static_cast<uint32_t>(kind);
}

// The kind of a telemetry command; -1 for any other command.
constexpr int telemetryKindOf(uint32_t command) {
    return command >= CmdAtt && command - CmdAtt < uint32_t{HalvoBase::kTelemetryKindCount}
               ? static_cast<int>(command - CmdAtt)
               : -1;
}

// Words 1 to 10 in host order. `length` counts the header too.
struct MessageHeader {
    uint32_t command = 0;
    uint32_t length = kHeaderSize;
    uint32_t control = 0;
    uint32_t selector = 0;
    uint32_t option = 0;
    uint32_t sensor = 0;
    uint64_t stamp = 0;
    uint64_t extra = 0;
};

// True when a message of this total length may cross the link.
constexpr bool isValidLength(uint64_t length) {
    return length >= kHeaderSize && length < kMaxMessageLength;
}

void encodeHeader(const MessageHeader& header, uint8_t out[kHeaderSize]);

// Fills `header` from 44 wire bytes; false when the magic is wrong or the length impossible
// (then `header` is left unspecified).
bool decodeHeader(const uint8_t in[kHeaderSize], MessageHeader& header);

// A whole message: `header` with its length set to 44 + bodySize, then the body.
std::vector<uint8_t> encodeMessage(MessageHeader header, const uint8_t* body, size_t bodySize);

}  // namespace HalvoWire
