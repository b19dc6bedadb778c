// The stream parser on arbitrary bytes cut into arbitrary chunks. Input: one byte k (mod 16),
// then k chunk lengths (each byte + 1; none: 1460-byte chunks as the transport reads), then
// the stream. Whatever the bytes, parsing must stay inside the stream and find the same
// messages whole and chunked, and through a small receive buffer that keeps returning to its
// front.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "halvowire/receive_buffer.h"
#include "halvowire/stream_parser.h"

namespace {

struct Message {
    HalvoWire::MessageHeader header;
    size_t bodyOffset;  // from the start of the stream; for the buffer run, the body's bytes
    std::vector<uint8_t> body;
};

struct Collector {
    const uint8_t* base;
    size_t size;
    bool keepBytes;
    std::vector<Message> messages;

    static void onMessage(void* context, const HalvoWire::MessageHeader& header,
                          const uint8_t* body, uint32_t bodySize) {
        auto* self = static_cast<Collector*>(context);
        Message m{header, 0, {}};
        if (self->keepBytes) {
            m.body.assign(body, body + bodySize);
        } else {
            // A body must lie inside the stream the caller gave.
            if (body < self->base || body + bodySize > self->base + self->size)
                __builtin_trap();
            m.bodyOffset = static_cast<size_t>(body - self->base);
        }
        self->messages.push_back(std::move(m));
    }
};

bool sameHeader(const HalvoWire::MessageHeader& a, const HalvoWire::MessageHeader& b) {
    return a.command == b.command && a.length == b.length && a.control == b.control &&
           a.selector == b.selector && a.option == b.option && a.sensor == b.sensor &&
           a.stamp == b.stamp && a.extra == b.extra;
}

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

size_t relocate(void* context, uint8_t* base, size_t room) {
    return static_cast<HalvoWire::CStreamParser*>(context)->rebase(base, room);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t cutCount = std::min<size_t>(data[0] % 16, size - 1);
    std::vector<size_t> chunks;
    for (size_t i = 0; i < cutCount; ++i)
        chunks.push_back(size_t{data[1 + i]} + 1);
    if (chunks.empty())
        chunks.push_back(CReceiveBuffer::kMaxChunk);
    const uint8_t* stream = data + 1 + cutCount;
    const size_t streamSize = size - 1 - cutCount;

    Collector whole{stream, streamSize, false, {}};
    HalvoWire::CStreamParser wholeParser(&Collector::onMessage, &whole);
    wholeParser.parse(stream, streamSize);

    Collector chunked{stream, streamSize, false, {}};
    HalvoWire::CStreamParser chunkedParser(&Collector::onMessage, &chunked);
    for (size_t at = 0, i = 0; at < streamSize; ++i) {
        const size_t n = std::min(chunks[i % chunks.size()], streamSize - at);
        chunkedParser.parse(stream + at, n);
        at += n;
    }
    check(whole.messages.size() == chunked.messages.size());
    check(wholeParser.errorCount() == chunkedParser.errorCount());
    for (size_t i = 0; i < whole.messages.size(); ++i) {
        check(sameHeader(whole.messages[i].header, chunked.messages[i].header));
        check(whole.messages[i].bodyOffset == chunked.messages[i].bodyOffset);
        check(HalvoWire::isValidLength(whole.messages[i].header.length));
    }

    // Through a receive buffer that wraps after two kilobytes: the same messages must arrive
    // intact, for a stream that fits the buffer's room.
    CReceiveBuffer buffer(8192, 6144);
    if (streamSize > buffer.capacity() - CReceiveBuffer::kMaxChunk)
        return 0;
    Collector wrapped{nullptr, 0, true, {}};
    HalvoWire::CStreamParser wrappedParser(&Collector::onMessage, &wrapped);
    for (size_t at = 0, i = 0; at < streamSize; ++i) {
        const size_t n =
            std::min({chunks[i % chunks.size()], streamSize - at, CReceiveBuffer::kMaxChunk});
        std::memcpy(buffer.writePointer(), stream + at, n);
        wrappedParser.parse(buffer.writePointer(), n);
        buffer.advance(n, &relocate, &wrappedParser);
        at += n;
    }
    // A header may announce a body longer than the buffer's room that this short stream never
    // completes; the buffer run abandons it (one more error) and searches on, the whole run keeps
    // counting. Only then may the two differ.
    if (wrappedParser.errorCount() != wholeParser.errorCount()) {
        check(wrappedParser.errorCount() > wholeParser.errorCount());
        return 0;
    }
    check(whole.messages.size() == wrapped.messages.size());
    for (size_t i = 0; i < whole.messages.size(); ++i) {
        const Message& m = whole.messages[i];
        check(sameHeader(m.header, wrapped.messages[i].header));
        const size_t bodySize = m.header.length - HalvoWire::kHeaderSize;
        check(wrapped.messages[i].body.size() == bodySize);
        check(bodySize == 0 ||
              std::memcmp(wrapped.messages[i].body.data(), stream + m.bodyOffset, bodySize) == 0);
    }
    return 0;
}
