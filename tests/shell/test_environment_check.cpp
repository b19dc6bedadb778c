/*
 * Checks how the computer is judged, with a made-up screen size, benchmark and power source in
 * place of the real ones. The first tests call CheckEnvironment directly and look at its verdict,
 * while the later ones run EnvironmentCheck on its thread and look at the messages it posts. The
 * screen is judged before the benchmark, and a bad screen ends the check there. When an aircraft
 * connected first, the thread also applies the firmware and battery gate, which can replace the
 * verdict before it is posted.
 */
#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <filesystem>
#include <future>

#include "desktopinfo/desktopinfo.h"
#include "guitest.h"
#include "shellcore/EnvironmentCheck.h"

namespace {

// Records the calls made into the setup's callbacks. They may run on the check's thread while the
// test reads, hence the atomics and the mutex.
struct Probe {
    std::atomic<int> benchmarkRuns{0};
    std::atomic<int> powerQueries{0};
    std::mutex mutex;
    std::vector<bool> labels;  // guarded by mutex
};

// The callbacks keep a reference to the probe, so it must outlive the setup and any check built
// from it. The numbers are copied.
EnvironmentSetup setupWith(int width, int height, int benchmarkMs, Probe& probe,
                           int power = platform::kPowerUnknown) {
    EnvironmentSetup setup;
    setup.screenWidth = width;
    setup.screenHeight = height;
    setup.programFolder = "/opt/ocutool";
    setup.benchmark = [&probe, benchmarkMs](const std::string& folder) {
        EXPECT_EQ(folder, "/opt/ocutool/theme/selftest/front");
        ++probe.benchmarkRuns;
        return benchmarkMs;
    };
    setup.powerSource = [&probe, power] {
        ++probe.powerQueries;
        return power;
    };
    setup.showChecking = [&probe](bool checking) {
        std::lock_guard<std::mutex> lock(probe.mutex);
        probe.labels.push_back(checking);
    };
    return setup;
}

// 767 x 1023 is too small as well as upright, and portrait wins. The smallest good screen is 1024
// x 768; one pixel less on either side fails. A benchmark of 5000 ms still passes and 5001 is
// slow, while 0 is a valid time and not a failure.
TEST(EnvironmentCheckProper, ScreenThenBenchmarkDecide) {
    struct Case {
        int width, height, benchmarkMs, expected;
        bool benchmarked;
    };
    const Case cases[] = {
        {1080, 1920, 100, CHECK_PORTRAIT, false},
        {767, 1023, 100, CHECK_PORTRAIT, false},
        {1024, 768, 100, CHECK_OK, true},
        {1023, 768, 100, CHECK_RESOLUTION, false},
        {1280, 767, 100, CHECK_RESOLUTION, false},
        {3840, 2160, 5000, CHECK_OK, true},
        {1920, 1080, 5001, CHECK_SLOW_CPU, true},
        {1920, 1080, 0, CHECK_OK, true},  // a very fast machine
    };
    for (const Case& c : cases) {
        Probe probe;
        AircraftState state;
        EXPECT_EQ(CheckEnvironment(setupWith(c.width, c.height, c.benchmarkMs, probe), state),
                  c.expected)
            << c.width << 'x' << c.height << ' ' << c.benchmarkMs;
        EXPECT_EQ(state.checkState.load(), c.expected);
        EXPECT_EQ(probe.benchmarkRuns.load(), c.benchmarked ? 1 : 0);
        // The label is switched on before the benchmark and off after it. A rejected screen never
        // touches it.
        const std::vector<bool> labels =
            c.benchmarked ? std::vector<bool>{true, false} : std::vector<bool>{};
        EXPECT_EQ(probe.labels, labels);
    }
}

// A negative time means that the benchmark failed. No verdict is stored, and the label gets its
// true without the closing false.
TEST(EnvironmentCheckProper, FailedBenchmarkKeepsStateAndLabel) {
    Probe probe;
    AircraftState state;
    state.checkState = CHECK_NONE;
    EXPECT_EQ(CheckEnvironment(setupWith(1920, 1080, -1, probe), state), CHECK_NONE);
    EXPECT_EQ(state.checkState.load(), CHECK_NONE);
    EXPECT_EQ(probe.labels, std::vector<bool>{true});  // still "Checking computing resources"
}

// A trailing separator is not doubled, and backslashes become forward slashes.
TEST(EnvironmentCheckProper, SelfTestFolderUnderTheProgramFolder) {
    EXPECT_EQ(SelfTestFolder("/opt/ocutool"), "/opt/ocutool/theme/selftest/front");
    EXPECT_EQ(SelfTestFolder("/opt/ocutool/"), "/opt/ocutool/theme/selftest/front");
    EXPECT_EQ(SelfTestFolder("C:\\Program Files\\Ocutool\\"),
              "C:/Program Files/Ocutool/theme/selftest/front");
}

class EnvironmentThreadTest : public guitest::GuiTest {
  protected:
    // Runs one check to its end and returns its notice. Wait joins the thread, but the message
    // still has to be delivered by the GUI loop, hence the waiting. It expects exactly one
    // message, so a test that calls it twice must clear tips in between. The message with -1
    // stands for none and lets the caller's checks fail without reading an empty list.
    guitest::Message runCheck(EnvironmentSetup setup) {
        EnvironmentCheck check(std::move(setup), state, ShellTargets{&mainWnd, &tips});
        check.Start();
        check.Wait();
        EXPECT_FALSE(check.IsRunning());
        EXPECT_TRUE(state.environmentChecked.load());
        EXPECT_TRUE(guitest::waitUntil([this] { return tips.messages().size() == 1; }));
        guitest::pump(5);
        const QList<guitest::Message> got = tips.messages();
        return got.isEmpty() ? guitest::Message{-1, 0, 0, false} : got[0];
    }
    // Leaves the state as a successful read by the monitor would, so the check finds an aircraft
    // that connected before it finished.
    void connectAircraft(uint32_t version, int32_t battery) {
        HalvoBase::FirmwareID record{};
        record.firmwareVersion = version;
        record.batteryPercent = battery;
        state.setFirmware(record);
        state.firmwareVersionCopy = version;
        state.connected = true;
    }

