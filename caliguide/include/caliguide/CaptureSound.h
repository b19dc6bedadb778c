// The capture beep: a 1500 Hz tone of 300 ms, played on a thread of its own so the vision loop
// never waits for it. Without a sound device it is silent.
#pragma once

#include <sys/types.h>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace caliguide {

// Plays the tone on the default ALSA device and returns when it has been played; does nothing
// when there is no device.
void PlayCaptureTone();

class CCaptureSound {
  public:
    // `play` sounds one beep and returns when done; the ALSA tone unless a test replaces it.
    explicit CCaptureSound(std::function<void()> play = PlayCaptureTone);
    // Lets a beep that is playing finish (at most 300 ms), drops any still waiting.
    ~CCaptureSound();
    CCaptureSound(const CCaptureSound&) = delete;
    CCaptureSound& operator=(const CCaptureSound&) = delete;

    // Asks for one beep and returns at once. Beeps asked for while one plays follow it; more
    // than one waiting is pointless and they merge into one.
    void Beep();

    int beepsPlayed() const;
    // Kernel id of the sound's thread.
    pid_t threadId() const { return m_threadId; }

  private:
    void run();

    std::function<void()> m_play;
    mutable std::mutex m_mutex;  // guards the three fields below
    std::condition_variable m_wake;
    bool m_bPending = false;
    bool m_bStop = false;
    int m_nPlayed = 0;
    std::atomic<pid_t> m_threadId{0};
    std::thread m_thread;  // started by the constructor, joined by the destructor
};

}  // namespace caliguide
