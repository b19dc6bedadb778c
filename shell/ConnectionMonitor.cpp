#include "ConnectionMonitor.h"

#include <chrono>

#include "HalvoClientWin.h"

ConnectionMonitor::ConnectionMonitor(HalvoClientWin* client, AircraftState& state,
                                     ShellTargets targets, int periodMs)
    : m_pClient(client), m_state(state), m_targets(targets), m_nPeriodMs(periodMs) {}

ConnectionMonitor::~ConnectionMonitor() {
    Stop();
}

void ConnectionMonitor::Start() {
    if (m_pClient == nullptr || m_thread.joinable())
        return;
    m_bStop = false;
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_bWakeUp = false;
    }
    m_thread = std::thread([this] { run(); });
}

void ConnectionMonitor::Stop() {
    m_bStop = true;
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_bWakeUp = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ConnectionMonitor::run() {
    while (!m_bStop) {
        pass();
        sleepPeriod();
    }
}

void ConnectionMonitor::sleepPeriod() {
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    m_wake.wait_for(lock, std::chrono::milliseconds(m_nPeriodMs), [this] { return m_bWakeUp; });
}

void ConnectionMonitor::pass() {
    if (!m_pClient->HasConnected() && m_state.connected.exchange(false)) {
        skin::PostWindowMessage(m_targets.mainWnd, WM_AIRCRAFT_LOST);
    }
    if (m_bStop || !m_state.monitorArmed || m_state.connected)
        return;
    if (!m_pClient->ConvertUSB2NET(kSwitchTimeoutMs) || m_bStop)
        return;

    m_state.firmwareVersionCopy = 0;
    HalvoBase::FirmwareID record{};
    if (!m_pClient->GetFirmwareID(&record, kFirmwareTimeoutMs))
        return;
    m_state.setFirmware(record);
    m_state.firmwareVersionCopy = record.firmwareVersion;
    MarkConnected(m_state, record, m_targets);
}
