// The image parts of one sensor's frames, kept until a complete frame is taken. Parts are not
// copied: a frame points into the receive buffer, and each part carries the buffer's mark of
// where it lies, so that a frame the writer has since come round over is dropped, not handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "halvobase.h"
#include "halvowire/wire.h"

class CFrameStore {
  public:
    // Records at which the next image part empties the store: parts that never complete a
    // frame must not pile up.
    static constexpr size_t kPurgeAt = 40;

    // Stores the part `header.selector` (bit 1, 2 or 4) of the frame `header.stamp`; the frame
    // is complete once its parts equal `requiredParts` exactly.
    void addPart(const HalvoWire::MessageHeader& header, const uint8_t* body, uint32_t size,
                 uint32_t requiredParts, uint64_t mark);

    // Tells whether the bytes under a part's mark are still as they arrived.
    using IntactCheck = std::function<bool(uint64_t mark)>;

    // The oldest complete frame whose parts are all intact, removed from the store; complete
    // frames before it that are no longer intact are removed and counted as dropped.
    bool takeOldestComplete(HalvoBase::RobotVision& out, const IntactCheck& intact);
    // Whether the parts of the frame taken last are still intact (false when none was taken).
    bool lastTakenIntact(const IntactCheck& intact) const;
    // Complete frames dropped because the receive buffer had overwritten them.
    uint64_t droppedCount() const { return m_nDropped; }

    // Empties the store and its count of drops.
    void clear();
    // Drops the frames still waiting for parts: their missing parts will never come.
    void dropIncomplete();

  private:
    struct Frame {
        int32_t sensor = 0;
        uint64_t stamp = 0;
        uint64_t extra = 0;
        const uint8_t* part[3] = {};
        uint32_t partSize[3] = {};
        uint64_t partMark[3] = {};
        uint32_t partsMask = 0;
    };
    static bool partsIntact(const Frame& frame, const IntactCheck& intact);

    std::map<uint64_t, Frame> m_frames;
    std::set<uint64_t> m_complete;
    uint64_t m_nDropped = 0;
    std::optional<Frame> m_lastTaken;
};
