/*
 * Converts a MessageHeader to and from its 44 wire bytes at fixed offsets, using shifts so that
 * the host's own byte order does not matter. encodeHeader() and decodeHeader() must agree on the
 * offsets, and encodeMessage() puts an encoded header in front of a body.
 */
#include "halvowire/wire.h"

#include <cstring>

namespace HalvoWire {
namespace {

void putWord(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

uint32_t getWord(const uint8_t* in) {
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) |
           uint32_t{in[3]};
}

// The value 0x0000000100000002 goes out as 00 00 00 02 00 00 00 01.
void putWide(uint8_t* out, uint64_t value) {
    putWord(out, static_cast<uint32_t>(value));
    putWord(out + 4, static_cast<uint32_t>(value >> 32));
}

uint64_t getWide(const uint8_t* in) {
    return uint64_t{getWord(in)} | (uint64_t{getWord(in + 4)} << 32);
}

}  // namespace

void encodeHeader(const MessageHeader& header, uint8_t out[kHeaderSize]) {
    std::memcpy(out, kMagic, sizeof kMagic);
    putWord(out + 4, header.command);
    putWord(out + 8, header.length);
    putWord(out + 12, header.control);
    putWord(out + 16, header.selector);
    putWord(out + 20, header.option);
    putWord(out + 24, header.sensor);
    putWide(out + 28, header.stamp);
    putWide(out + 36, header.extra);
}

bool decodeHeader(const uint8_t in[kHeaderSize], MessageHeader& header) {
    if (std::memcmp(in, kMagic, sizeof kMagic) != 0)
        return false;
    header.command = getWord(in + 4);
    header.length = getWord(in + 8);
    header.control = getWord(in + 12);
    header.selector = getWord(in + 16);
    header.option = getWord(in + 20);
    header.sensor = getWord(in + 24);
    header.stamp = getWide(in + 28);
    header.extra = getWide(in + 36);
    // The fields are filled even when this returns false, so a caller must test the result before
    // using them. Lengths from 44 to 8388607 pass.
    return isValidLength(header.length);
}

std::vector<uint8_t> encodeMessage(MessageHeader header, const uint8_t* body, size_t bodySize) {
    header.length = static_cast<uint32_t>(kHeaderSize + bodySize);
    std::vector<uint8_t> message(kHeaderSize + bodySize);
    encodeHeader(header, message.data());
    // An empty body may come with a null pointer, which memcpy must not be given.
    if (bodySize > 0)
        std::memcpy(message.data() + kHeaderSize, body, bodySize);
    return message;
}

}  // namespace HalvoWire
