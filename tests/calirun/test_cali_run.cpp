// One calibration run without a window: a recording listener stands where the dialog stands, and
// ocusim on 127.0.0.1 flies a quick tour of the 24 targets (a fifth of a second on each), so a
// run reaches "computing" in seconds. The run is driven through its states: the start (and its
// retry when the board cannot be shown), the captures, the poses the solve removed asked for
// again, the refusal of a calibration off the aircraft's truth, and the owner stopping it while
// the worker computes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSize>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HalvoClientWin.h"
#include "calirun/CaliRun.h"
#include "ocusim_process.h"

namespace {

// The board area of a 1920 x 1080 screen at 96 dpi beside the dialog's column: 150 px markers
// and 30 px gaps, as ocusim's board.
constexpr int kAreaWidth = 1478;
constexpr int kAreaHeight = 1008;
constexpr float kPixPerCm = 37.795277f;
constexpr int kRunMs = 300000;
// A second on each target: thirty frames in the plain build, eight under a sanitizer.
constexpr const char* kFirstPassHoldMs = "1000";

// What the run told its listener, in order; the run calls it on its own threads.
class RecordingListener : public CaliRunListener {
  public:
    // The board is refused this many times before it is shown.
    int boardRefusals = 0;
    // Called on the worker's thread when it says the calibration is being computed.
    std::function<void()> onCalculating;

    QString RunText(int textId) const override { return QString::number(textId); }
    QSize BoardArea() const override { return QSize(kAreaWidth, kAreaHeight); }
    bool OnShowInitMarkBoard(const cv::Mat& board) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_boardsOffered;
        if (board.empty() || m_boardsOffered <= boardRefusals)
            return false;
        return true;
    }
    void DrawBoardFrame(const CaliBoardFrame&) override {}
    void ShowStereoViews(const cv::Mat&) override {}
    void ShowHint(const QString&) override {}
    void ShowProgress(const QString&) override {}
    void SetGuideStage(int stage) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stages.push_back(stage);
    }
    void RunEvent(const CaliRunEvent& event) override { record(event); }
    void Calculating() override {
        record({CaliRunEvent::Computing});
        if (onCalculating)
            onCalculating();
    }
    void Result(const CaliRunOutcome& outcome) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_outcomes.push_back(outcome);
        }
        record({CaliRunEvent::Result, outcome.result, outcome.reason});
    }

    bool waitFor(CaliRunEvent::Kind kind, int timeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return countLocked(kind) > 0; });
    }
    std::vector<CaliRunEvent> events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<int> values(CaliRunEvent::Kind kind) const {
        std::vector<int> out;
        for (const CaliRunEvent& e : events())
            if (e.kind == kind)
                out.push_back(e.value);
        return out;
    }
    int count(CaliRunEvent::Kind kind) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return countLocked(kind);
    }
    std::vector<CaliRunOutcome> outcomes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_outcomes;
    }
    std::vector<int> stages() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stages;
    }
    int boardsOffered() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_boardsOffered;
    }

  private:
    void record(const CaliRunEvent& event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
        m_changed.notify_all();
    }
    int countLocked(CaliRunEvent::Kind kind) const {
        int n = 0;
        for (const CaliRunEvent& e : m_events)
            n += e.kind == kind;
        return n;
    }

    mutable std::mutex m_mutex;  // guards everything below
    std::condition_variable m_changed;
    std::vector<CaliRunEvent> m_events;
    std::vector<CaliRunOutcome> m_outcomes;
    std::vector<int> m_stages;
    int m_boardsOffered = 0;
};

std::vector<int> oneTo(int n) {
    std::vector<int> v;
    for (int i = 1; i <= n; ++i)
        v.push_back(i);
    return v;
}

// Those of the threads that still exist in this process.
std::vector<pid_t> aliveThreads(const std::vector<pid_t>& ids) {
    std::vector<pid_t> alive;
    for (pid_t id : ids)
        if (id > 0 && std::filesystem::exists("/proc/self/task/" + std::to_string(id)))
            alive.push_back(id);
    return alive;
}

// Those of the joined threads still listed after half a second: the kernel wakes a join as the
// thread exits, a moment before it takes the thread off the process's list.
std::vector<pid_t> aliveAfterJoin(const std::vector<pid_t>& ids) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    std::vector<pid_t> alive = aliveThreads(ids);
    while (!alive.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        alive = aliveThreads(ids);
    }
    return alive;
}

class CaliRunTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test_cali_run";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr)
            static QCoreApplication app(argc, argv);
    }

    // ocusim flying the quick tour with `extra` options, a client linked to it and the front
    // sensor's stream subscribed.
    void fly(const std::vector<std::string>& extra = {}) {
        std::filesystem::remove_all("temp_calidata");
        std::filesystem::remove_all("archive");
#ifdef OCU_SANITIZED
        // An instrumented ocusim renders a few frames a second: the plain tour at its pace.
        std::vector<std::string> args = {"--approach-ms", "400", "--hold-ms", "1000", "--fps", "8"};
#else
        std::vector<std::string> args = {"--approach-ms", "50", "--hold-ms", "200"};
#endif
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<ocusimtest::OcusimProcess>(args);
        ASSERT_TRUE(sim->started());
        ASSERT_TRUE(HalvoClientWin::SetAircraftOverride(sim->hostPort()));
        client = std::make_unique<HalvoClientWin>();
        ASSERT_TRUE(client->ConvertUSB2NET(5000));
        client->SubscribeRobotVision(10, 1, 2, 1);
    }
    void TearDown() override {
        if (client != nullptr)
            client->SubscribeRobotVision(-1, 1, 2, 0);
        client.reset();
        HalvoClientWin::SetAircraftOverride("");
    }
    CaliRunSetup front(float pixPerCm = kPixPerCm) const {
        CaliRunSetup setup;
        setup.client = client.get();
        setup.camMask = 1;
        setup.camId = 0;
        setup.pixPerCm = pixPerCm;
        setup.archive.folder = archiveFolder();
        return setup;
    }

    static std::string archiveFolder() {
        return (std::filesystem::current_path() / "archive").string();
    }

    std::unique_ptr<ocusimtest::OcusimProcess> sim;
    std::unique_ptr<HalvoClientWin> client;
};

TEST(BoardSizing, LargestBoardOfTheArea) {
    struct Case {
        int mask, width, height, side, gap;
    };
    const Case cases[] = {{1, 1400, 900, 145, 29},   {2, 960, 600, 100, 20},
                          {32, 1478, 1008, 150, 30}, {8, 2000, 600, 100, 20},
                          {16, 47, 900, 0, 0},       {64, 1400, 900, 0, 0},
                          {0, 1400, 900, 0, 0}};
    for (const Case& c : cases) {
        int side = -1, gap = -1;
        CaliRun::BoardMarkerSizes(c.mask, c.width, c.height, side, gap);
        EXPECT_EQ(gap, c.gap) << c.mask << " " << c.width << "x" << c.height;
        EXPECT_EQ(side, c.side) << c.mask << " " << c.width << "x" << c.height;
    }
}

TEST_F(CaliRunTest, StartsWithTheFirstFrameOnceTheWindowIsReadyAndRetriesABoardNotShown) {
    fly();
    RecordingListener listener;
    listener.boardRefusals = 2;
    CaliRun run(listener);
    EXPECT_EQ(run.State(), CaliRun::kStateIdle);
    const CaliRunSetup setup = front();
    run.Start(setup);
    EXPECT_EQ(run.Setup().client, client.get());
    EXPECT_EQ(run.Setup().camMask, 1);
    EXPECT_FLOAT_EQ(run.Setup().pixPerCm, kPixPerCm);
    // Frames arrive all the while; none starts the run before the window is ready.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(run.State(), CaliRun::kStateStartPending);
    EXPECT_EQ(listener.boardsOffered(), 0);
    EXPECT_EQ(listener.count(CaliRunEvent::RunStarted), 0);

    run.SetWindowInited();
    ASSERT_TRUE(listener.waitFor(CaliRunEvent::RunStarted, 20000));
    // The two boards the window could not show were each offered with a frame of their own.
    EXPECT_EQ(listener.boardsOffered(), 3);
    EXPECT_EQ(run.State(), CaliRun::kStateCollecting);
    EXPECT_EQ(listener.values(CaliRunEvent::RunStarted), std::vector<int>{150});
    EXPECT_EQ(run.GetMarkerSide(), 150);
    EXPECT_EQ(run.GetMarkerGap(), 30);

    // The owner stops it before any result: its threads are gone, nothing was reported.
    const std::vector<pid_t> ids = run.GetThreadIds();
    ASSERT_EQ(ids.size(), 3u);  // fetcher and vision (either order), sound
    EXPECT_EQ(aliveThreads({ids[0], ids[1]}).size(), 2u);
    run.RequestStop();
    EXPECT_EQ(run.State(), CaliRun::kStateIdle);
    run.Stop();
    EXPECT_EQ(aliveAfterJoin({ids[0], ids[1]}), std::vector<pid_t>{});
    EXPECT_EQ(run.ReportedResult(), -1);
    EXPECT_TRUE(listener.outcomes().empty());
}

