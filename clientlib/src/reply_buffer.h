// The last reply of one kind (parameter, remap or IMU block) and the event that announces it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "event.h"

class CReplyBuffer {
  public:
    static constexpr size_t kInitialCapacity = 1024;

    CReplyBuffer();

    // Keeps a copy of the body, growing to its size (never shrinking); when growing fails only
    // the current capacity is kept. Then signals the event.
    void store(const uint8_t* body, size_t size);

    uint8_t* data() { return m_pData.get(); }
    size_t length() const { return m_nLength; }
    // The size of the last body as it arrived, before any cut.
    size_t received() const { return m_nReceived; }
    CEvent& event() { return m_event; }

  private:
    std::unique_ptr<uint8_t[]> m_pData;
    size_t m_nCapacity;
    size_t m_nLength = 0;
    size_t m_nReceived = 0;
    CEvent m_event;
};
