/*
 * Passes the newest camera frame from the receiving side to the analysis through a single slot:
 * Put overwrites a frame that Take has not fetched yet. Buffers move by swapping between slot,
 * spare and the caller's frame, so their memory is reused. One mutex guards the slot, the spare
 * and the counter. SummariseFrameAges stands apart and condenses a list of ages into median and
 * 95th percentile.
 */
#include "calirun/FrameIntake.h"

#include <algorithm>
#include <cmath>

namespace caliguide {

void CFrameIntake::Put(const HalvoBase::RobotVision& record, Clock::time_point arrival) {
    std::vector<uint8_t> bytes;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bytes.swap(m_spare);
    }
    // The copy runs outside the lock, so the analysis never waits for it.
    if (record.data[0] != nullptr)
        bytes.assign(record.data[0], record.data[0] + record.size[0]);
    else
        bytes.clear();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting.encoded.swap(bytes);
        m_waiting.timestamp = record.timestamp;
        m_waiting.arrival = arrival;
        m_bWaiting = true;
        ++m_nArrived;
        if (m_spare.capacity() < bytes.capacity())
            m_spare.swap(bytes);  // the replaced frame's buffer serves the next copy
    }
    m_arrived.notify_one();
}

bool CFrameIntake::Take(Frame& frame, int waitMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is tested before sleeping, so a Put that came earlier is not missed. On a
    // timeout the caller's frame is untouched.
    if (!m_arrived.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_bWaiting; }))
        return false;
    frame.encoded.swap(m_waiting.encoded);
    frame.timestamp = m_waiting.timestamp;
    frame.arrival = m_waiting.arrival;
    // Counts this frame too: 3 means two earlier ones were overwritten or discarded.
    frame.arrived = m_nArrived;
    m_bWaiting = false;
    m_nArrived = 0;
    if (m_spare.capacity() < m_waiting.encoded.capacity())
        m_spare.swap(m_waiting.encoded);
    return true;
}

void CFrameIntake::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bWaiting = false;
    m_nArrived = 0;
}

// Unlike Clear, this keeps m_nArrived, so the next Take still counts the dropped frame.
void CFrameIntake::DiscardWaiting() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bWaiting = false;
}

FrameAgeSummary SummariseFrameAges(std::vector<double> agesMs) {
    FrameAgeSummary summary;
    summary.count = static_cast<int>(agesMs.size());
    if (agesMs.empty())
        return summary;
    std::sort(agesMs.begin(), agesMs.end());
    // Nearest rank: 10 ages at 0.95 give ceil(9.5) = 10, the largest.
    const auto rank = [&](double p) {
        const size_t n = agesMs.size();
        const auto r = static_cast<size_t>(std::ceil(p * static_cast<double>(n)));
        return agesMs[std::clamp<size_t>(r, 1, n) - 1];
    };
    summary.medianMs = rank(0.5);
    summary.p95Ms = rank(0.95);
    return summary;
}

}  // namespace caliguide
