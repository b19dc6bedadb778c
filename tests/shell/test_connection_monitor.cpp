/*
 * Drives a ConnectionMonitor over a loopback link and checks what it writes to the shared
 * AircraftState and which messages it posts to the main window and the tips popup. The monitor
 * works on its own while the tests wait on the state or pump the GUI loop until messages arrive.
 * Settings that steer the first pass, such as the firmware record and the check state, are
 * therefore made before the monitor starts. The gate posts WM_AIRCRAFT_READY or a notice only
 * after the environment check has been marked as done. The last tests repeat the gate against a
 * simulator process and cover a monitor without a client.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "HalvoClientWin.h"
#include "ScriptedAircraft.h"
#include "guitest.h"
#include "ocusim_process.h"
#include "shellcore/ConnectionMonitor.h"

namespace {

// The real client against a scripted aircraft on loopback, with a short poll period.
class MonitorTest : public guitest::GuiTest {
  protected:
    // The aircraft listens on an ephemeral port, so its address is known only after Start, and the
    // override can't be set earlier.
    void SetUp() override {
        ASSERT_TRUE(aircraft.Start());
        HalvoClientWin::SetAircraftOverride(aircraft.HostPort());
        client = std::make_unique<HalvoClientWin>();
    }
    // The monitor goes first because it holds a raw pointer to the client. The override is static
    // and would otherwise carry over into the next test.
    void TearDown() override {
        monitor.reset();
        client.reset();
        HalvoClientWin::SetAircraftOverride("");
    }
    // Called by each test rather than by SetUp, so that the test can first prepare the aircraft
    // and the state.
    void start(int periodMs = 50) {
        monitor = std::make_unique<ConnectionMonitor>(client.get(), state,
                                                      ShellTargets{&mainWnd, &tips}, periodMs);
        monitor->Start();
    }
    bool waitConnected() {
        return guitest::waitUntil([this] { return state.connected.load(); }, 8000);
    }

    // The monitor is declared last and so destroyed first, before the state and recorders it
    // refers to, even if TearDown has not reset it.
    ScriptedAircraft aircraft;
    std::unique_ptr<HalvoClientWin> client;
    AircraftState state;
    guitest::MessageRecorder mainWnd;
    guitest::MessageRecorder tips;
    std::unique_ptr<ConnectionMonitor> monitor;
};

// environmentChecked keeps its default here, so the record is read and stored but neither window
// hears of it. The 150 ms of pumping, three poll periods, give a wrong message time to show up.
TEST_F(MonitorTest, ConnectsAndReadsTheRecordButLeavesTheGateToTheEnvironmentCheck) {
    aircraft.SetFirmware(0x21, 0x00020800, 55);
    start();
    ASSERT_TRUE(waitConnected());
    EXPECT_EQ(state.firmwareVersionCopy.load(), 0x00020800u);
    EXPECT_EQ(state.firmware().sensorFaultMask, 0x21u);
    EXPECT_EQ(state.firmware().batteryPercent, 55);
    EXPECT_GE(aircraft.CountReceived(HalvoWire::CmdFirmwareId), 1);
    const auto requests = aircraft.Received();
    EXPECT_EQ(requests.front().command, HalvoWire::CmdFirmwareId);
    EXPECT_EQ(requests.front().selector, 2u);
    guitest::pump(150);
    EXPECT_TRUE(mainWnd.messages().isEmpty());
    EXPECT_TRUE(tips.messages().isEmpty());
    // Connected: no further requests while the link stays up.
    const int reads = aircraft.CountReceived(HalvoWire::CmdFirmwareId);
    guitest::pump(200);
    EXPECT_EQ(aircraft.CountReceived(HalvoWire::CmdFirmwareId), reads);
}

// One firmware record and verdict going in, and the messages expected out. With a notice, the same
// code must also end up in checkState; without one, checkState keeps its start value.
struct GateCase {
    uint32_t version;
    int32_t battery;
    int startState;
    int readyPosts;
    int noticeState;  // 0: no notice
};

class MonitorGateTest : public MonitorTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(MonitorGateTest, GateRunsOnTheRecordJustRead) {
    const GateCase c = GetParam();
    aircraft.SetFirmware(0, c.version, c.battery);
    // Both are set before start(), because the gate runs as soon as the record is read and might
    // otherwise see the defaults.
    state.checkState = c.startState;
    state.environmentChecked = true;
    start();
    ASSERT_TRUE(waitConnected());
    // The connected flag can be seen before the posted messages are delivered; pumping lets them
    // reach the recorders.
    guitest::pump(50);
    EXPECT_EQ(mainWnd.count(WM_AIRCRAFT_READY), c.readyPosts);
    const QList<guitest::Message> notices = tips.messages();
    if (c.noticeState == 0) {
        EXPECT_TRUE(notices.isEmpty());
        EXPECT_EQ(state.checkState.load(), c.startState);
    } else {
        ASSERT_EQ(notices.size(), 1);
        EXPECT_EQ(notices[0].message, WM_SHOW_CHECK_TIPS);
        EXPECT_EQ(notices[0].wParam, c.noticeState);
        EXPECT_EQ(notices[0].lParam, 0);
        EXPECT_TRUE(notices[0].onGuiThread);
        EXPECT_EQ(state.checkState.load(), c.noticeState);
    }
}

// Version 0x00020703 and battery 10 are the lowest values that pass; 0x00020702 or 9 brings a
// notice instead of ready. A slow computer doesn't hold the aircraft back. CHECK_NONE gives
// neither ready nor notice, even with a good record.
INSTANTIATE_TEST_SUITE_P(Limits, MonitorGateTest,
                         ::testing::Values(GateCase{0x00020703, 10, CHECK_OK, 1, 0},
                                           GateCase{0x00020702, 80, CHECK_OK, 0,
                                                    CHECK_OLD_FIRMWARE},
                                           GateCase{0x00020703, 9, CHECK_OK, 0, CHECK_LOW_BATTERY},
                                           GateCase{0x00040000, 100, CHECK_SLOW_CPU, 1, 0},
                                           GateCase{0x00040000, 100, CHECK_NONE, 0, 0}));

TEST_F(MonitorTest, LinkLossIsReportedOnceAndTheMonitorReconnects) {
    state.checkState = CHECK_OK;
    state.environmentChecked = true;
    start();
    ASSERT_TRUE(waitConnected());
    // Ready must have arrived before the link is dropped, or the counts below could not tell the
    // first connection from the second.
    ASSERT_TRUE(guitest::waitUntil([this] { return mainWnd.count(WM_AIRCRAFT_READY) == 1; }));

    aircraft.DropLink();
    ASSERT_TRUE(guitest::waitUntil([this] { return mainWnd.count(WM_AIRCRAFT_LOST) == 1; }, 8000));
    // Reconnected by itself on a later pass, and ready again.
    ASSERT_TRUE(guitest::waitUntil([this] { return mainWnd.count(WM_AIRCRAFT_READY) == 2; }, 8000));
    // Checked after the second ready, so a repeated loss report during the reconnection would be
    // counted.
    EXPECT_EQ(mainWnd.count(WM_AIRCRAFT_LOST), 1);
    EXPECT_EQ(aircraft.Connections(), 2);
    EXPECT_TRUE(state.connected.load());
}

// 400 ms are eight poll periods without a connection. Arming the running monitor is enough to make
// it connect; it needs no restart.
TEST_F(MonitorTest, DisarmedMonitorPollsButDoesNotConnect) {
    state.monitorArmed = false;
    start();
    guitest::pump(400);
    EXPECT_EQ(aircraft.Connections(), 0);
    EXPECT_FALSE(state.connected.load());
    state.monitorArmed = true;
    ASSERT_TRUE(waitConnected());
    EXPECT_EQ(aircraft.Connections(), 1);
}

TEST_F(MonitorTest, UnansweredFirmwareRequestIsRetried) {
    aircraft.SetAnswering(false);
    start();
    // Waits for a first request to go unanswered before answers are turned on. The one that
    // succeeds is then at least the second, which the final count relies on.
    ASSERT_TRUE(ScriptedAircraft::WaitFor(
        [this] { return aircraft.CountReceived(HalvoWire::CmdFirmwareId) >= 1; }));
    EXPECT_FALSE(state.connected.load());
    aircraft.SetAnswering(true);
    ASSERT_TRUE(waitConnected());
    EXPECT_GE(aircraft.CountReceived(HalvoWire::CmdFirmwareId), 2);
}

TEST_F(MonitorTest, StopWakesTheMonitorFromItsSleep) {
    // Connecting within the 8 s of waitConnected also shows that the first pass doesn't wait for
    // the period. The 30 s limit below is half the period, so sleeping it out would fail.
    start(60000);  // without the wake-up, Stop would wait out this period
    ASSERT_TRUE(waitConnected());
    const auto before = std::chrono::steady_clock::now();
    monitor->Stop();
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_FALSE(monitor->IsRunning());
    EXPECT_LT(waited, std::chrono::seconds(30));
    monitor->Start();  // can be started again
    EXPECT_TRUE(monitor->IsRunning());
}

// The virtual aircraft instead of the scripted one: the same gate on its firmware record.
TEST(MonitorAgainstOcusim, ConnectsAndGatesOnTheVirtualAircraftsRecord) {
    guitest::app();
    struct Case {
        std::vector<std::string> args;
        int readyPosts;
        int notice;
    };
    // A sensor fault alone doesn't stop the aircraft from being ready; the old version and the low
    // battery each do, with their own notice.
    const Case cases[] = {
        {{"--fault", "fault-mask 0x21"}, 1, 0},
        {{"--fault", "firmware-version 0x00020702"}, 0, CHECK_OLD_FIRMWARE},
        {{"--fault", "battery 9"}, 0, CHECK_LOW_BATTERY},
    };
    for (const Case& c : cases) {
        ocusimtest::OcusimProcess sim(c.args);
        ASSERT_TRUE(sim.started());
        HalvoClientWin::SetAircraftOverride(sim.hostPort());
        {
            HalvoClientWin client;
            AircraftState state;
            state.checkState = CHECK_OK;
            state.environmentChecked = true;
            guitest::MessageRecorder mainWnd;
            guitest::MessageRecorder tips;
            ConnectionMonitor monitor(&client, state, ShellTargets{&mainWnd, &tips}, 50);
            monitor.Start();
            ASSERT_TRUE(guitest::waitUntil([&] { return state.connected.load(); }, 10000));
            guitest::pump(30);
            EXPECT_EQ(mainWnd.count(WM_AIRCRAFT_READY), c.readyPosts);
            if (c.notice != 0) {
                ASSERT_EQ(tips.messages().size(), 1);
                EXPECT_EQ(tips.messages()[0].wParam, c.notice);
            } else {
                EXPECT_EQ(state.firmware().sensorFaultMask, 0x21u);
            }
            monitor.Stop();
        }
        EXPECT_NE(sim.log().find("request 100 firmware"), std::string::npos);
        HalvoClientWin::SetAircraftOverride("");
    }
}

// With a null client, Start leaves the monitor stopped, and Stop on a monitor that never ran must
// return.
TEST(MonitorWithoutClient, DoesNotStart) {
    AircraftState state;
    ConnectionMonitor monitor(nullptr, state, ShellTargets{});
    monitor.Start();
    EXPECT_FALSE(monitor.IsRunning());
    monitor.Stop();
}

}  // namespace
