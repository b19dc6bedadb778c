// The guide animation of the dialog's current stage, read from its file off the UI thread. The
// loader lets the window settle first, so a stage that changes meanwhile gets its own animation;
// it hands the file's bytes to its sink on its own thread and ends.
//
// Threads. Load starts a loader from any thread (the UI thread, or the run's vision thread on a
// stage change) unless one runs, which then picks up the newest path. The owner's Stop cancels
// a waiting loader and joins it; none starts after it. The destructor stops.
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CGuideGifLoader {
  public:
    // `loaded` gets the animation's bytes (empty when the file does not read), on the loader.
    explicit CGuideGifLoader(std::function<void(const QByteArray& gif)> loaded);
    ~CGuideGifLoader();
    CGuideGifLoader(const CGuideGifLoader&) = delete;
    CGuideGifLoader& operator=(const CGuideGifLoader&) = delete;

    // The animation to show next; empty for none.
    void Load(const QString& path);
    QString GetPath() const;
    void Stop();
    // Kernel ids of the loaders started so far.
    std::vector<pid_t> GetThreadIds() const;

  private:
    void GuideGifThreadProc();

    std::function<void(const QByteArray& gif)> m_loaded;
    mutable std::mutex m_gifMutex;  // guards m_strGuideGif, m_hGifThread, m_bGifCancel, m_threadIds
    std::condition_variable m_gifWake;
    QString m_strGuideGif;
    std::thread m_hGifThread;  // started under m_gifMutex; joined by the owner
    std::atomic<bool> m_bGifLoaderRunning{false};
    bool m_bGifCancel = false;
    std::vector<pid_t> m_threadIds;
};
