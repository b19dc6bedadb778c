/*
 * Repeats pass() on a worker thread, with a sleep after each, until a stop is requested. A pass
 * first reports a lost link, then tries to connect and read the firmware record, which
 * MarkConnected takes to the readiness gate.
 */
#include "shellcore/ConnectionMonitor.h"

#include "HalvoClientWin.h"

ConnectionMonitor::ConnectionMonitor(HalvoClientWin* client, AircraftState& state,
                                     ShellTargets targets, int periodMs)
    : m_pClient(client), m_state(state), m_targets(targets), m_nPeriodMs(periodMs) {}

ConnectionMonitor::~ConnectionMonitor() {
    Stop();
}

void ConnectionMonitor::Start() {
    if (m_pClient != nullptr)
        m_thread.Start([this] { run(); });
}

void ConnectionMonitor::Stop() {
    m_thread.Stop();
}

void ConnectionMonitor::run() {
    while (!m_thread.StopRequested()) {
        pass();
        m_thread.Sleep(m_nPeriodMs);
    }
}

void ConnectionMonitor::pass() {
    // The exchange makes each loss post one message: the next pass finds the flag already false.
    if (!m_pClient->HasConnected() && m_state.connected.exchange(false)) {
        skin::PostWindowMessage(m_targets.mainWnd, WM_AIRCRAFT_LOST);
    }
    if (m_thread.StopRequested() || !m_state.monitorArmed || m_state.connected)
        return;
    // The stop request is looked at again because the switch can take up to kSwitchTimeoutMs, and
    // a firmware read would prolong Stop further.
    if (!m_pClient->ConvertUSB2NET(kSwitchTimeoutMs) || m_thread.StopRequested())
        return;

    // Cleared before the read, so that a failed one does not leave an earlier version behind.
    m_state.firmwareVersionCopy = 0;
    HalvoBase::FirmwareID record{};
    if (!m_pClient->GetFirmwareID(&record, kFirmwareTimeoutMs))
        return;
    // Record and version copy must be stored before MarkConnected sets the flag, since
    // MarkEnvironmentChecked reads both once it sees connected.
    m_state.setFirmware(record);
    m_state.firmwareVersionCopy = record.firmwareVersion;
    MarkConnected(m_state, record, m_targets);
}
