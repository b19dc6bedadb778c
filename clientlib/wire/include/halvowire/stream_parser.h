// Finds the messages in a byte stream that arrives in arbitrary chunks.
//
// An explicit state machine over caller-owned memory: the header is assembled in a fixed array
// here, a body is never copied. A dispatched body points into the caller's chunks, so the caller
// must keep consecutive chunks contiguous until a body completes; when it reuses its memory it
// calls rebase() first. Garbage, a bad header or an impossible length is counted and skipped, and
// the search resumes at the byte after the rejected magic, so how the stream was cut never
// changes which messages are found.
#pragma once

#include <cstddef>
#include <cstdint>

#include "halvowire/wire.h"

namespace HalvoWire {

class CStreamParser {
  public:
    // Called for every complete message, on the thread that calls parse(). `body` points into
    // the caller's memory (bodySize bytes, possibly 0).
    using Handler = void (*)(void* context, const MessageHeader& header, const uint8_t* body,
                             uint32_t bodySize);

    CStreamParser(Handler handler, void* context);

    void parse(const uint8_t* chunk, size_t size);

    // Moves the part of the body received so far to `base` and returns its size; the next
    // chunk must then start at base + that size. A body longer than `room` cannot be kept: it is
    // abandoned (counted as an error), the search starts again and 0 is returned.
    size_t rebase(uint8_t* base, size_t room);

    // Forgets the message in progress: the bytes that follow come from a fresh stream (a new
    // connection), so they can neither finish its body nor its header.
    void reset();

    // Rejected headers and abandoned bodies so far.
    uint64_t errorCount() const { return m_nErrors; }

  private:
    enum class State { Searching, Header, Body };

    size_t search(const uint8_t* bytes, size_t size);
    void completeHeader(const uint8_t* next);
    void resumeAfterRejectedMagic();
    void finishMessage();

    Handler m_handler;
    void* m_pContext;

    State m_state = State::Searching;
    uint32_t m_nSyncMatched = 0;  // magic bytes matched so far while searching
    uint8_t m_header[kHeaderSize] = {};
    uint32_t m_nHeaderCount = 0;  // bytes of m_header filled
    MessageHeader m_current;
    const uint8_t* m_pBody = nullptr;
    uint32_t m_nBodyLength = 0;
    uint32_t m_nBodyReceived = 0;
    uint64_t m_nErrors = 0;
};

}  // namespace HalvoWire