TEST_F(CaliRunTest, CapturesTheTwentyFourPosesComputesUploadsAndEndsWithOneOutcome) {
    fly();
    RecordingListener listener;
    CaliRun run(listener);
    CaliRunSetup setup = front();
    run.Start(setup);
    run.SetWindowInited();
    ASSERT_TRUE(listener.waitFor(CaliRunEvent::Result, kRunMs));
    run.Stop();

    EXPECT_EQ(listener.values(CaliRunEvent::Capture), oneTo(24));
    // The engine's stages: the first half, the turn at the 12th capture, the second half.
    EXPECT_EQ(listener.stages(), (std::vector<int>{2, 3, 2}));
    EXPECT_EQ(listener.count(CaliRunEvent::Computing), 1);
    EXPECT_EQ(listener.values(CaliRunEvent::Judged), std::vector<int>{0});
    EXPECT_EQ(listener.values(CaliRunEvent::Uploaded), std::vector<int>{1});
    EXPECT_EQ(listener.count(CaliRunEvent::Recapture), 0);
    // The upload was archived where the set-up said, and its run recorded in that history.
    std::vector<QString> archived;
    for (const CaliRunEvent& e : listener.events())
        if (e.kind == CaliRunEvent::Archived)
            archived.push_back(e.reason);
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_TRUE(archived[0].startsWith(QString::fromStdString(archiveFolder() + "/")))
        << archived[0].toStdString();
    EXPECT_TRUE(std::filesystem::is_directory(archived[0].toStdString()));
    EXPECT_EQ(listener.count(CaliRunEvent::NotRecorded), 0);
    ASSERT_FALSE(listener.events().empty());
    EXPECT_EQ(listener.events().back().kind, CaliRunEvent::Result);

    const std::vector<CaliRunOutcome> outcomes = listener.outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    const CaliRunOutcome& outcome = outcomes[0];
    EXPECT_EQ(outcome.result, 0) << outcome.reason.toStdString();
    EXPECT_TRUE(outcome.reason.isEmpty()) << outcome.reason.toStdString();
    EXPECT_TRUE(outcome.quality.measured);
    EXPECT_TRUE(outcome.quality.passed());
    EXPECT_FALSE(outcome.quality.jsonPath.empty());
    // Every frame received was analysed or skipped for a newer one (or did not decode).
    EXPECT_GE(outcome.frames.analysed, 24 * 3);
    EXPECT_LE(outcome.frames.analysed + outcome.frames.skipped, outcome.frames.received);
    EXPECT_GE(outcome.frames.ages.count, outcome.frames.analysed);
    EXPECT_EQ(run.ReportedResult(), 0);
    EXPECT_EQ(run.State(), CaliRun::kStateIdle);
    EXPECT_FALSE(run.IsWorkerRunning());
}

TEST_F(CaliRunTest, AsksForTheShakenPosesAgainBeforeItComputes) {
    // ocusim shakes a pose on its first tour only, and a pose the run misses there comes back
    // steady: the hold is long enough that a loaded machine still keeps every pose on that pass.
    fly({"--shake", "7:3", "--shake", "15:3", "--noise", "6", "--hold-ms", kFirstPassHoldMs});
    RecordingListener listener;
    CaliRun run(listener);
    run.Start(front());
    run.SetWindowInited();
    ASSERT_TRUE(listener.waitFor(CaliRunEvent::Result, kRunMs));
    run.Stop();

    // All 24 once, the two shaken poses asked for again (their capture is no new one), then one
    // computation and a verified upload.
    EXPECT_EQ(listener.values(CaliRunEvent::Capture), oneTo(24));
    EXPECT_EQ(listener.values(CaliRunEvent::Recapture), (std::vector<int>{7, 15}));
    const std::vector<CaliRunEvent> events = listener.events();
    for (const CaliRunEvent& e : events) {
        if (e.kind == CaliRunEvent::Recapture) {
            EXPECT_NE(e.reason.indexOf(QStringLiteral("RMS")), -1) << e.reason.toStdString();
        }
    }
    EXPECT_EQ(listener.count(CaliRunEvent::Computing), 1);
    int lastRecapture = -1, computing = -1;
    for (int i = 0; i < static_cast<int>(events.size()); ++i) {
        if (events[static_cast<size_t>(i)].kind == CaliRunEvent::Recapture)
            lastRecapture = i;
        if (events[static_cast<size_t>(i)].kind == CaliRunEvent::Computing)
            computing = i;
    }
    EXPECT_LT(lastRecapture, computing);
    ASSERT_EQ(listener.outcomes().size(), 1u);
    EXPECT_EQ(listener.outcomes()[0].result, 0) << listener.outcomes()[0].reason.toStdString();
}

