// The transport's receive memory. Chunks land one after another at the write position, so a
// message that arrives in many pieces is one contiguous block that the stores can point into
// without copying. Once no more than the wrap margin is left, writing starts again from the
// front, and the part of a message still being received moves there first: no message is ever
// torn by the return to the front. A message kept after it completed is overwritten once the
// writer comes round again; its mark tells whether that has happened.
#pragma once

#include <atomic>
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

    // Where bytes at `p` (written in the current lap) lie: the lap in the high 32 bits, the
    // offset in the low ones. Taken on the writing thread.
    uint64_t markOf(const uint8_t* p) const;
    // Whether bytes that were marked when written are still untouched: same lap, or the lap
    // before and above everything the writer has reached (or may be writing) since. Any thread.
    bool isIntact(uint64_t mark) const;

    uint8_t* writePointer() { return m_pData.get() + m_nWritePosition; }
    size_t writePosition() const { return m_nWritePosition; }
    size_t capacity() const { return m_nCapacity; }

    // Accounts for n bytes just written at writePointer() (n <= kMaxChunk).
    void advance(size_t n, Relocate relocate, void* context);

  private:
    size_t keep(uint8_t* base, Relocate relocate, void* context) const;
    // Publishes the lap and how far into the buffer it may have written, before it writes.
    void publishReach(uint64_t lap, size_t reach);

    std::unique_ptr<uint8_t[]> m_pData;
    size_t m_nCapacity;
    size_t m_nWrapMargin;
    size_t m_nWritePosition = 0;
    uint64_t m_nLap = 0;  // the writer's own copy
    // Lap (high 32 bits) and reach (low 32 bits): the end of what the writer has written in
    // this lap plus the chunk it may be receiving. Written by the writer, read by anyone.
    std::atomic<uint64_t> m_nReach;
};
