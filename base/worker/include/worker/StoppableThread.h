// A worker thread that loops until its owner stops it, and the sleep between the worker's passes
// that stopping cuts short. The owner starts and stops it from one thread; a window's worker
// reaches its window only by posting messages (the skin's WindowMessage.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace worker {

class StoppableThread {
  public:
    StoppableThread() = default;
    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;
    // Stops the worker; owners stop it themselves before the state it uses goes.
    ~StoppableThread();

    // Runs `body` on a new thread unless one runs already; a thread that has left its body
    // counts as running until Stop joins it.
    void Start(std::function<void()> body);
    // Asks the worker to leave its loop, without waking it or waiting for it.
    void RequestStop() { m_bStop = true; }
    // Asks the worker to stop, wakes it from Sleep and waits for it to end.
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }

    // For the worker: whether it is to leave its loop.
    bool StopRequested() const { return m_bStop; }
    // For the worker: sleeps `ms` milliseconds unless Stop cuts the sleep short; true when a
    // stop was asked for before or during the sleep.
    bool Sleep(int ms);

  private:
    std::thread m_thread;  // started and joined by the owner's thread only
    std::atomic<bool> m_bStop{false};
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_bWakeUp = false;  // guarded by m_wakeMutex
};

}  // namespace worker
