/*
 * Drives the tips dialog through window messages and direct calls, then compares its controls,
 * mode and visibility with what is expected. The fixture wires the dialog to two message recorders
 * and a list of quit codes, so a test can tell whether closing a page informed the owner, the
 * notify window or the program. The dialog has to be created before its controls are looked up.
 * Modal notices hold up the sending call, so they are inspected and closed from a timer queued
 * beforehand, while progress and result pages are called and checked in sequence.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

#include "build_paths.h"
#include "calitips/CaliTipsControls.h"
#include "calitips/CaliTipsDlg.h"
#include "desktopinfo/desktopinfo.h"
#include "guitest.h"
#include "skin/SkinControls.h"
#include "skin/WindowImplBase.h"
#include "uibase/InternationalTextSupport.h"
#include "uibase/ShellMessages.h"

namespace {

// What a modal notice showed while it was up.
struct Shown {
    bool modal = false;
    // No page has this index, so a notice that never came up cannot pass a page check by accident.
    int page = -1;
    QString message;
    QString envPicture;
    QString buttonImage;
    bool buttonEnabled = false;
    bool optionVisible = false;
};

class CaliTipsTest : public guitest::GuiTest {
  protected:
    // The paths must be in place before a test creates the dialog, which loads its layout and
    // pictures through them. The quit handler records the code, so a request to quit can be
    // checked while the test carries on.
    void SetUp() override {
        skin::SetCurrentPath(QString::fromStdString(buildpaths::SourceDir()));
        skin::SetResourcePath(QStringLiteral("theme"));
        skin::SetQuitHandler([this](int code) { quitCodes.append(code); });
    }
    // The handler captures the fixture, so it must be removed before the fixture is destroyed.
    void TearDown() override { skin::SetQuitHandler({}); }

    // The members are filled in before Create because it already uses them for the starting page,
    // the language and the message text. Language 2 gives English and 1 gives Chinese. A failed
    // assertion here leaves just this helper, not the calling test.
    void create(int mode, int language = 2, const QString& message = QString()) {
        tips.m_hOwnerWnd = &owner;
        tips.m_hNotifyWnd = &notify;
        tips.m_nMode = mode;
        tips.m_nLanguage = language;
        tips.m_strMessage = message;
        ASSERT_TRUE(tips.Create(nullptr, QStringLiteral("CCaliTipsDlg")));
    }

    QWidget* control(const char* name) { return tips.FindControl(QString::fromLatin1(name)); }

    // Has to run while the notice is up: Qt reports a child as not visible once its window is
    // hidden, so optionVisible would be false after the close whatever the notice had shown.
    Shown snapshot() {
        Shown s;
        s.modal = tips.IsModal() && tips.isVisible();
        s.page = skin::GetCurSel(control(calitips::kTabWndSwitch));
        s.message = skin::GetText(control(calitips::kTxtCaliResMsg));
        s.envPicture = skin::GetBkImage(control(calitips::kConCaliEnvResMark));
        s.buttonImage = skin::GetBkImage(control(WindowImplBase::kCloseButton));
        s.buttonEnabled = control(WindowImplBase::kCloseButton)->isEnabled();
        s.optionVisible = control(calitips::kOpNextNoNeedTips)->isVisible() &&
                          control(calitips::kTxtNextNoNeedTips)->isVisible();
        return s;
    }

    // Sends a message that shows a modal notice, looks at it while it is up, then runs `act`
    // (by default the OK button) to end it.
    Shown showAndDismiss(int message, skin::WPARAM w, skin::LPARAM l,
                         std::function<void()> act = {}) {
        Shown seen;
        // Queued before the message is sent, because SendMessage does not return until the notice
        // closes; the notice's own event loop fires the timer. The captured locals stay alive for
        // that whole time.
        QTimer::singleShot(0, &tips, [&] {
            seen = snapshot();
            // The snapshot is taken before act runs, so changes made by act do not appear in it.
            // The button is clicked afterwards in either case, so act need not close the notice
            // itself.
            if (act)
                act();
            qobject_cast<QPushButton*>(control(WindowImplBase::kCloseButton))->click();
        });
        tips.SendMessage(message, w, l);
        guitest::pump(10);  // the posted messages of the close
        return seen;
    }

    CCaliTipsDlg tips;
    guitest::MessageRecorder owner;
    guitest::MessageRecorder notify;
    // Codes are appended in the order they arrive; an empty list means nothing asked the program
    // to quit.
    QList<int> quitCodes;
};

QString text(int id, int language = 2) {
    return LanguageText(id, language);
}

TEST_F(CaliTipsTest, InitialisesTheControlsAndShowsTheCreatorsPage) {
    create(CCaliTipsDlg::kPageCheck, 2, text(112));
    EXPECT_EQ(skin::GetCurSel(control(calitips::kTabWndSwitch)), 2);
    EXPECT_EQ(skin::GetText(control(WindowImplBase::kCloseButton)), QStringLiteral("OK"));
    // The button stays disabled until a notice or a result enables it.
    EXPECT_FALSE(control(WindowImplBase::kCloseButton)->isEnabled());
    EXPECT_EQ(skin::GetValue(control(calitips::kProPosPercent)), 0);
    // isHidden reads the control's own flag. isVisible would be false here anyway, because the
    // dialog has not been shown yet, and would prove nothing.
    EXPECT_TRUE(control(calitips::kOpNextNoNeedTips)->isHidden());
    EXPECT_TRUE(control(calitips::kTxtNextNoNeedTips)->isHidden());
    EXPECT_EQ(skin::GetText(control(calitips::kTxtNextNoNeedTips)),
              QStringLiteral("Do not show again"));
    EXPECT_EQ(skin::GetText(control(calitips::kTxtCaliResMsg)), text(112));
    EXPECT_FALSE(tips.isVisible());
}

TEST_F(CaliTipsTest, TheWindowTitleIsThePagesTitle) {
    create(CCaliTipsDlg::kPageCheck);
    EXPECT_EQ(tips.windowTitle(), QStringLiteral("Visual self-check"));
    EXPECT_EQ(tips.objectName(), QStringLiteral("CCaliTipsDlg"));
    QString title;
    // The title is read inside act because it belongs to the page being shown, and the call
    // returns only after that notice has closed.
    showAndDismiss(WM_CALI_DISCONNECTED, 0, 0, [&] { title = tips.windowTitle(); });
    EXPECT_EQ(title, QStringLiteral("Current connection"));
    showAndDismiss(WM_SHOW_RESTART_TIPS, 0, 0, [&] { title = tips.windowTitle(); });
    EXPECT_EQ(title, QStringLiteral("Visual calibration"));
    // This page is not modal, so the title can be read straight after the call.
    tips.ShowProgress();
    EXPECT_EQ(tips.windowTitle(), QStringLiteral("Visual calibration"));
    tips.ShowCaliResult(1);
    EXPECT_EQ(tips.windowTitle(), QStringLiteral("Visual calibration"));
}

TEST_F(CaliTipsTest, LayoutHasEveryNamedControlAndFivePages) {
    create(0);
    for (const char* name :
         {calitips::kTabWndSwitch, calitips::kTxtCaliResMsg, WindowImplBase::kCloseButton,
          calitips::kLabPosPercent, calitips::kProPosPercent, calitips::kConCaliResMark,
          calitips::kConCaliEnvResMark, calitips::kOpNextNoNeedTips,
          calitips::kTxtNextNoNeedTips}) {
        EXPECT_NE(control(name), nullptr) << name;
    }
    skin::SelectItem(control(calitips::kTabWndSwitch), 4);
    EXPECT_EQ(skin::GetCurSel(control(calitips::kTabWndSwitch)), 4);
    // Five pages have indices 0 to 4, so selecting 5 is ignored and the selection stays at 4.
    skin::SelectItem(control(calitips::kTabWndSwitch), 5);
    EXPECT_EQ(skin::GetCurSel(control(calitips::kTabWndSwitch)), 4);
}

TEST_F(CaliTipsTest, EachCheckNoticeShowsItsMessageAndPictureAndEndsTheProgram) {
    struct Case {
        int state;
        int textId;
        const char* picture;
    };
    const Case cases[] = {
        {CHECK_RESOLUTION, 113, "cali_ng.png"},
        {CHECK_PORTRAIT, 116, "cali_ng.png"},
        {CHECK_LOW_BATTERY, 117, "cali_ng.png"},
        {CHECK_OLD_FIRMWARE, 120, "cali_ng.png"},
    };
    // One dialog serves all four cases. It starts with text 112, which none of them expects, so
    // each notice has to replace the message.
    create(CCaliTipsDlg::kPageCheck, 2, text(112));
    for (const Case& c : cases) {
        // Cleared each round so that the last check of the loop sees exactly one quit, with code
        // 0, from this notice.
        quitCodes.clear();
        const Shown seen = showAndDismiss(WM_SHOW_CHECK_TIPS, c.state, 0);
        EXPECT_TRUE(seen.modal) << c.state;
        EXPECT_EQ(seen.page, CCaliTipsDlg::kPageCheck) << c.state;
        EXPECT_EQ(seen.message, text(c.textId)) << c.state;
        EXPECT_EQ(seen.envPicture, QString::fromLatin1(c.picture)) << c.state;
        EXPECT_EQ(seen.buttonImage, QStringLiteral("btn_normal.png")) << c.state;
        EXPECT_TRUE(seen.buttonEnabled) << c.state;
        EXPECT_EQ(tips.m_nMode, CCaliTipsDlg::kPageCheck);
        EXPECT_EQ(tips.m_nCheckState, c.state);
        EXPECT_FALSE(tips.isVisible());
        EXPECT_EQ(quitCodes, QList<int>{0}) << c.state;
    }
}

TEST_F(CaliTipsTest, SlowComputerWarningAddsThePowerNoticeOnBatteryAndOnlyCloses) {
    create(CCaliTipsDlg::kPageCheck);
    // The power state travels in the second message parameter. On battery, text 118 is appended
    // directly to text 112; mains and unknown both leave text 112 alone.
    const int powers[] = {platform::kPowerBattery, platform::kPowerMains, platform::kPowerUnknown};
    for (int power : powers) {
        const Shown seen = showAndDismiss(WM_SHOW_CHECK_TIPS, CHECK_SLOW_CPU, power);
        const QString expected =
            power == platform::kPowerBattery ? text(112) + text(118) : text(112);
        EXPECT_EQ(seen.message, expected) << power;
        EXPECT_EQ(seen.envPicture, QStringLiteral("warning.png"));
        EXPECT_TRUE(seen.modal);
    }
    // Checked after three closed warnings: unlike the other check notices, this one lets the
    // program go on.
    EXPECT_TRUE(quitCodes.isEmpty());
}

TEST_F(CaliTipsTest, StatesWithoutANoticeOnlyRememberTheState) {
    // Starting on the progress page makes an unwanted switch to the check page visible in m_nMode.
    create(CCaliTipsDlg::kPageProgress);
    for (int state : {0, 1, 7, 100}) {
        // Sent directly, without the dismissing helper, because these states open no modal notice
        // that would need closing.
        tips.SendMessage(WM_SHOW_CHECK_TIPS, state, 0);
        EXPECT_EQ(tips.m_nCheckState, state);
        EXPECT_EQ(tips.m_nMode, CCaliTipsDlg::kPageProgress);
        EXPECT_FALSE(tips.isVisible());
    }
    EXPECT_TRUE(quitCodes.isEmpty());
}

TEST_F(CaliTipsTest, ChineseNoticeUsesChineseTexts) {
    create(CCaliTipsDlg::kPageCheck, 1);
    const Shown seen = showAndDismiss(WM_SHOW_CHECK_TIPS, CHECK_LOW_BATTERY, 0);
    EXPECT_EQ(seen.message, QStringLiteral("请将电池电量充至10%以上再进行标定。"));
    // The caption can still be read after the close, since hiding the dialog leaves its texts in
    // place.
    EXPECT_EQ(skin::GetText(control(WindowImplBase::kCloseButton)), QStringLiteral("确定"));
}

TEST_F(CaliTipsTest, DisconnectedNoticeTellsTheOwnerWhenClosed) {
    // Created in another mode on purpose, so the later check of m_nMode proves that the message
    // itself switched it.
    create(CCaliTipsDlg::kPageProgress);
    const Shown seen = showAndDismiss(WM_CALI_DISCONNECTED, 0, 0);
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(seen.page, CCaliTipsDlg::kPageDisconnected);
    EXPECT_EQ(seen.message, QStringLiteral("The aircraft is disconnected!"));
    EXPECT_EQ(seen.buttonImage, QStringLiteral("btn_normal.png"));
    EXPECT_EQ(tips.m_nMode, CCaliTipsDlg::kPageDisconnected);
    // Asserted rather than expected, because the next lines index the first message.
    ASSERT_EQ(owner.messages().size(), 1);
    EXPECT_EQ(owner.messages()[0].message, WM_CALI_CLOSED);
    EXPECT_EQ(owner.messages()[0].wParam, 0);
    EXPECT_TRUE(quitCodes.isEmpty());
}

TEST_F(CaliTipsTest, RestartReminderOffersDoNotShowAgainWithTheStateBeforeTheClick) {
    create(CCaliTipsDlg::kPageCheck);
    const Shown seen = showAndDismiss(WM_SHOW_RESTART_TIPS, 0, 0, [this] {
        auto* box = qobject_cast<QCheckBox*>(control(calitips::kOpNextNoNeedTips));
        // The notification carries the state from before the click: the first click finds the box
        // unticked and sends 0, the second finds it ticked and sends 1.
        box->click();  // ticks it
        box->click();  // unticks it
    });
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(seen.page, CCaliTipsDlg::kPageRestart);
    EXPECT_EQ(seen.message, text(119));
    EXPECT_TRUE(seen.optionVisible);
    const QList<guitest::Message> got = notify.messages();
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].message, WM_NO_NEED_TIPS_CHANGED);
    EXPECT_EQ(got[0].wParam, 0);
    EXPECT_EQ(got[1].message, WM_NO_NEED_TIPS_CHANGED);
    EXPECT_EQ(got[1].wParam, 1);
    EXPECT_TRUE(quitCodes.isEmpty());
    EXPECT_TRUE(owner.messages().isEmpty());

    // A later notice of another page does not keep the option row.
    const Shown next = showAndDismiss(WM_CALI_DISCONNECTED, 0, 0);
    EXPECT_FALSE(next.optionVisible);
}

TEST_F(CaliTipsTest, ProgressIsAClockOfTenPercentASecond) {
    create(CCaliTipsDlg::kPageProgress, 2, text(80));
    tips.ShowProgress();
    EXPECT_TRUE(tips.isVisible());
    EXPECT_EQ(skin::GetCurSel(control(calitips::kTabWndSwitch)), CCaliTipsDlg::kPageProgress);
    EXPECT_EQ(skin::GetText(control(calitips::kLabPosPercent)), QStringLiteral("0%"));
    EXPECT_EQ(skin::GetText(control(calitips::kTxtCaliResMsg)), text(80));
    EXPECT_FALSE(control(WindowImplBase::kCloseButton)->isEnabled());
    EXPECT_TRUE(tips.IsTimerRunning(CCaliTipsDlg::kProgressTimerId));

    // Ticks are sent by hand, so the test does not have to wait for real seconds to pass.
    tips.SendMessage(skin::WM_TIMER, CCaliTipsDlg::kProgressTimerId, 0);
    EXPECT_EQ(skin::GetText(control(calitips::kLabPosPercent)), QStringLiteral("10%"));
    EXPECT_EQ(skin::GetValue(control(calitips::kProPosPercent)), 10);
    tips.SendMessage(skin::WM_TIMER, 7, 0);  // not the progress clock
    EXPECT_EQ(tips.m_nPercent, 10);
    // Eleven more ticks after the first make twelve. Without a cap they would reach 120, so the
    // label and bar reading 100 show that the value stops there.
    for (int second = 2; second <= 12; ++second) {
        tips.SendMessage(skin::WM_TIMER, CCaliTipsDlg::kProgressTimerId, 0);
    }
    EXPECT_EQ(skin::GetText(control(calitips::kLabPosPercent)), QStringLiteral("100%"));
    EXPECT_EQ(skin::GetValue(control(calitips::kProPosPercent)), 100);

    // Set before the result is shown, because ShowCaliResult copies the current message into the
    // text control.
    tips.m_strMessage = text(86);
    tips.ShowCaliResult(1);
    EXPECT_EQ(skin::GetCurSel(control(calitips::kTabWndSwitch)), CCaliTipsDlg::kPageResult);
    EXPECT_EQ(skin::GetBkImage(control(calitips::kConCaliResMark)), QStringLiteral("cali_ok.png"));
    EXPECT_EQ(skin::GetText(control(calitips::kTxtCaliResMsg)), text(86));
    EXPECT_TRUE(control(WindowImplBase::kCloseButton)->isEnabled());
    EXPECT_FALSE(tips.IsTimerRunning(CCaliTipsDlg::kProgressTimerId));
    EXPECT_EQ(tips.m_nMode, CCaliTipsDlg::kPageProgress);  // shown pages do not change the mode

    // Result 1 gave the ok picture; 2 and 3 both give the ng picture.
    tips.ShowCaliResult(2);
    EXPECT_EQ(skin::GetBkImage(control(calitips::kConCaliResMark)), QStringLiteral("cali_ng.png"));
    tips.ShowCaliResult(3);
    EXPECT_EQ(skin::GetBkImage(control(calitips::kConCaliResMark)), QStringLiteral("cali_ng.png"));
}

TEST_F(CaliTipsTest, ProgressStartsAgainFromZero) {
    create(CCaliTipsDlg::kPageProgress);
    tips.ShowProgress();
    for (int i = 0; i < 4; ++i)
        tips.SendMessage(skin::WM_TIMER, CCaliTipsDlg::kProgressTimerId, 0);
    EXPECT_EQ(tips.m_nPercent, 40);
    // Four ticks had brought the value to 40, so a second start has to reset both the counter and
    // the bar.
    tips.ShowProgress();
    EXPECT_EQ(tips.m_nPercent, 0);
    EXPECT_EQ(skin::GetValue(control(calitips::kProPosPercent)), 0);
}

TEST_F(CaliTipsTest, ClosingTheOutcomeClosesTheOwner) {
    for (int mode : {CCaliTipsDlg::kPageProgress, CCaliTipsDlg::kPageResult}) {
        // A fresh dialog and recorder per mode keep the message count at one for each round; the
        // fixture's own dialog is never created here.
        CCaliTipsDlg popup;
        guitest::MessageRecorder dialog;
        popup.m_hOwnerWnd = &dialog;
        popup.m_nMode = mode;
        ASSERT_TRUE(popup.Create(nullptr, QStringLiteral("CCaliTipsDlg")));
        popup.ShowProgress();
        popup.ShowCaliResult(1);
        qobject_cast<QPushButton*>(popup.FindControl(QLatin1String(WindowImplBase::kCloseButton)))
            ->click();
        // The close works through posted messages, so the loop must run before visibility, page
        // and owner messages are checked.
        guitest::pump(10);
        EXPECT_FALSE(popup.isVisible()) << mode;
        EXPECT_EQ(skin::GetCurSel(popup.FindControl(QLatin1String(calitips::kTabWndSwitch))), 0)
            << mode;
        ASSERT_EQ(dialog.messages().size(), 1) << mode;
        // The owner receives a plain close request here, not the WM_CALI_CLOSED that a
        // disconnected notice sends.
        EXPECT_EQ(dialog.messages()[0].message, skin::WM_CLOSE) << mode;
    }
    EXPECT_TRUE(quitCodes.isEmpty());
}

}  // namespace
