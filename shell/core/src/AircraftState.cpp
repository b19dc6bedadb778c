/*
 * Keeps the firmware record behind its own mutex and decides whether a connected aircraft is ready
 * for calibration. MarkConnected and MarkEnvironmentChecked each set their own flag and read the
 * other's under gateMutex, so the later one runs ReadinessGate. Success is posted to the main
 * window; a new failure replaces the stored check state.
 */
#include "shellcore/AircraftState.h"

HalvoBase::FirmwareID AircraftState::firmware() const {
    std::lock_guard<std::mutex> lock(m_recordMutex);
    return m_record;
}

void AircraftState::setFirmware(const HalvoBase::FirmwareID& record) {
    std::lock_guard<std::mutex> lock(m_recordMutex);
    m_record = record;
}

void AircraftState::zeroFirmware() {
    std::lock_guard<std::mutex> lock(m_recordMutex);
    m_record = HalvoBase::FirmwareID{};
}

void AircraftState::clearFaultBit(int camMask) {
    std::lock_guard<std::mutex> lock(m_recordMutex);
    // Other sensors keep their bits: a fault mask of 5 with camMask 4 becomes 1.
    m_record.sensorFaultMask &= ~static_cast<uint32_t>(camMask);
}

GateResult ReadinessGate(int checkState, uint32_t firmwareVersion, int32_t batteryPercent) {
    if (!CalibrationAllowed(checkState))
        return {checkState, false};
    // Firmware is tested before the battery, so old firmware at 5 % reports CHECK_OLD_FIRMWARE. A
    // battery at exactly 10 % passes.
    if (firmwareVersion < HalvoBase::kMinFirmwareVersion)
        return {CHECK_OLD_FIRMWARE, false};
    if (batteryPercent < 10)
        return {CHECK_LOW_BATTERY, false};
    return {checkState, true};
}

void MarkConnected(AircraftState& state, const HalvoBase::FirmwareID& record,
                   const ShellTargets& targets) {
    std::lock_guard<std::mutex> lock(state.gateMutex);
    state.connected = true;
    if (!state.environmentChecked)
        return;
    const GateResult gate =
        ReadinessGate(state.checkState, record.firmwareVersion, record.batteryPercent);
    // A state the gate refuses outright, such as CHECK_PORTRAIT, comes back unchanged, so neither
    // message is posted.
    if (gate.ready) {
        skin::PostWindowMessage(targets.mainWnd, WM_AIRCRAFT_READY);
    } else if (gate.checkState != state.checkState) {
        state.checkState = gate.checkState;
        skin::PostWindowMessage(targets.tipsDlg, WM_SHOW_CHECK_TIPS, gate.checkState, 0);
    }
}

int MarkEnvironmentChecked(AircraftState& state, int result, const ShellTargets& targets) {
    std::lock_guard<std::mutex> lock(state.gateMutex);
    state.environmentChecked = true;
    if (!state.connected)
        return result;
    // firmware() takes m_recordMutex while gateMutex is held. Code that needs both must keep this
    // order, or two threads could deadlock.
    const GateResult gate =
        ReadinessGate(state.checkState, state.firmwareVersionCopy, state.firmware().batteryPercent);
    if (gate.ready) {
        skin::PostWindowMessage(targets.mainWnd, WM_AIRCRAFT_READY);
        return result;
    }
    if (gate.checkState == state.checkState)
        return result;
    state.checkState = gate.checkState;
    return gate.checkState;
}
