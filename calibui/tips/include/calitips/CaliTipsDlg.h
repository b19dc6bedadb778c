// The tips popup: calibration progress and outcome (shown without blocking), and the notices of
// the readiness checks, of a lost aircraft and of the restart reminder (shown modally). What
// closing it does depends on the page it was opened for.
#pragma once

#include <QString>

#include "skin/WindowImplBase.h"

class CCaliTipsDlg : public WindowImplBase {
    Q_OBJECT

  public:
    // Pages of calitips::kTabWndSwitch, also the modes.
    enum Page : int {
        kPageProgress = 0,
        kPageResult = 1,
        kPageCheck = 2,
        kPageDisconnected = 3,
        kPageRestart = 4,
    };
    static constexpr int kProgressTimerId = 2048;

    CCaliTipsDlg();
    ~CCaliTipsDlg() override;

    // Progress page: 0 %, then +10 % a second up to 100 %; the OK button stays disabled.
    void ShowProgress();
    // Outcome page: kind 1 success, 2 failure; ends the progress clock.
    void ShowCaliResult(int kind);

    // Set by the owner before Create.
    QObject* m_hOwnerWnd = nullptr;   // gets WM_CLOSE or WM_CALI_CLOSED when the popup closes
    QObject* m_hNotifyWnd = nullptr;  // gets WM_NO_NEED_TIPS_CHANGED
    int m_nLanguage = 2;
    int m_nMode = 0;
    QString m_strMessage;

    int m_nCheckState = 0;  // last state received with WM_SHOW_CHECK_TIPS
    int m_nPercent = 0;

  protected:
    QString GetWindowClassName() const override { return QStringLiteral("CCaliTipsDlg"); }
    QString GetSkinFile() const override { return QStringLiteral("calitips_wnd_frame.xml"); }
    void InitWindow() override;
    bool HandleMessage(int message, skin::WPARAM wParam, skin::LPARAM lParam) override;
    void OnClick(QWidget* control) override;
    void OnClose() override;

  private:
    void OnProgressTimer();
    void OnCheckTips(int checkState, int powerSource);
    void OnDisconnected();
    void OnRestartTips();
    void selectPage(int page);
    // The common part of the three modal notices.
    void showNotice(int page, const QString& message);
    QString text(int textId) const;
};
