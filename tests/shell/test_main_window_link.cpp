// The main window with its real client, monitor and environment check against a scripted
// aircraft on loopback.
#include <gtest/gtest.h>

#include <QPushButton>

#include "HalvoClientWin.h"
#include "NoticeCloser.h"
#include "ScriptedAircraft.h"
#include "ShellFixture.h"
#include "calidialog/CaliMainDlgControls.h"
#include "calitips/CaliTipsDlg.h"
#include "guitest.h"
#include "shellcore/MainWndControls.h"
#include "shellcore/MainWndFrame.h"
#include "skin/SkinControls.h"

namespace {

class MainWindowLinkTest : public guitest::GuiTest {
  protected:
    void SetUp() override {
        folder = MakeProgramFolder();
        WriteText(folder + QStringLiteral("/Ocuvane.ini"),
                  "[BASIC_INFO]\nLanguage=2\nNoNeedTipsRestart=1\n");
        skin::SetQuitHandler([this](int code) { quitCodes.append(code); });
    }
    void TearDown() override {
        // The window and its client go first, so the address does not change under a running
        // client. The override is static and would otherwise reach the next test.
        window.reset();
        HalvoClientWin::SetAircraftOverride("");
        skin::SetQuitHandler({});
    }

    void open(uint32_t faults, uint32_t version, int32_t battery) {
        // The order matters: the firmware is set before Start() so that the first answer already
        // carries it, and the override is set before the window exists, because its client
        // connects without further prompting. Nothing is waited for here; each test waits for the
        // effect it needs.
        aircraft.SetFirmware(faults, version, battery);
        ASSERT_TRUE(aircraft.Start());
        HalvoClientWin::SetAircraftOverride(aircraft.HostPort());
        MainWndOptions options;
        options.programFolder = folder;
        options.screen = platform::ScreenMetrics{1920, 1080, 96, 96};
        options.benchmark = [](const std::string&) { return 50; };
        window = std::make_unique<MainWndFrame>(std::move(options));
        ASSERT_TRUE(window->Create(nullptr, QStringLiteral("Ocuvane")));
        window->ShowWindow();
    }
    int windowPage() const {
        return skin::GetCurSel(window->FindControl(QLatin1String(mainwnd::kTabWndSwitch)));
    }

