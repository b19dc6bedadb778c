// Closing the dialog while the worker computes and uploads: the window goes, the worker ends by
// itself, and its verdict still reaches the main window.
#include <QAbstractButton>

#include "calidialog/CaliMainDlgControls.h"
#include "sim_fixture.h"
#include "uibase/ShellMessages.h"

using namespace e2etest;

namespace {

class DialogCloseTest : public SimDialogTest {
  protected:
    void SetUp() override { startSim(quickFlight()); }
};

TEST_F(DialogCloseTest, CloseButtonWhileComputing) {
    DialogRun run(client.get(), 2);
    ASSERT_TRUE(run.waitFor(CaliRunEvent::Computing, 300000));
    CCaliMainDlg& dlg = run.dialog();
    qobject_cast<QAbstractButton*>(dlg.FindControl(calidlg::kBtnClose))->click();
    guitest::pump(50);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(run.count(CaliRunEvent::Closed), 1);
    // The worker still solves, converts and uploads with read-back: minutes on a slow machine
    // under a sanitizer.
    ASSERT_TRUE(guitest::waitUntil([&] { return run.mainWnd.count(WM_CALI_RESULT) == 1; }, 300000));
    EXPECT_EQ(run.mainWnd.messages().last().wParam, 0);
    EXPECT_TRUE(guitest::waitUntil([&] { return !dlg.Run().IsWorkerRunning(); }));
    // Only the sound's thread is left, waiting for a beep; it goes with the dialog. The worker
    // has said it is done a moment before its thread has gone: its thread-local clean-up (the
    // vision library's per-thread buffers) still runs, slowly under a sanitizer.
    const std::vector<pid_t> ids = dlg.GetThreadIds();
    EXPECT_TRUE(guitest::waitUntil(
        [&] { return aliveThreads(ids) == std::vector<pid_t>{ids.back()}; }, 10000));
    EXPECT_EQ(aliveThreads(ids), std::vector<pid_t>{ids.back()});
    run.destroy();
    EXPECT_TRUE(aliveThreads(ids).empty());
}

}  // namespace