TEST_F(CaliRunTest, RefusesACalibrationOfABoardItMismeasuredAndUploadsNothing) {
    fly();
    RecordingListener listener;
    CaliRun run(listener);
    // The run believes the screen's pixels a quarter smaller than they are: every distance it
    // solves for is a quarter too long, and the baseline no longer matches the factory's.
    run.Start(front(kPixPerCm * 1.25f));
    run.SetWindowInited();
    ASSERT_TRUE(listener.waitFor(CaliRunEvent::Result, kRunMs));
    run.Stop();

    EXPECT_EQ(listener.values(CaliRunEvent::Judged), std::vector<int>{1});
    EXPECT_EQ(listener.count(CaliRunEvent::Uploaded), 0);
    EXPECT_EQ(listener.count(CaliRunEvent::Archived), 0);
    const std::vector<CaliRunOutcome> outcomes = listener.outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    const CaliRunOutcome& outcome = outcomes[0];
    EXPECT_EQ(outcome.result, 1);
    EXPECT_TRUE(outcome.quality.measured);
    EXPECT_FALSE(outcome.quality.passed());
    // The outcome's reason is the verdict's failure line, the first failed figure first.
    EXPECT_EQ(outcome.reason.toStdString(), outcome.quality.failureLine());
    EXPECT_NE(outcome.reason.indexOf(QStringLiteral("baseline")), -1)
        << outcome.reason.toStdString();
    EXPECT_EQ(run.ReportedResult(), 1);
}

TEST_F(CaliRunTest, StoppedWhileComputingWaitsForTheWorkerAndItsOutcome) {
    fly();
    RecordingListener listener;
    // The worker is held where it says it computes until the test has looked at it.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    listener.onCalculating = [opened] { opened.wait(); };
    CaliRun run(listener);
    // Declared after the run, so it goes first: a failed assertion below still lets the worker
    // on before the run's destructor joins it.
    struct Opener {
        std::promise<void>& gate;
        bool open = false;
        void operator()() {
            if (!open)
                gate.set_value();
            open = true;
        }
        ~Opener() { (*this)(); }
    } opener{gate};
    run.Start(front());
    run.SetWindowInited();
    ASSERT_TRUE(listener.waitFor(CaliRunEvent::Computing, kRunMs));
    // The window closed: the frames stop, the worker goes on.
    run.StopVision();
    EXPECT_TRUE(run.IsWorkerRunning());
    EXPECT_EQ(run.ReportedResult(), -1);
    const std::vector<pid_t> ids = run.GetThreadIds();
    ASSERT_EQ(ids.size(), 4u);  // fetcher and vision (either order), worker, sound
    const pid_t worker = ids[2];
    EXPECT_EQ(aliveAfterJoin({ids[0], ids[1]}), std::vector<pid_t>{});
    EXPECT_EQ(aliveThreads({worker}), std::vector<pid_t>{worker});
    opener();
    // The owner goes: Stop returns once the worker has told its outcome and ended.
    run.Stop();
    EXPECT_FALSE(run.IsWorkerRunning());
    EXPECT_EQ(aliveAfterJoin({worker}), std::vector<pid_t>{});
    ASSERT_EQ(listener.outcomes().size(), 1u);
    EXPECT_EQ(listener.outcomes()[0].result, 0) << listener.outcomes()[0].reason.toStdString();
    EXPECT_EQ(run.ReportedResult(), 0);
    EXPECT_EQ(listener.count(CaliRunEvent::Uploaded), 1);
}

}  // namespace
