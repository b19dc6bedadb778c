/*
 * Copies a reply body into reused memory and signals the event last, so a waiter finds bytes and
 * lengths in place.
 */
#include "reply_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

CReplyBuffer::CReplyBuffer()
    : m_pData(new uint8_t[kInitialCapacity]), m_nCapacity(kInitialCapacity) {}

void CReplyBuffer::store(const uint8_t* body, size_t size) {
    if (size > m_nCapacity) {
        if (uint8_t* grown = new (std::nothrow) uint8_t[size]) {
            m_pData.reset(grown);
            m_nCapacity = size;
        }
    }
    m_nReceived = size;
    // When growing to 3000 fails at capacity 1024, the length is 1024 while the received size
    // stays 3000.
    m_nLength = std::min(size, m_nCapacity);
    if (m_nLength > 0)
        std::memcpy(m_pData.get(), body, m_nLength);
    m_event.set();
}
