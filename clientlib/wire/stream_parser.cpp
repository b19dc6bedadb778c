/*
 * Cuts a byte stream into messages with a three-state loop: parse() runs search() until the magic
 * is found, fills m_header, then counts body bytes and hands the finished message to the handler.
 * All progress lives in the members, so a message may be spread over many parse() calls. A header
 * that decodeHeader() refuses is searched again from its second byte by
 * resumeAfterRejectedMagic().
 */
#include "halvowire/stream_parser.h"

#include <algorithm>
#include <cstring>

namespace HalvoWire {

CStreamParser::CStreamParser(Handler handler, void* context)
    : m_handler(handler), m_pContext(context) {}

void CStreamParser::parse(const uint8_t* chunk, size_t size) {
    const uint8_t* p = chunk;
    size_t n = size;
    for (;;) {
        switch (m_state) {
            case State::Searching: {
                const size_t used = search(p, n);
                p += used;
                n -= used;
                if (m_state == State::Searching)
                    return;
                break;
            }
            case State::Header: {
                const size_t take = std::min<size_t>(kHeaderSize - m_nHeaderCount, n);
                std::memcpy(m_header + m_nHeaderCount, p, take);
                m_nHeaderCount += static_cast<uint32_t>(take);
                p += take;
                n -= take;
                if (m_nHeaderCount < kHeaderSize)
                    return;
                // p is now just past the header, which is where the body starts in the caller's
                // memory.
                completeHeader(p);
                break;
            }
            case State::Body: {
                // An empty body completes here at once, without waiting for another chunk.
                const uint32_t need = m_nBodyLength - m_nBodyReceived;
                if (n < need) {
                    m_nBodyReceived += static_cast<uint32_t>(n);
                    return;
                }
                p += need;
                n -= need;
                finishMessage();
                break;
            }
        }
    }
}

size_t CStreamParser::search(const uint8_t* bytes, size_t size) {
    size_t i = 0;
    while (i < size) {
        // m_nSyncMatched carries over between calls: a chunk ending in 12 34 leaves it at 2, and
        // the match goes on only if the next chunk begins with 56.
        if (m_nSyncMatched == 0) {
            const void* hit = std::memchr(bytes + i, kMagic[0], size - i);
            if (hit == nullptr)
                return size;
            i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes) + 1;
            m_nSyncMatched = 1;
            continue;
        }
        const uint8_t b = bytes[i++];
        if (b == kMagic[m_nSyncMatched]) {
            if (++m_nSyncMatched == sizeof kMagic) {
                m_nSyncMatched = 0;
                std::memcpy(m_header, kMagic, sizeof kMagic);
                m_nHeaderCount = sizeof kMagic;
                m_state = State::Header;
                return i;
            }
        } else {
            // The magic's bytes are all different, so a mismatch can only restart the match.
            m_nSyncMatched = (b == kMagic[0]) ? 1 : 0;
        }
    }
    return size;
}

void CStreamParser::completeHeader(const uint8_t* next) {
    if (!decodeHeader(m_header, m_current)) {
        ++m_nErrors;
        resumeAfterRejectedMagic();
        return;
    }
    m_pBody = next;
    // Cannot wrap, because decodeHeader() refuses lengths below 44.
    m_nBodyLength = m_current.length - kHeaderSize;
    m_nBodyReceived = 0;
    m_state = State::Body;
}

void CStreamParser::resumeAfterRejectedMagic() {
    // The 43 header bytes after the magic may have come in earlier chunks, so they are searched
    // from the copy here. They are too few to hold a whole header, so a magic found among them
    // only starts the next header, which the current chunk goes on filling.
    uint8_t rest[kHeaderSize - 1];
    // The copy is needed because search() writes the magic over the start of m_header.
    std::memcpy(rest, m_header + 1, sizeof rest);
    m_state = State::Searching;
    m_nSyncMatched = 0;
    m_nHeaderCount = 0;
    const size_t used = search(rest, sizeof rest);
    if (m_state == State::Header) {
        const size_t left = sizeof rest - used;
        // With a second magic at m_header[10], search() uses 13 bytes and 30 are left, so the
        // count becomes 34 and the last ten come from the current chunk or later ones.
        std::memcpy(m_header + m_nHeaderCount, rest + used, left);
        m_nHeaderCount += static_cast<uint32_t>(left);
    }
}

void CStreamParser::finishMessage() {
    // The state is settled before the handler runs. The handler gets a reference to m_current,
    // which the next header overwrites, so it must copy what it wants to keep.
    m_state = State::Searching;
    m_nHeaderCount = 0;
    m_handler(m_pContext, m_current, m_pBody, m_nBodyLength);
}

void CStreamParser::reset() {
    m_state = State::Searching;
    m_nSyncMatched = 0;
    m_nHeaderCount = 0;
    m_pBody = nullptr;
    m_nBodyLength = 0;
    m_nBodyReceived = 0;
}

size_t CStreamParser::rebase(uint8_t* base, size_t room) {
    if (m_state != State::Body)
        return 0;
    // The full body length is tested, not just the part received, since the rest still has to
    // arrive behind the bytes moved here.
    if (m_nBodyLength > room) {
        ++m_nErrors;
        m_state = State::Searching;
        m_nSyncMatched = 0;
        m_nHeaderCount = 0;
        return 0;
    }
    // memmove, because the new place may overlap the old one.
    if (m_nBodyReceived > 0)
        std::memmove(base, m_pBody, m_nBodyReceived);
    m_pBody = base;
    return m_nBodyReceived;
}

}  // namespace HalvoWire
