#include "AircraftState.h"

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
    // Clears only the given bits: a mask of 5 with camMask 4 becomes 1.
    m_record.sensorFaultMask &= ~static_cast<uint32_t>(camMask);
}

GateResult ReadinessGate(int checkState, uint32_t firmwareVersion, int32_t batteryPercent) {
    if (!CalibrationAllowed(checkState))
        return {checkState, false};
    if (firmwareVersion < HalvoBase::kMinFirmwareVersion)
        return {CHECK_OLD_FIRMWARE, false};
    if (batteryPercent < 10)
        return {CHECK_LOW_BATTERY, false};
    return {checkState, true};
}
