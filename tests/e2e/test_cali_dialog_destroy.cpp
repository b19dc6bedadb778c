// The main window destroying its dialog (a new sensor click, or its own end) while the worker
// computes and uploads: the destruction waits for the worker and the verdict is not lost.
#include "sim_fixture.h"
#include "uibase/ShellMessages.h"

using namespace e2etest;

namespace {

class DialogDestroyTest : public SimDialogTest {
  protected:
    void SetUp() override { startSim(quickFlight()); }
};

TEST_F(DialogDestroyTest, DestroyedWhileComputingWaitsAndForwardsTheOutcome) {
    DialogRun run(client.get(), 32);
    ASSERT_TRUE(run.waitFor(CaliRunEvent::Computing, 300000));
    EXPECT_TRUE(run.dialog().Run().IsWorkerRunning());
    const std::vector<pid_t> ids = run.dialog().GetThreadIds();
    EXPECT_GE(aliveThreads(ids).size(), 3u);  // vision, worker, sound
    run.destroy();
    EXPECT_TRUE(aliveThreads(ids).empty());
    ASSERT_TRUE(guitest::waitUntil([&] { return run.mainWnd.count(WM_CALI_RESULT) == 1; }, 2000));
    EXPECT_EQ(run.mainWnd.messages().last().wParam, 0);
}

}  // namespace