    QString folder;
    ScriptedAircraft aircraft;
    std::unique_ptr<MainWndFrame> window;
    QList<int> quitCodes;
};

TEST_F(MainWindowLinkTest, ConnectsPassesTheChecksAndShowsTheMarks) {
    // 0x24 has bits 2 and 5 set, so "bottom" and "top" are faulty and "front" is not. Version
    // 0x00020703 is accepted, while 0x00020702 is refused in the old firmware test.
    open(0x24, 0x00020703, 10);
    ASSERT_TRUE(
        guitest::waitUntil([this] { return windowPage() == MainWndFrame::kPageSensors; }, 10000));
    EXPECT_EQ(window->State().checkState.load(), CHECK_OK);
    EXPECT_EQ(
        skin::GetBkImage(window->FindControl(mainwnd::CameraStatusMark(QStringLiteral("bottom")))),
        QStringLiteral("vision_mark_ng.png"));
    EXPECT_EQ(
        skin::GetBkImage(window->FindControl(mainwnd::CameraStatusMark(QStringLiteral("top")))),
        QStringLiteral("vision_mark_ng.png"));
    EXPECT_EQ(
        skin::GetBkImage(window->FindControl(mainwnd::CameraStatusMark(QStringLiteral("front")))),
        QStringLiteral("vision_mark_ok.png"));
    EXPECT_TRUE(quitCodes.isEmpty());
}

TEST_F(MainWindowLinkTest, SensorClickSubscribesThatSensorsStream) {
    open(0, 0x00030000, 90);
    // The sensor page appears only after the link is up and the aircraft has been reported ready,
    // so it is the sign that a click can be made.
    ASSERT_TRUE(
        guitest::waitUntil([this] { return windowPage() == MainWndFrame::kPageSensors; }, 10000));
    qobject_cast<QPushButton*>(window->FindControl(mainwnd::CameraButton(QStringLiteral("right"))))
        ->click();
    ASSERT_NE(window->GetCaliDialog(), nullptr);
    ASSERT_TRUE(ScriptedAircraft::WaitFor(
        [this] { return aircraft.CountReceived(HalvoWire::CmdVision) == 1; }));
    const HalvoWire::MessageHeader subscribe = aircraft.Received().back();
    EXPECT_EQ(subscribe.control, 10u);
    EXPECT_EQ(subscribe.selector, 1u);
    EXPECT_EQ(subscribe.option, 2u);
    // "right" is camera 3, so the stream is asked for with mask 1 << 3 = 8.
    EXPECT_EQ(subscribe.sensor, 8u);
}

TEST_F(MainWindowLinkTest, ClosingTheDialogEndsTheStreamAndTheNextSensorStartsItsOwn) {
    open(0, 0x00030000, 90);
    ASSERT_TRUE(
        guitest::waitUntil([this] { return windowPage() == MainWndFrame::kPageSensors; }, 10000));
    auto click = [this](const QString& name) {
        qobject_cast<QPushButton*>(window->FindControl(name))->click();
    };
    // Searches for the last vision command instead of taking the last message, since other
    // requests may arrive in between. With no vision command it returns a zeroed header.
    auto lastVision = [this] {
        HalvoWire::MessageHeader last{};
        for (const HalvoWire::MessageHeader& h : aircraft.Received())
            if (h.command == HalvoWire::CmdVision)
                last = h;
        return last;
    };
    click(mainwnd::CameraButton("right"));
    ASSERT_TRUE(ScriptedAircraft::WaitFor(
        [this] { return aircraft.CountReceived(HalvoWire::CmdVision) == 1; }));
    auto* dialog = qobject_cast<WindowImplBase*>(window->GetCaliDialog());
    ASSERT_NE(dialog, nullptr);
    qobject_cast<QPushButton*>(dialog->FindControl(QLatin1String(calidlg::kBtnClose)))->click();
    // Within a second of the close the aircraft is told to stop streaming.
    ASSERT_TRUE(guitest::waitUntil(
        [this] { return aircraft.CountReceived(HalvoWire::CmdVision) == 2; }, 1000));
    // A stop is a vision command too, told apart by this control value and an empty sensor mask;
    // that is why it raises the same count to 2.
    EXPECT_EQ(lastVision().control, 0xFFFFFFFFu);
    EXPECT_EQ(lastVision().sensor, 0u);

    click(mainwnd::CameraButton("top"));
    ASSERT_TRUE(ScriptedAircraft::WaitFor(
        [this] { return aircraft.CountReceived(HalvoWire::CmdVision) == 3; }));
    EXPECT_EQ(lastVision().control, 10u);
    EXPECT_EQ(lastVision().sensor, 32u);
    // The new dialog's stream stays while it is open.
    guitest::pump(300);
    // The three are subscribe, stop and subscribe. A late stop from the closed dialog would cut
    // off the new stream and show up as a fourth.
    EXPECT_EQ(aircraft.CountReceived(HalvoWire::CmdVision), 3);
}

TEST_F(MainWindowLinkTest, UnpluggedDuringACalibrationWaitsForTheDialogBeforeReconnecting) {
    open(0, 0x00030000, 90);
    ASSERT_TRUE(
        guitest::waitUntil([this] { return windowPage() == MainWndFrame::kPageSensors; }, 10000));
    qobject_cast<QPushButton*>(window->FindControl(mainwnd::CameraButton(QStringLiteral("front"))))
        ->click();
    // This pointer is read again after the dialog has closed, so the test relies on closing to
    // hide the dialog and not delete it.
    QWidget* dialog = window->GetCaliDialog();
    ASSERT_NE(dialog, nullptr);

    NoticeCloser closer;  // the operator dismisses the dialog's disconnection notice
    aircraft.DropLink();
    // The dialog is told and closes; the main window re-arms the monitor, which reconnects.
    ASSERT_TRUE(guitest::waitUntil([&] { return !dialog->isVisible(); }, 10000));
    // The count includes the first connection made in open(), so 2 means exactly one reconnect.
    ASSERT_TRUE(guitest::waitUntil([this] { return aircraft.Connections() == 2; }, 10000));
    ASSERT_TRUE(guitest::waitUntil([this] { return window->State().connected.load(); }, 10000));
    EXPECT_EQ(closer.messages, QStringList{QStringLiteral("The aircraft is disconnected!")});
}

TEST_F(MainWindowLinkTest, OldFirmwareIsExplainedAndEndsTheProgram) {
    // This version is one below the 0x00020703 that passes in the first test, which pins down the
    // lowest accepted version.
    open(0, 0x00020702, 90);
    NoticeCloser closer(window->GetTipsDialog());
    ASSERT_TRUE(guitest::waitUntil([&] { return !closer.messages.isEmpty(); }, 10000));
    EXPECT_EQ(closer.messages,
              QStringList{QStringLiteral("The current aircraft firmware version is too low. "
                                         "Please upgrade the firmware before calibrating.")});
    EXPECT_EQ(window->State().checkState.load(), CHECK_OLD_FIRMWARE);
    // The quit follows the notice and may come after its text has been recorded, so it is waited
    // for separately.
    ASSERT_TRUE(guitest::waitUntil([this] { return !quitCodes.isEmpty(); }));
    EXPECT_EQ(quitCodes, QList<int>{0});
    // An aircraft that is refused never brings up the sensor page.
    EXPECT_EQ(windowPage(), MainWndFrame::kPageNoAircraft);
}

}  // namespace
