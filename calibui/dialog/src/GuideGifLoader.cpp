#include "calidialog/GuideGifLoader.h"

#include <QFile>

#include <chrono>

#include "caliguide/ThreadName.h"

namespace {

// The loader lets the window settle before the animation starts.
constexpr auto kLoaderDelay = std::chrono::milliseconds(500);

}  // namespace

CGuideGifLoader::CGuideGifLoader(std::function<void(const QByteArray& gif)> loaded)
    : m_loaded(std::move(loaded)) {}

CGuideGifLoader::~CGuideGifLoader() {
    Stop();
}

QString CGuideGifLoader::GetPath() const {
    std::lock_guard<std::mutex> lock(m_gifMutex);
    return m_strGuideGif;
}

std::vector<pid_t> CGuideGifLoader::GetThreadIds() const {
    std::lock_guard<std::mutex> lock(m_gifMutex);
    return m_threadIds;
}

void CGuideGifLoader::Load(const QString& path) {
    std::lock_guard<std::mutex> lock(m_gifMutex);
    m_strGuideGif = path;
    if (m_bGifLoaderRunning || m_bGifCancel)
        return;  // the running loader picks up the newest path; none after the close
    if (m_hGifThread.joinable())
        m_hGifThread.join();  // a loader that has ended
    m_bGifLoaderRunning = true;
    m_hGifThread = std::thread([this] { GuideGifThreadProc(); });
}

void CGuideGifLoader::GuideGifThreadProc() {
    const pid_t id = caliguide::NameThisThread("cali-gif");
    std::unique_lock<std::mutex> lock(m_gifMutex);
    m_threadIds.push_back(id);
    QString path;
    // A stage that changes while the loader waits gets its own animation, not the older one.
    do {
        path = m_strGuideGif;
        if (m_gifWake.wait_for(lock, kLoaderDelay, [this] { return m_bGifCancel; })) {
            m_bGifLoaderRunning = false;
            return;
        }
    } while (path != m_strGuideGif);
    lock.unlock();

    QByteArray gif;
    QFile file(path);
    if (!path.isEmpty() && file.open(QIODevice::ReadOnly))
        gif = file.readAll();
    m_loaded(gif);

    lock.lock();
    m_bGifLoaderRunning = false;
}

void CGuideGifLoader::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_gifMutex);
        m_bGifCancel = true;
    }
    m_gifWake.notify_all();
    // The loader only waits on the wake-up above or reads a file: it ends at once.
    std::thread loader;
    {
        std::lock_guard<std::mutex> lock(m_gifMutex);
        loader = std::move(m_hGifThread);
    }
    if (loader.joinable())
        loader.join();
}
