// The transport's receive memory. Chunks land one after another at the write position, so a
// message that arrives in many pieces is one contiguous block that the stores can point into
// without copying. Once no more than the wrap margin is left, writing starts again from the
// front, and the part of a message still being received moves there first: no message is ever
// torn by the return to the front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class CReceiveBuffer {
  public:
    static constexpr size_t kMaxChunk = 1460;
    static constexpr size_t kSmallCapacity = 655360;
    static constexpr size_t kLargeCapacity = 209715200;
    static constexpr size_t kWrapMargin = 8388608;

    // Moves the bytes still needed to `base` (room: what may be kept there) and returns their
    // count; the next chunk is then written right after them.
    using Relocate = size_t (*)(void* context, uint8_t* base, size_t room);

    explicit CReceiveBuffer(size_t capacity = kSmallCapacity, size_t wrapMargin = kWrapMargin);

    // Replaces the memory with a fresh block of `capacity` bytes, moving the bytes still needed
    // into it. False when the block cannot be had; then nothing changes.
    bool reallocate(size_t capacity, Relocate relocate, void* context);

    uint8_t* writePointer() { return m_pData.get() + m_nWritePosition; }
    size_t writePosition() const { return m_nWritePosition; }
    size_t capacity() const { return m_nCapacity; }

    // Accounts for n bytes just written at writePointer() (n <= kMaxChunk).
    void advance(size_t n, Relocate relocate, void* context);

  private:
    size_t keep(uint8_t* base, Relocate relocate, void* context) const;

    std::unique_ptr<uint8_t[]> m_pData;
    size_t m_nCapacity;
    size_t m_nWrapMargin;
    size_t m_nWritePosition = 0;
};
