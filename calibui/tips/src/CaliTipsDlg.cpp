/*
 * Fills and switches the pages of the tips popup and decides what closing it triggers. The owner
 * calls ShowProgress and ShowCaliResult directly for a run, while timer ticks and the three
 * notices arrive through HandleMessage. Page changes go through selectPage, which keeps title and
 * option row in step. OnClose branches on m_nMode, which among the methods here only showNotice
 * writes. The owner's language, mode and message must be set before InitWindow reads them.
 */
#include "calitips/CaliTipsDlg.h"

#include <iterator>

#include "calitips/CaliTipsControls.h"
#include "desktopinfo/desktopinfo.h"
#include "skin/SkinControls.h"
#include "skin/WindowImplBase.h"
#include "uibase/InternationalTextSupport.h"
#include "uibase/ShellMessages.h"

namespace {

// Ties a check state to the text and picture of its notice. A state without a row opens no popup.
struct CheckNotice {
    int checkState;
    TextId textId;
    const char* picture;
};

// The slow-computer row alone carries the warning picture, matching OnClose, where it is the one
// state that does not quit the program.
constexpr CheckNotice kCheckNotices[] = {
    {CHECK_RESOLUTION, kTextUnsuitableResolution, "cali_ng.png"},
    {CHECK_PORTRAIT, kTextFlipScreen, "cali_ng.png"},
    {CHECK_SLOW_CPU, kTextSlowComputer, "warning.png"},
    {CHECK_LOW_BATTERY, kTextChargeBattery, "cali_ng.png"},
    {CHECK_OLD_FIRMWARE, kTextOldFirmware, "cali_ng.png"},
};

// The window title of each page (by page number): "Visual calibration" for the run's progress and
// result and the restart reminder, "Visual self-check" for the readiness check, "Current
// connection" for the lost aircraft.
constexpr TextId kPageTitleText[] = {kTextVisualCalibration, kTextVisualCalibration,
                                     kTextVisualSelfCheck, kTextCurrentConnection,
                                     kTextVisualCalibration};

}  // namespace

CCaliTipsDlg::CCaliTipsDlg() = default;

CCaliTipsDlg::~CCaliTipsDlg() = default;

QString CCaliTipsDlg::text(int textId) const {
    return LanguageText(textId, m_nLanguage);
}

void CCaliTipsDlg::InitWindow() {
    // A popup of its own look: the layout draws frame and button.
    setWindowFlag(Qt::FramelessWindowHint, true);

    for (int page : {kPageProgress, kPageResult, kPageDisconnected, kPageRestart, kPageCheck}) {
        selectPage(page);
    }

    QWidget* close = FindControl(QLatin1String(WindowImplBase::kCloseButton));
    skin::SetText(close, text(kTextOk));
    // Stays disabled until ShowCaliResult or showNotice enables it.
    skin::SetEnabled(close, false);
    skin::SetValue(FindControl(QLatin1String(calitips::kProPosPercent)), 0);
    skin::SetVisible(FindControl(QLatin1String(calitips::kOpNextNoNeedTips)), false);
    QWidget* optionText = FindControl(QLatin1String(calitips::kTxtNextNoNeedTips));
    skin::SetText(optionText, text(kTextDoNotShowAgain));
    skin::SetVisible(optionText, false);
    skin::SetText(FindControl(QLatin1String(calitips::kTxtCaliResMsg)), m_strMessage);

    // Has to come last, because the loop above leaves the check page and its title selected. For
    // the restart page the option row still stays hidden until OnRestartTips shows it.
    selectPage(m_nMode);
}

// Does not touch m_nMode, so switching pages leaves the closing behaviour as it was. A page
// outside 0 to 4 keeps the previous title, since the title table has no entry for it.
void CCaliTipsDlg::selectPage(int page) {
    skin::SelectItem(FindControl(QLatin1String(calitips::kTabWndSwitch)), page);
    if (page >= 0 && page < static_cast<int>(std::size(kPageTitleText)))
        setWindowTitle(text(kPageTitleText[page]));
    // The option row sits below the message, outside the pages, so it leaves with its page here.
    if (page != kPageRestart) {
        skin::SetVisible(FindControl(QLatin1String(calitips::kOpNextNoNeedTips)), false);
        skin::SetVisible(FindControl(QLatin1String(calitips::kTxtNextNoNeedTips)), false);
    }
}

// Restarts the display from zero for each run. The message shown is m_strMessage, so the owner
// sets it before the call.
void CCaliTipsDlg::ShowProgress() {
    CenterWindow();
    ShowWindow(true, true);
    skin::SetEnabled(FindControl(QLatin1String(WindowImplBase::kCloseButton)), false);
    selectPage(kPageProgress);
    m_nPercent = 0;
    skin::SetValue(FindControl(QLatin1String(calitips::kProPosPercent)), 0);
    skin::SetText(FindControl(QLatin1String(calitips::kLabPosPercent)), QStringLiteral("0%"));
    skin::SetText(FindControl(QLatin1String(calitips::kTxtCaliResMsg)), m_strMessage);
    SetTimer(kProgressTimerId, 1000);
}

// The tenth tick reaches 100; without the cap the eleventh would show 110%. The timer itself goes
// on ticking until ShowCaliResult stops it.
void CCaliTipsDlg::OnProgressTimer() {
    // A clock, not a measurement: full after ten seconds, and it stays there.
    m_nPercent = std::min(m_nPercent + 10, 100);
    skin::SetValue(FindControl(QLatin1String(calitips::kProPosPercent)), m_nPercent);
    skin::SetText(FindControl(QLatin1String(calitips::kLabPosPercent)),
                  QStringLiteral("%1%").arg(m_nPercent));
}

