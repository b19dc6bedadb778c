/*
 * Manages one block that incoming chunks fill from front to back, wrapping to the start when
 * little room is left. A mark is a lap number and an offset, and m_nReach holds the same kind of
 * pair for how far writing may go, so comparing the two tells whether marked bytes may have been
 * overwritten. Both advance() on a wrap and reallocate() publish a new lap before relocating what
 * is kept, then settle the reach one chunk past the write position.
 */
#include "halvowire/receive_buffer.h"

#include <algorithm>
#include <new>

namespace {

constexpr uint64_t kOffsetBits = 0xFFFFFFFFu;

uint64_t pack(uint64_t lap, size_t offset) {
    return (lap << 32) | (offset & kOffsetBits);
}

}  // namespace

CReceiveBuffer::CReceiveBuffer(size_t capacity, size_t wrapMargin)
    : m_pData(new uint8_t[capacity]),
      m_nCapacity(capacity),
      m_nWrapMargin(wrapMargin),
      m_nReach(pack(0, kMaxChunk)) {}

void CReceiveBuffer::publishReach(uint64_t lap, size_t reach) {
    m_nReach.store(pack(lap, std::min(reach, m_nCapacity)), std::memory_order_release);
}

uint64_t CReceiveBuffer::markOf(const uint8_t* p) const {
    return pack(m_nLap, static_cast<size_t>(p - m_pData.get()));
}

bool CReceiveBuffer::isIntact(uint64_t mark) const {
    const uint64_t reach = m_nReach.load(std::memory_order_acquire);
    const uint64_t lap = reach >> 32;
    const uint64_t markLap = mark >> 32;
    if (markLap == lap)
        return true;
    // With the reach at lap 5, offset 1000, a mark from lap 4 is intact at offset 1000 but not at
    // 999, and one from lap 3 is gone.
    return markLap + 1 == lap && (mark & kOffsetBits) >= (reach & kOffsetBits);
}

size_t CReceiveBuffer::keep(uint8_t* base, Relocate relocate, void* context) const {
    // Whatever is kept must leave room for one more chunk behind it.
    return relocate != nullptr ? relocate(context, base, m_nCapacity - kMaxChunk) : 0;
}

bool CReceiveBuffer::reallocate(size_t capacity, Relocate relocate, void* context) {
    std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[capacity]);
    if (!fresh)
        return false;
    // The old block goes away: nothing written into it is intact any more.
    m_nLap += 2;
    publishReach(m_nLap, kMaxChunk);
    m_nCapacity = capacity;
    // Relocation may still read from the old block, so this comes before m_pData is replaced.
    m_nWritePosition = keep(fresh.get(), relocate, context);
    m_pData = std::move(fresh);
    publishReach(m_nLap, m_nWritePosition + kMaxChunk);
    return true;
}

void CReceiveBuffer::advance(size_t n, Relocate relocate, void* context) {
    m_nWritePosition += n;
    if (m_nCapacity - m_nWritePosition <= m_nWrapMargin) {
        // What is kept is part of one message, so it never reaches past kWrapMargin.
        ++m_nLap;
        publishReach(m_nLap, kWrapMargin + kMaxChunk);
        m_nWritePosition = keep(m_pData.get(), relocate, context);
    }
    publishReach(m_nLap, m_nWritePosition + kMaxChunk);
}
