// The guide stage of the calibration dialog: its help text and its animation, loaded off the UI
// thread and played by the animated picture window.
#include "calidialog/CaliMainDlg.h"
#include "calidialog/CaliMainDlgControls.h"
#include "calirender/GuideAssets.h"
#include "picture/PictureEx.h"
#include "skin/MFCContrlUI.h"
#include "skin/SkinControls.h"

QString CCaliMainDlg::GetGuideGif() const {
    return m_gifLoader.GetPath();
}

void CCaliMainDlg::SetGuideStage(int stage) {
    const QString file = calirender::GuideAnimationFile(m_runSetup.camMask, stage);
    const QString path = file.isEmpty() ? QString() : skin::GetCurrentPath() + '/' + file;
    const int helpId = calirender::GuideHelpTextId(m_runSetup.camMask, stage);
    m_nGuideStage = stage;
    PostText(calidlg::kTxtCaliHelpTips, helpId != 0 ? Text(helpId) : QString());
    PostRunEvent({CaliRunEvent::StageChanged, stage});
    m_gifLoader.Load(path);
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
    m_gifLoader.Stop();
    if (m_pGuideGif != nullptr)
        m_pGuideGif->UnLoad();
}
