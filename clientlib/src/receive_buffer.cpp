/*
 * Hands out one block linearly; advance() and reallocate() both use keep() to carry unfinished
 * bytes over.
 */
#include "receive_buffer.h"

#include <new>

CReceiveBuffer::CReceiveBuffer(size_t capacity, size_t wrapMargin)
    : m_pData(new uint8_t[capacity]), m_nCapacity(capacity), m_nWrapMargin(wrapMargin) {}

size_t CReceiveBuffer::keep(uint8_t* base, Relocate relocate, void* context) const {
    // Whatever is kept must leave room for one more chunk behind it.
    return relocate != nullptr ? relocate(context, base, m_nCapacity - kMaxChunk) : 0;
}

bool CReceiveBuffer::reallocate(size_t capacity, Relocate relocate, void* context) {
    std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[capacity]);
    if (!fresh)
        return false;
    m_nCapacity = capacity;
    // The old block must outlive this call, since the hook may copy from it.
    m_nWritePosition = keep(fresh.get(), relocate, context);
    m_pData = std::move(fresh);
    return true;
}

void CReceiveBuffer::advance(size_t n, Relocate relocate, void* context) {
    m_nWritePosition += n;
    // With 209715200 bytes and a margin of 8388608, writing returns to the front at position
    // 201326592.
    if (m_nCapacity - m_nWritePosition <= m_nWrapMargin) {
        m_nWritePosition = keep(m_pData.get(), relocate, context);
    }
}
