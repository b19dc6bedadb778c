// The dialog's side of its run: what the run reports, shown. The board and the camera views are
// painted on the vision thread, where the run calls (their windows take pictures from any
// thread); texts, events and the worker's messages go to the UI thread in the order they come.
#include <cstring>

#include "calidialog/CaliMainDlg.h"
#include "calidialog/CaliMainDlgControls.h"
#include "calirender/StaticImageWnd.h"
#include "uibase/ShellMessages.h"

QSize CCaliMainDlg::BoardArea() const {
    return m_pMarkerboard != nullptr ? m_pMarkerboard->AreaSize() : QSize();
}

bool CCaliMainDlg::OnShowInitMarkBoard(const cv::Mat& board) {
    m_boardIma = calirender::boardToImage(board);
    if (m_pMarkerboard == nullptr || m_boardIma.isNull())
        return false;
    const QImage area = calirender::ComposeInitBoard(m_boardIma, m_pMarkerboard->AreaSize());
    if (area.isNull())
        return false;
    m_pMarkerboard->SetImage(area);
    return true;
}

void CCaliMainDlg::DrawBoardFrame(const CaliBoardFrame& frame) {
    if (m_pMarkerboard == nullptr)
        return;
    const calirender::BoardGeometry geometry{frame.pixBoardWidth, frame.pixBoardHeight,
                                             frame.pixPerCm, frame.pixMarkerSide};
    const calirender::MarkView view{frame.orientationOk, frame.rotateStage};
    const QImage composed = m_marks.ComposeBoardFrame(m_boardIma, geometry, frame.poses,
                                                      frame.result, frame.index, view);
    if (composed.isNull())
        return;
    m_pMarkerboard->SetImage(composed,
                             calirender::BoardOffset(composed.size(), m_pMarkerboard->AreaSize()));
}

void CCaliMainDlg::ShowStereoViews(const cv::Mat& grey) {
    // Camera 1 in the first half of every row, camera 2 in the second.
    const int half = grey.cols / 2;
    if (half <= 0 || grey.rows <= 0)
        return;
    CStaticImageWnd* windows[2] = {m_pLeftCamera, m_pRightCamera};
    for (int i = 0; i < 2; ++i) {
        if (windows[i] == nullptr)
            continue;
        QImage view(half, grey.rows, QImage::Format_Grayscale8);
        for (int r = 0; r < grey.rows; ++r)
            std::memcpy(view.scanLine(r), grey.ptr(r) + i * half, static_cast<size_t>(half));
        windows[i]->SetImage(view);
    }
}

void CCaliMainDlg::ShowHint(const QString& hint) {
    PostText(calidlg::kLabCaliWarningMsg, hint);
}

void CCaliMainDlg::ShowProgress(const QString& progress) {
    PostText(calidlg::kTxtMarkerPos, progress);
}

void CCaliMainDlg::RunEvent(const CaliRunEvent& event) {
    PostRunEvent(event);
}

void CCaliMainDlg::Calculating() {
    PostMessageToSelf(WM_CALI_CALCULATING, 0, 0);
}

void CCaliMainDlg::Result(const CaliRunOutcome& outcome) {
    m_uiJobs.Post([this, outcome] { OnRunResult(outcome); });
}
