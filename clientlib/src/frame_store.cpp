#include "frame_store.h"

void CFrameStore::addPart(const HalvoWire::MessageHeader& header, const uint8_t* body,
                          uint32_t size, uint32_t requiredParts) {
    if (m_frames.size() >= kPurgeAt)
        clear();
    auto [it, created] = m_frames.try_emplace(header.stamp);
    Frame& frame = it->second;
    if (created) {
        frame.stamp = header.stamp;
        frame.extra = header.extra;
    }
    frame.sensor = static_cast<int32_t>(header.sensor);
    int index;
    switch (header.selector) {
        case 1:
            index = 0;
            break;
        case 2:
            index = 1;
            break;
        case 4:
            index = 2;
            break;
        default:
            return;
    }
    frame.part[index] = body;
    frame.partSize[index] = size;
    frame.partsMask |= header.selector;
    if (frame.partsMask == requiredParts)
        m_complete.insert(frame.stamp);
}

bool CFrameStore::takeOldestComplete(HalvoBase::RobotVision& out) {
    if (m_complete.empty())
        return false;
    const auto oldest = m_complete.begin();
    const auto it = m_frames.find(*oldest);
    if (it == m_frames.end())
        return false;
    const Frame& frame = it->second;
    out.timestamp = static_cast<int64_t>(frame.stamp);
    out.extra = static_cast<int64_t>(frame.extra);
    for (int i = 0; i < 3; ++i) {
        out.data[i] = const_cast<uint8_t*>(frame.part[i]);
        out.size[i] = frame.partSize[i];
    }
    m_frames.erase(it);
    m_complete.erase(oldest);
    return true;
}

void CFrameStore::clear() {
    m_frames.clear();
    m_complete.clear();
}
