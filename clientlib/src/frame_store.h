// The image parts of one sensor's frames, kept until a complete frame is taken. Parts are not
// copied: a frame points into the receive buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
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
                 uint32_t requiredParts);

    // The oldest complete frame, removed from the store.
    bool takeOldestComplete(HalvoBase::RobotVision& out);

    void clear();

  private:
    struct Frame {
        int32_t sensor = 0;
        uint64_t stamp = 0;
        uint64_t extra = 0;
        const uint8_t* part[3] = {};
        uint32_t partSize[3] = {};
        uint32_t partsMask = 0;
    };

    std::map<uint64_t, Frame> m_frames;
    std::set<uint64_t> m_complete;
};