    AircraftState state;
    guitest::MessageRecorder mainWnd;
    guitest::MessageRecorder tips;
    Probe probe;
};

TEST_F(EnvironmentThreadTest, VerdictGoesToTheTipsPopupWhateverItIs) {
    for (auto [w, h, expected] : {std::tuple{1920, 1080, CHECK_OK}, {800, 600, CHECK_RESOLUTION}}) {
        tips.clear();
        // Reset so that the check inside runCheck proves that this run set the flag, not the one
        // before.
        state.environmentChecked = false;
        const guitest::Message notice = runCheck(setupWith(w, h, 10, probe));
        EXPECT_EQ(notice.message, WM_SHOW_CHECK_TIPS);
        EXPECT_EQ(notice.wParam, expected);
        EXPECT_EQ(notice.lParam, platform::kPowerUnknown);
        EXPECT_TRUE(notice.onGuiThread);
    }
    EXPECT_EQ(probe.powerQueries.load(), 0);  // only a slow computer asks for the power source
    EXPECT_TRUE(mainWnd.messages().isEmpty());
}

// The command-line run asks this while it waits for the checks: a benchmark at work is not a
// check that fails to come.
TEST_F(EnvironmentThreadTest, RunningWhileTheBenchmarkWorksAndNotOnceItsVerdictIsPosted) {
    // The benchmark blocks until the test releases it, which fixes the moment without relying on
    // timing. A shared_future is used because std::function needs a callable that can be copied,
    // and a plain future can't be.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    EnvironmentSetup setup = setupWith(1920, 1080, 10, probe);
    setup.benchmark = [released](const std::string&) {
        released.wait();
        return 10;
    };
    EnvironmentCheck check(std::move(setup), state, ShellTargets{&mainWnd, &tips});
    check.Start();
    EXPECT_TRUE(check.IsRunning());
    guitest::pump(50);
    EXPECT_TRUE(check.IsRunning());
    release.set_value();
    EXPECT_TRUE(guitest::waitUntil([this] { return tips.messages().size() == 1; }));
    // IsRunning must turn false by itself once the work is done, before Wait joins the thread.
    EXPECT_TRUE(guitest::waitUntil([&check] { return !check.IsRunning(); }))
        << "the verdict is posted and the thread has not been joined yet";
    check.Wait();
}

TEST_F(EnvironmentThreadTest, SlowComputerReportsThePowerSource) {
    for (int power : {platform::kPowerBattery, platform::kPowerMains, platform::kPowerUnknown}) {
        tips.clear();
        const guitest::Message notice = runCheck(setupWith(1920, 1080, 6000, probe, power));
        EXPECT_EQ(notice.wParam, CHECK_SLOW_CPU);
        EXPECT_EQ(notice.lParam, power);
    }
}

// This record sits exactly on both limits, version 0x00020703 and battery 10. The main window gets
// its ready message from the check, since the connection came too early for the monitor to send
// it.
TEST_F(EnvironmentThreadTest, AircraftConnectedFirstIsGatedHere) {
    connectAircraft(0x00020703, 10);
    const guitest::Message notice = runCheck(setupWith(1920, 1080, 10, probe));
    EXPECT_EQ(notice.wParam, CHECK_OK);
    EXPECT_EQ(mainWnd.count(WM_AIRCRAFT_READY), 1);
}

// The benchmark of 6000 ms alone would give CHECK_SLOW_CPU with the battery as power source. The
// old firmware takes its place, and lParam then goes back to unknown because it belongs to the
// slow verdict.
TEST_F(EnvironmentThreadTest, OldFirmwareConnectedFirstBecomesTheVerdict) {
    connectAircraft(0x00020600, 90);
    const guitest::Message notice =
        runCheck(setupWith(1920, 1080, 6000, probe, platform::kPowerBattery));
    EXPECT_EQ(notice.wParam, CHECK_OLD_FIRMWARE);
    EXPECT_EQ(notice.lParam, platform::kPowerUnknown);
    EXPECT_EQ(state.checkState.load(), CHECK_OLD_FIRMWARE);
    EXPECT_TRUE(mainWnd.messages().isEmpty());
}

// The aircraft would pass the gate, so the missing ready message comes from the screen alone.
TEST_F(EnvironmentThreadTest, BadScreenIsNotGated) {
    connectAircraft(0x00030000, 90);
    const guitest::Message notice = runCheck(setupWith(1080, 1920, 10, probe));
    EXPECT_EQ(notice.wParam, CHECK_PORTRAIT);
    EXPECT_TRUE(mainWnd.messages().isEmpty());
}

// The notice is still posted, with CHECK_NONE, so whoever waits for the check hears that it ended.
// A good aircraft is not announced as ready without a verdict.
TEST_F(EnvironmentThreadTest, FailedBenchmarkReportsNothingToShow) {
    connectAircraft(0x00030000, 90);
    const guitest::Message notice = runCheck(setupWith(1920, 1080, -1, probe));
    EXPECT_EQ(notice.wParam, CHECK_NONE);
    EXPECT_EQ(state.checkState.load(), CHECK_NONE);
    EXPECT_TRUE(mainWnd.messages().isEmpty());
}

}  // namespace
