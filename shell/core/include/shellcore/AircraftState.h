// What the GUI thread, the connection monitor and the environment check share about the
// aircraft and this computer.
#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "halvobase.h"
#include "uibase/ShellMessages.h"

struct AircraftState {
    std::atomic<bool> connected{false};           // firmware record read; cleared on link loss
    std::atomic<bool> environmentChecked{false};  // the environment check has run
    std::atomic<bool> monitorArmed{true};         // the monitor may try to connect
    std::atomic<int> checkState{CHECK_NONE};
    std::atomic<uint32_t> firmwareVersionCopy{0};  // of the last successful read, 0 while reading

    // Held while a thread marks its part done and looks at the other's, so that when the monitor
    // and the environment check finish together exactly one of them applies the readiness gate.
    std::mutex gateMutex;

    HalvoBase::FirmwareID firmware() const;
    void setFirmware(const HalvoBase::FirmwareID& record);
    void zeroFirmware();
    // Marks the sensor normal after a successful calibration.
    void clearFaultBit(int camMask);

  private:
    mutable std::mutex m_recordMutex;
    HalvoBase::FirmwareID m_record{};  // guarded by m_recordMutex
};

// Where the workers post: the main window and its tips popup.
struct ShellTargets {
    QObject* mainWnd = nullptr;
    QObject* tipsDlg = nullptr;
};

// The readiness gate, from CHECK_OK or CHECK_SLOW_CPU only: firmware below 0x00020703 gives
// CHECK_OLD_FIRMWARE, else a battery below 10 % CHECK_LOW_BATTERY, else the aircraft is ready
// and the state stays. Any other state is returned unchanged and not ready.
struct GateResult {
    int checkState;
    bool ready;
};
GateResult ReadinessGate(int checkState, uint32_t firmwareVersion, int32_t batteryPercent);

// The two ways to the gate. Whichever of the monitor and the environment check finishes last
// applies it, exactly once even when both finish at the same moment.
//
// The monitor has read this record: the aircraft is connected. Once the environment has been
// checked, the gate runs on this record and posts WM_AIRCRAFT_READY to the main window or
// WM_SHOW_CHECK_TIPS with the failed state to the tips popup.
void MarkConnected(AircraftState& state, const HalvoBase::FirmwareID& record,
                   const ShellTargets& targets);
// The environment check has found `result`. With the aircraft connected, the gate runs on the
// firmware version copy and the record's battery; it posts WM_AIRCRAFT_READY when the aircraft
// passes and otherwise leaves the notice to the caller. Returns the state to report: the gate's
// failure, else `result`.
int MarkEnvironmentChecked(AircraftState& state, int result, const ShellTargets& targets);
