/*
 * Stopping uses two flags: an atomic one the loop polls without locking, and one under the mutex
 * that ends a wait.
 */
#include "worker/StoppableThread.h"

#include <chrono>

namespace worker {

StoppableThread::~StoppableThread() {
    Stop();
}

void StoppableThread::Start(std::function<void()> body) {
    if (m_thread.joinable())
        return;
    // Cleared before the new thread exists, or a restarted worker would see the last stop.
    m_bStop = false;
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_bWakeUp = false;
    }
    m_thread = std::thread(std::move(body));
}

void StoppableThread::Stop() {
    m_bStop = true;
    {
        // Without this lock the notify could fall between Sleep's check and its wait, and be lost.
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_bWakeUp = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool StoppableThread::Sleep(int ms) {
    if (m_bStop)
        return true;
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bWakeUp; });
    // Stop raises the flag before it wakes, so a woken sleep always sees it.
    return m_bStop;
}

}  // namespace worker
