// The newest frame of the live stream, for an analysis that may be slower than the stream.
//
// The link library hands out its oldest complete frame first and empties a sensor's store when
// it fills up, so an analysis that waits for the library shows older and older pictures and then
// jumps. The dialog's fetcher takes every complete frame from the library as soon as it arrives
// and puts it here, replacing a frame that is still waiting; the analysis takes the newest one
// when it is ready for the next, with how many arrived since its last one and when this one came.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "halvobase.h"

namespace caliguide {

class CFrameIntake {
  public:
    using Clock = std::chrono::steady_clock;

    struct Frame {
        std::vector<uint8_t> encoded;  // part 1, copied: the library's pointers do not last
        int64_t timestamp = 0;
        Clock::time_point arrival;
        int arrived = 0;  // frames put since the last take, this one included
    };

    // Fetcher: copies the record's part 1 and makes it the frame waiting.
    void Put(const HalvoBase::RobotVision& record, Clock::time_point arrival);
    // Analysis: the newest frame put since the last take, waiting up to `waitMs` for one; false
    // when none came. `frame`'s buffer is reused for the next put.
    bool Take(Frame& frame, int waitMs);
    // Drops a frame still waiting and the count of those that arrived (a new run counts afresh).
    void Clear();
    // Drops the frame waiting (a copy that cannot be trusted); it still counts as arrived.
    void DiscardWaiting();

  private:
    std::mutex m_mutex;  // guards the members below
    std::condition_variable m_arrived;
    Frame m_waiting;
    bool m_bWaiting = false;
    int m_nArrived = 0;
    std::vector<uint8_t> m_spare;  // a taken frame's buffer, for the fetcher's next copy
};

// Median and 95th percentile (nearest rank) of the frame ages of a run; 0 without any.
struct FrameAgeSummary {
    int count = 0;
    double medianMs = 0;
    double p95Ms = 0;
};
FrameAgeSummary SummariseFrameAges(std::vector<double> agesMs);

}  // namespace caliguide