// Any other kind leaves the mark's picture as it was, but still shows the message, enables the
// button and stops the clock. As in ShowProgress, m_strMessage must already hold the text.
void CCaliTipsDlg::ShowCaliResult(int kind) {
    selectPage(kPageResult);
    QWidget* mark = FindControl(QLatin1String(calitips::kConCaliResMark));
    if (kind == 1) {
        skin::SetBkImage(mark, QStringLiteral("cali_ok.png"));
    } else if (kind == 2) {
        skin::SetBkImage(mark, QStringLiteral("cali_ng.png"));
    }
    skin::SetText(FindControl(QLatin1String(calitips::kTxtCaliResMsg)), m_strMessage);
    skin::SetEnabled(FindControl(QLatin1String(WindowImplBase::kCloseButton)), true);
    KillTimer(kProgressTimerId);
}

bool CCaliTipsDlg::HandleMessage(int message, skin::WPARAM wParam, skin::LPARAM lParam) {
    switch (message) {
        case skin::WM_TIMER:
            // A tick with another timer id is still reported as handled, so a new timer needs its
            // own branch here.
            if (wParam == kProgressTimerId)
                OnProgressTimer();
            return true;
        case WM_SHOW_CHECK_TIPS:
            OnCheckTips(static_cast<int>(wParam), static_cast<int>(lParam));
            return true;
        case WM_CALI_DISCONNECTED:
            OnDisconnected();
            return true;
        case WM_SHOW_RESTART_TIPS:
            OnRestartTips();
            return true;
        default:
            return false;
    }
}

// Records the page as the mode so that OnClose takes the matching branch, and enables the button
// that InitWindow and ShowProgress disable. The text goes straight to the control, leaving
// m_strMessage intact for the run's own pages. Callers add what is particular to their page and
// then show the popup.
void CCaliTipsDlg::showNotice(int page, const QString& message) {
    m_nMode = page;
    selectPage(page);
    QWidget* close = FindControl(QLatin1String(WindowImplBase::kCloseButton));
    skin::SetBkImage(close, QStringLiteral("btn_normal.png"));
    skin::SetEnabled(close, true);
    skin::SetText(FindControl(QLatin1String(calitips::kTxtCaliResMsg)), message);
}

// The state is stored before the lookup because OnClose needs it later to choose between quitting
// and merely closing.
void CCaliTipsDlg::OnCheckTips(int checkState, int powerSource) {
    m_nCheckState = checkState;
    const CheckNotice* notice = nullptr;
    for (const CheckNotice& n : kCheckNotices) {
        if (n.checkState == checkState)
            notice = &n;
    }
    if (notice == nullptr)
        return;

    QString message = text(notice->textId);
    // The power source matters for this state only: a slow computer on battery gets the power text
    // appended, while a low-battery notice reads the same whatever lParam says.
    if (checkState == CHECK_SLOW_CPU && powerSource == platform::kPowerBattery) {
        message += text(kTextPowerOn);
    }
    showNotice(kPageCheck, message);
    skin::SetBkImage(FindControl(QLatin1String(calitips::kConCaliEnvResMark)),
                     QString::fromLatin1(notice->picture));
    CenterWindow();
    ShowModal();
}

void CCaliTipsDlg::OnDisconnected() {
    showNotice(kPageDisconnected, text(kTextDisconnected));
    CenterWindow();
    ShowModal();
}

// selectPage leaves the option row alone for this page and hides it for the others, so it is made
// visible here and disappears with the next page change.
void CCaliTipsDlg::OnRestartTips() {
    showNotice(kPageRestart, text(kTextRestartAircraft));
    skin::SetVisible(FindControl(QLatin1String(calitips::kOpNextNoNeedTips)), true);
    skin::SetVisible(FindControl(QLatin1String(calitips::kTxtNextNoNeedTips)), true);
    CenterWindow();
    ShowModal();
}

// The base class sees every click, the option's included, so its own handling of the closing
// button keeps working.
void CCaliTipsDlg::OnClick(QWidget* control) {
    if (control->objectName() == QLatin1String(calitips::kOpNextNoNeedTips)) {
        // The option still shows its state from before this click: 0 means just ticked.
        skin::PostWindowMessage(m_hNotifyWnd, WM_NO_NEED_TIPS_CHANGED,
                                skin::IsSelected(control) ? 1 : 0, 0);
    }
    WindowImplBase::OnClick(control);
}

void CCaliTipsDlg::OnClose() {
    switch (m_nMode) {
        case kPageProgress:
        case kPageResult:
            hide();
            // Goes back to the progress page while hidden, so an old outcome is not what the next
            // opening starts from.
            selectPage(kPageProgress);
            skin::PostWindowMessage(m_hOwnerWnd, skin::WM_CLOSE);
            break;
        case kPageCheck:
            // A blocking notice ends the program; the slow-computer warning only informs.
            if (m_nCheckState != CHECK_SLOW_CPU)
                skin::PostQuitMessage(0);
            break;
        case kPageDisconnected:
            skin::PostWindowMessage(m_hOwnerWnd, WM_CALI_CLOSED);
            break;
        // The restart reminder ends up here and posts nothing on closing; its option has already
        // been reported by OnClick.
        default:
            break;
    }
}
