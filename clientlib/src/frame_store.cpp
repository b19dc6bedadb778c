/*
 * Gathers image parts into frames by time stamp and hands complete frames out in ascending stamp
 * order. addPart files each part under its frame and lists the stamp in m_complete when the mask
 * fits; takeOldestComplete works from the front of that list and gives up frames whose bytes have
 * been overwritten. Each stamp in m_complete has its frame in m_frames, so the two must be changed
 * together. Only pointers to the image bytes are held, so the receive buffer must outlive them.
 */
#include "frame_store.h"

void CFrameStore::addPart(const HalvoWire::MessageHeader& header, const uint8_t* body,
                          uint32_t size, uint32_t requiredParts, uint64_t mark) {
    if (m_frames.size() >= kPurgeAt) {
        m_frames.clear();
        m_complete.clear();
    }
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
    frame.partMark[index] = mark;
    frame.partsMask |= header.selector;
    // Bits add up in whatever order the parts arrive: with requiredParts 5, selector 1 gives 1 and
    // selector 4 then gives 5, which completes the frame.
    if (frame.partsMask == requiredParts)
        m_complete.insert(frame.stamp);
}

bool CFrameStore::partsIntact(const Frame& frame, const IntactCheck& intact) {
    for (int i = 0; i < 3; ++i) {
        // A part that never came or has no bytes cannot have been overwritten, so its mark is not
        // checked.
        if (frame.part[i] != nullptr && frame.partSize[i] > 0 && !intact(frame.partMark[i]))
            return false;
    }
    return true;
}

bool CFrameStore::takeOldestComplete(HalvoBase::RobotVision& out, const IntactCheck& intact) {
    while (!m_complete.empty()) {
        const auto oldest = m_complete.begin();
        const auto it = m_frames.find(*oldest);
        if (it == m_frames.end())
            return false;
        const Frame& frame = it->second;
        if (!partsIntact(frame, intact)) {
            ++m_nDropped;
            m_frames.erase(it);
            m_complete.erase(oldest);
            continue;
        }
        out.timestamp = static_cast<int64_t>(frame.stamp);
        out.extra = static_cast<int64_t>(frame.extra);
        for (int i = 0; i < 3; ++i) {
            out.data[i] = const_cast<uint8_t*>(frame.part[i]);
            out.size[i] = frame.partSize[i];
        }
        // Copied before the erase, because frame refers into the map node that erase destroys;
        // lastTakenIntact checks the marks of this copy.
        m_lastTaken = frame;
        m_frames.erase(it);
        m_complete.erase(oldest);
        return true;
    }
    return false;
}

bool CFrameStore::lastTakenIntact(const IntactCheck& intact) const {
    return m_lastTaken && partsIntact(*m_lastTaken, intact);
}

void CFrameStore::clear() {
    m_frames.clear();
    m_complete.clear();
    m_nDropped = 0;
    m_lastTaken.reset();
}

void CFrameStore::dropIncomplete() {
    for (auto it = m_frames.begin(); it != m_frames.end();) {
        if (m_complete.count(it->first) == 0)
            it = m_frames.erase(it);
        else
            ++it;
    }
}
