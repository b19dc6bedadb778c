// The guide stage of the calibration dialog: its help text and its animation, loaded off the UI
// thread and played by the animated picture window.
#include <QFile>

#include <chrono>

#include "CaliMainDlg.h"
#include "GuideAssets.h"
#include "MFCContrlUI.h"
#include "PictureEx.h"
#include "SkinControls.h"

namespace {

// The loader lets the window settle before the animation starts.
constexpr auto kLoaderDelay = std::chrono::milliseconds(500);

}  // namespace

QString CCaliMainDlg::GetGuideGif() const {
    std::lock_guard<std::mutex> lock(m_gifMutex);
    return m_strGuideGif;
}

void CCaliMainDlg::SetGuideStage(int stage) {
    const QString file = calirender::GuideAnimationFile(m_nCamMask, stage);
    const QString path = file.isEmpty() ? QString() : skin::GetCurrentPath() + '/' + file;
    const int helpId = calirender::GuideHelpTextId(m_nCamMask, stage);
    m_nGuideStage = stage;
    PostText("txt_cali_help_tips", helpId != 0 ? Text(helpId) : QString());
    PostRunEvent({CaliRunEvent::StageChanged, stage});

    std::lock_guard<std::mutex> lock(m_gifMutex);
    m_strGuideGif = path;
    if (m_bGifLoaderRunning || m_bGifCancel)
        return;  // the running loader picks up the newest path; none after the close
    if (m_hGifThread.joinable())
        m_hGifThread.join();  // a loader that has ended
    m_bGifLoaderRunning = true;
    m_hGifThread = std::thread([this] { GuideGifThreadProc(); });
}

void CCaliMainDlg::GuideGifThreadProc() {
    RegisterThread("cali-gif");
    std::unique_lock<std::mutex> lock(m_gifMutex);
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
    PostToUi([this, gif] { ShowGuideGif(gif); });

    lock.lock();
    m_bGifLoaderRunning = false;
}

void CCaliMainDlg::ShowGuideGif(const QByteArray& gif) {
    if (m_pGuideGif == nullptr || m_bClosed)
        return;
    m_pGuideGif->UnLoad();
    // A file that does not load leaves the window empty; the help text is shown all the same.
    if (gif.isEmpty() || !m_pGuideGif->LoadFromData(gif))
        return;
    // Loading sizes the window to the animation's own frames; it goes back onto its host's
    // rectangle, and the animation is painted to fill it.
    if (m_pGuideGifHost != nullptr) {
        const QRect host(m_pGuideGifHost->mapTo(this, QPoint(0, 0)), m_pGuideGifHost->size());
        m_pGuideGif->SetPaintRect(QRect(QPoint(0, 0), host.size()));
        m_pGuideGif->setGeometry(host);
    }
    m_pGuideGif->ClearPicture();
    m_pGuideGif->Draw();
}

void CCaliMainDlg::StopGuideGif() {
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
    if (m_pGuideGif != nullptr)
        m_pGuideGif->UnLoad();
}
