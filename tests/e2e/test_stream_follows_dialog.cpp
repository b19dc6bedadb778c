// The aircraft streams only while a calibration dialog is open: the main window ends the stream
// when the dialog closes, after the verdict's OK or by its close button, and the next sensor
// chosen gets its stream again.
#include <QAbstractButton>
#include <QElapsedTimer>

#include <cstdio>

#include "ShellFixture.h"
#include "calidialog/CaliMainDlgControls.h"
#include "calitips/CaliTipsDlg.h"
#include "shellcore/MainWndControls.h"
#include "shellcore/MainWndFrame.h"
#include "sim_fixture.h"
#include "skin/SkinControls.h"
#include "skin/WindowImplBase.h"

using namespace e2etest;

namespace {

int endedStreams(const ocusimtest::OcusimProcess& sim) {
    const std::string log = sim.log();
    int n = 0;
    for (size_t at = log.find("pair ended"); at != std::string::npos;
         at = log.find("pair ended", at + 1))
        ++n;
    return n;
}

class StreamFollowsDialogTest : public guitest::GuiTest {
  protected:
    void SetUp() override {
        sim = std::make_unique<ocusimtest::OcusimProcess>(plainFlight());
        ASSERT_TRUE(sim->started());
        const QString folder = MakeProgramFolder();
        WriteText(folder + QStringLiteral("/Ocuvane.ini"),
                  "[BASIC_INFO]\nLanguage=2\nNoNeedTipsRestart=1\n");
        ASSERT_TRUE(HalvoClientWin::SetAircraftOverride(sim->hostPort()));
        MainWndOptions options;
        options.programFolder = folder;
        options.screen = platform::ScreenMetrics{1920, 1080, 96, 96};
        options.benchmark = [](const std::string&) { return 50; };
        window = std::make_unique<MainWndFrame>(std::move(options));
        ASSERT_TRUE(window->Create(nullptr, QStringLiteral("Ocutool")));
        window->ShowWindow();
    }
    void TearDown() override {
        window.reset();
        HalvoClientWin::SetAircraftOverride("");
    }

    // Clicks the sensor's button and watches the dialog it opens.
    CCaliMainDlg* choose(const QString& button) {
        qobject_cast<QAbstractButton*>(window->FindControl(button))->click();
        auto* dialog = qobject_cast<CCaliMainDlg*>(window->GetCaliDialog());
        if (dialog != nullptr) {
            events.clear();
            dialog->SetRunObserver([this](const CaliRunEvent& e) { events.append(e.kind); });
        }
        return dialog;
    }
    // Milliseconds on `clock` until ocusim has logged `count` ended streams, -1 after 5 s.
    qint64 msUntilEnded(int count, const QElapsedTimer& clock) {
        if (!guitest::waitUntil([&] { return endedStreams(*sim) >= count; }, 5000))
            return -1;
        return clock.elapsed();
    }

    std::unique_ptr<ocusimtest::OcusimProcess> sim;
    std::unique_ptr<MainWndFrame> window;
    QList<int> events;
};

TEST_F(StreamFollowsDialogTest, EndsAfterTheVerdictAndTheCloseButtonAndStartsAgain) {
    ASSERT_TRUE(guitest::waitUntil(
        [this] {
            return skin::GetCurSel(window->FindControl(QLatin1String(mainwnd::kTabWndSwitch))) ==
                   MainWndFrame::kPageSensors;
        },
        30000));
    CCaliMainDlg* dialog = choose(mainwnd::CameraButton("front"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(guitest::waitUntil([&] { return events.contains(CaliRunEvent::Result); }, 300000));
    EXPECT_EQ(endedStreams(*sim), 0);
    // The verdict's OK closes the dialog; the stream ends within a second.
    CCaliTipsDlg* tips = dialog->GetTipsDialog();
    ASSERT_TRUE(guitest::waitUntil([&] { return tips->isVisible(); }));
    QElapsedTimer clock;
    clock.start();
    qobject_cast<QAbstractButton*>(tips->FindControl(QLatin1String(WindowImplBase::kCloseButton)))
        ->click();
    ASSERT_TRUE(guitest::waitUntil([&] { return !dialog->isVisible(); }));
    const qint64 afterOk = msUntilEnded(1, clock);
    EXPECT_GE(afterOk, 0);
    EXPECT_LE(afterOk, 1000);

    // The sensor chosen again streams again: its run starts.
    dialog = choose(mainwnd::CameraButton("front"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(
        guitest::waitUntil([&] { return events.contains(CaliRunEvent::RunStarted); }, 30000));
    EXPECT_TRUE(guitest::waitUntil([&] { return dialog->Run().Frames().received > 0; }, 10000));
    EXPECT_EQ(endedStreams(*sim), 1);
    clock.restart();
    qobject_cast<QAbstractButton*>(dialog->FindControl(QLatin1String(calidlg::kBtnClose)))->click();
    const qint64 afterClose = msUntilEnded(2, clock);
    EXPECT_GE(afterClose, 0);
    EXPECT_LE(afterClose, 1000);
    std::printf("stream ended %lld ms after the verdict's OK, %lld ms after the close button\n",
                static_cast<long long>(afterOk), static_cast<long long>(afterClose));
}

}  // namespace
