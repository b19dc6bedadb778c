// The start of a run while the aircraft does not answer, and the aircraft lost during a run.
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QTimer>

#include "calidialog/CaliMainDlgControls.h"
#include "calitips/CaliTipsControls.h"
#include "calitips/CaliTipsDlg.h"
#include "sim_fixture.h"
#include "skin/SkinControls.h"
#include "skin/WindowImplBase.h"
#include "uibase/ShellMessages.h"

using namespace e2etest;

namespace {

class DialogStartTest : public SimDialogTest {
  protected:
    void start(const std::vector<std::string>& faults) {
        std::vector<std::string> args = plainFlight();
        args.insert(args.end(), faults.begin(), faults.end());
        startSim(args);
    }
};

TEST_F(DialogStartTest, EveryFrameRetriesTheStartUntilTheAircraftAnswers) {
    // The first two requests for set 1 go unanswered: 3000 ms each.
    start({"--fault", "ignore 101 2"});
    QElapsedTimer clock;
    clock.start();
    DialogRun run(client.get(), 4);
    ASSERT_TRUE(run.waitFor(CaliRunEvent::RunStarted, 20000));
    EXPECT_GE(clock.elapsed(), 6000);
    EXPECT_LT(clock.elapsed(), 12000);
    EXPECT_EQ(run.dialog().Run().State(), CaliRun::kStateCollecting);
    EXPECT_EQ(skin::GetText(run.dialog().FindControl(calidlg::kLabCaliTitle)),
              QStringLiteral("Downward view sensor calibration"));
    // Three requests for set 1 reached the aircraft.
    const std::string log = sim->log();
    size_t requests = 0;
    for (size_t at = log.find("101"); at != std::string::npos; at = log.find("101", at + 1))
        ++requests;
    EXPECT_GE(requests, 3u);
}

TEST_F(DialogStartTest, AircraftLostShowsTheNoticeAndItsOkClosesTheDialog) {
    start({});
    DialogRun run(client.get(), 16);
    // Into the run: the board is up and frames are being analysed (slowly under a sanitizer).
    ASSERT_TRUE(run.waitFor(CaliRunEvent::RunStarted, 20000));
    ASSERT_TRUE(
        guitest::waitUntil([&] { return run.dialog().Run().Frames().analysed >= 3; }, 30000));
    CCaliTipsDlg* tips = run.dialog().GetTipsDialog();
    ASSERT_NE(tips, nullptr);

    // The operator reads the modal notice, then presses OK.
    QString shown;
    QTimer operatorHand;
    QObject::connect(&operatorHand, &QTimer::timeout, [&] {
        if (!tips->IsModal() || !tips->isVisible())
            return;
        shown = skin::GetText(tips->FindControl(calitips::kTxtCaliResMsg));
        qobject_cast<QAbstractButton*>(tips->FindControl(WindowImplBase::kCloseButton))->click();
        operatorHand.stop();
    });
    operatorHand.start(20);
    skin::PostWindowMessage(&run.dialog(), WM_CALI_DISCONNECTED);  // from the main window
    ASSERT_TRUE(guitest::waitUntil([&] { return run.mainWnd.count(WM_CALI_CLOSED) == 1; }, 5000));
    EXPECT_EQ(shown, QStringLiteral("The aircraft is disconnected!"));
    EXPECT_TRUE(guitest::waitUntil([&] { return !run.dialog().isVisible(); }));
    EXPECT_EQ(run.count(CaliRunEvent::Disconnected), 1);
    EXPECT_EQ(run.dialog().Run().State(), CaliRun::kStateIdle);
    // No frame is analysed once the vision loop was told to stop.
    const int analysed = run.dialog().Run().Frames().analysed;
    guitest::pump(300);
    EXPECT_EQ(run.dialog().Run().Frames().analysed, analysed);
    EXPECT_EQ(run.mainWnd.count(WM_CALI_RESULT), 0);
}

}  // namespace
