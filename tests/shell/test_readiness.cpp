/*
 * Checks when an aircraft counts as ready. A table drives the bare gate decision, then a fixture
 * drives the two events that lead to it, a connection and a finished environment check, in either
 * order and at once. Whichever event comes second runs the gate, and a pass posts
 * WM_AIRCRAFT_READY to the main window. A failure is posted to the tips target on the connection
 * route, but handed back as the result on the environment route. The last test covers the stored
 * firmware record alone.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "guitest.h"
#include "shellcore/AircraftState.h"

namespace {

TEST(ReadinessGate, FirmwareThenBatteryDecideFromTheCalibratableStates) {
    struct Case {
        int state;
        uint32_t version;
        int32_t battery;
        // The state that comes back: the given one when the gate passes or does not judge,
        // otherwise the failure that replaces it.
        int expectedState;
        bool ready;
    };
    // Only CHECK_OK and CHECK_SLOW_CPU are judged; from the other states listed the gate returns
    // the state unchanged and not ready, however good the readings.
    const Case cases[] = {
        {CHECK_OK, 0x00020703, 10, CHECK_OK, true},  // both limits exactly: passes
        {CHECK_OK, 0x00020702, 80, CHECK_OLD_FIRMWARE, false},
        {CHECK_OK, 0x00020703, 9, CHECK_LOW_BATTERY, false},
        {CHECK_OK, 0x00020702, 5, CHECK_OLD_FIRMWARE, false},  // firmware is checked first
        {CHECK_OK, 0, -1, CHECK_OLD_FIRMWARE, false},
        {CHECK_OK, 0xFFFFFFFF, 100, CHECK_OK, true},           // compared unsigned
        {CHECK_OK, 0x00030000, -5, CHECK_LOW_BATTERY, false},  // compared signed
        {CHECK_SLOW_CPU, 0x00020703, 10, CHECK_SLOW_CPU, true},
        {CHECK_SLOW_CPU, 0x00020000, 50, CHECK_OLD_FIRMWARE, false},
        {CHECK_NONE, 0x00030000, 100, CHECK_NONE, false},
        {CHECK_RESOLUTION, 0x00030000, 100, CHECK_RESOLUTION, false},
        {CHECK_PORTRAIT, 0, 0, CHECK_PORTRAIT, false},
        {CHECK_LOW_BATTERY, 0x00030000, 100, CHECK_LOW_BATTERY, false},  // no second chance
        {CHECK_OLD_FIRMWARE, 0x00030000, 100, CHECK_OLD_FIRMWARE, false},
    };
    for (const Case& c : cases) {
        const GateResult gate = ReadinessGate(c.state, c.version, c.battery);
        // The state is streamed before std::hex, so a failure prints it in decimal and the version
        // in hex.
        EXPECT_EQ(gate.checkState, c.expectedState) << c.state << ' ' << std::hex << c.version;
        EXPECT_EQ(gate.ready, c.ready) << c.state << ' ' << std::hex << c.version;
    }
}

HalvoBase::FirmwareID record(uint32_t version, int32_t battery) {
    HalvoBase::FirmwareID r{};
    r.firmwareVersion = version;
    r.batteryPercent = battery;
    return r;
}

class GateRouteTest : public guitest::GuiTest {
  protected:
    AircraftState state;
    guitest::MessageRecorder mainWnd;
    guitest::MessageRecorder tips;
    // Points at the two recorders, so they have to stay in place as long as a gate can post.
    ShellTargets targets{&mainWnd, &tips};

    // The record goes into the state before MarkConnected raises the flag: MarkEnvironmentChecked
    // is given no record and can only judge what is stored there.
    void connect(const HalvoBase::FirmwareID& r) {
        state.setFirmware(r);
        state.firmwareVersionCopy = r.firmwareVersion;
        MarkConnected(state, r, targets);
    }
    // Lets posted messages arrive. Without it a check for no messages could pass while one was
    // still queued.
    void settle() { guitest::pump(5); }
};

TEST_F(GateRouteTest, ConnectedBeforeTheEnvironmentCheckWaitsForIt) {
    connect(record(0x00020703, 10));
    settle();
    EXPECT_TRUE(state.connected.load());
    EXPECT_TRUE(mainWnd.messages().isEmpty());
    EXPECT_TRUE(tips.messages().isEmpty());

    state.checkState = CHECK_OK;
    EXPECT_EQ(MarkEnvironmentChecked(state, CHECK_OK, targets), CHECK_OK);
    settle();
    EXPECT_EQ(mainWnd.count(WM_AIRCRAFT_READY), 1);
    EXPECT_TRUE(tips.messages().isEmpty());  // the environment check posts its own notice
}

TEST_F(GateRouteTest, EnvironmentCheckGateReportsTheFailureAsItsResult) {
    connect(record(0x00020702, 80));
    state.checkState = CHECK_SLOW_CPU;
    // The version is one below the limit of 0x00020703, so CHECK_OLD_FIRMWARE replaces
    // CHECK_SLOW_CPU both in the result and in the shared state.
    EXPECT_EQ(MarkEnvironmentChecked(state, CHECK_SLOW_CPU, targets), CHECK_OLD_FIRMWARE);
    EXPECT_EQ(state.checkState.load(), CHECK_OLD_FIRMWARE);
    settle();
    EXPECT_TRUE(mainWnd.messages().isEmpty());
    EXPECT_TRUE(tips.messages().isEmpty());
}

TEST_F(GateRouteTest, MonitorGatePostsTheNoticeItself) {
    state.checkState = CHECK_OK;
    MarkEnvironmentChecked(state, CHECK_OK, targets);
    connect(record(0x00020703, 9));
    settle();
    EXPECT_EQ(state.checkState.load(), CHECK_LOW_BATTERY);
    const QList<guitest::Message> got = tips.messages();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].message, WM_SHOW_CHECK_TIPS);
    EXPECT_EQ(got[0].wParam, CHECK_LOW_BATTERY);
    EXPECT_EQ(got[0].lParam, 0);
    EXPECT_TRUE(mainWnd.messages().isEmpty());

    // Later reconnections no longer pass: the gate only runs from the calibratable states.
    connect(record(0x00030000, 100));
    settle();
    EXPECT_EQ(tips.messages().size(), 1);
    EXPECT_TRUE(mainWnd.messages().isEmpty());
}

TEST_F(GateRouteTest, FailedBenchmarkNeverGates) {
    connect(record(0x00030000, 100));
    EXPECT_EQ(MarkEnvironmentChecked(state, CHECK_NONE, targets), CHECK_NONE);
    // Connecting before and after the failed check covers both orders of the two events.
    connect(record(0x00030000, 100));
    settle();
    EXPECT_TRUE(mainWnd.messages().isEmpty());
    EXPECT_TRUE(tips.messages().isEmpty());
}

TEST_F(GateRouteTest, FinishingTogetherGatesExactlyOnce) {
    const HalvoBase::FirmwareID good = record(0x00020800, 60);
    constexpr int kRounds = 300;
    for (int round = 0; round < kRounds; ++round) {
        // One state serves all rounds, so both flags go down before the threads start; left up,
        // either call could find the other event already done.
        state.connected = false;
        state.environmentChecked = false;
        state.checkState = CHECK_OK;
        state.setFirmware(good);
        state.firmwareVersionCopy = good.firmwareVersion;
        // Releases both threads together, so that the two calls overlap as often as possible.
        std::barrier start(2);
        std::thread monitor([&] {
            start.arrive_and_wait();
            MarkConnected(state, good, targets);
        });
        std::thread environment([&] {
            start.arrive_and_wait();
            MarkEnvironmentChecked(state, CHECK_OK, targets);
        });
        monitor.join();
        environment.join();
    }
    // Waiting for at least kRounds catches a round in which neither thread gated; the exact count
    // after settling catches one in which both did.
    ASSERT_TRUE(guitest::waitUntil([&] { return mainWnd.count(WM_AIRCRAFT_READY) >= kRounds; }));
    settle();
    EXPECT_EQ(mainWnd.count(WM_AIRCRAFT_READY), kRounds);
    EXPECT_TRUE(tips.messages().isEmpty());
}

TEST(AircraftStateRecord, FaultBitsAndZeroing) {
    AircraftState state;
    HalvoBase::FirmwareID r{};
    r.sensorFaultMask = 0x21;
    r.firmwareVersion = 7;
    state.setFirmware(r);
    // 0x21 has its lowest bit set and becomes 0x20, so the argument 1 means that lowest bit and is
    // not an index counted from zero.
    state.clearFaultBit(1);
    EXPECT_EQ(state.firmware().sensorFaultMask, 0x20u);
    state.clearFaultBit(2);  // already clear
    EXPECT_EQ(state.firmware().sensorFaultMask, 0x20u);
    state.zeroFirmware();
    EXPECT_EQ(state.firmware().sensorFaultMask, 0u);
    EXPECT_EQ(state.firmware().firmwareVersion, 0u);
}

}  // namespace
