// Manual-reset event and a sleep that another thread can cut short: what the link's threads
// wait on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class CEvent {
  public:
    using Clock = std::chrono::steady_clock;

    void set() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bSet = true;
        m_bMirror.store(true, std::memory_order_relaxed);
        m_cv.notify_all();
    }
    void reset() {
        // The receive thread resets once per chunk; mostly there is nothing to reset.
        if (!m_bMirror.load(std::memory_order_relaxed))
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bSet = false;
        m_bMirror.store(false, std::memory_order_relaxed);
    }
    bool isSet() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bSet;
    }
    // True when the event was (or became) set before the deadline.
    bool waitUntil(Clock::time_point deadline) const {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_until(lock, deadline, [this] { return m_bSet; });
    }
    bool waitFor(int ms) const { return waitUntil(Clock::now() + std::chrono::milliseconds(ms)); }

  private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    bool m_bSet = false;                 // guarded by m_mutex
    std::atomic<bool> m_bMirror{false};  // m_bSet as last written, read without the lock
};

// Sleeps that end early once stop() has been called; stopping is final.
class CStopSignal {
  public:
    void stop() { m_event.set(); }
    bool stopped() const { return m_event.isSet(); }
    // False when stopped before or during the sleep.
    bool sleepFor(int ms) const { return !m_event.waitFor(ms); }

  private:
    CEvent m_event;
};
