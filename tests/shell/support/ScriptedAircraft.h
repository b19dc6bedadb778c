// The aircraft's side of the link for tests: listens on 127.0.0.1, answers firmware requests
// with a configurable record, records every message it receives and can drop the link.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "halvobase.h"
#include "halvowire/wire.h"

class ScriptedAircraft {
  public:
    ScriptedAircraft();
    ~ScriptedAircraft();

    // Listens on an ephemeral loopback port and starts serving; false when that fails.
    bool Start();
    int Port() const { return m_nPort; }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(m_nPort); }

    void SetFirmware(uint32_t sensorFaultMask, uint32_t firmwareVersion, int32_t batteryPercent);
    // While false, firmware requests go unanswered.
    void SetAnswering(bool answering);
    // Closes the current connection, as an unplugged aircraft would.
    void DropLink();

    std::vector<HalvoWire::MessageHeader> Received() const;
    int CountReceived(uint32_t command) const;
    int Connections() const { return m_nConnections; }
    bool LinkOpen() const { return m_bLinkOpen; }

    // Polls the condition every few milliseconds; true once it holds.
    static bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000);

  private:
    void serve();
    void onMessage(const HalvoWire::MessageHeader& header);
    void closeClient();

    int m_nListenFd = -1;
    int m_nPort = 0;
    int m_wakePipe[2] = {-1, -1};
    std::thread m_thread;  // started by Start, joined by the destructor
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bDrop{false};
    std::atomic<int> m_nConnections{0};
    std::atomic<bool> m_bLinkOpen{false};
    int m_nClientFd = -1;  // serving thread only

    mutable std::mutex m_mutex;
    HalvoBase::FirmwareID m_firmware{};                // guarded by m_mutex
    bool m_bAnswering = true;                          // guarded by m_mutex
    std::vector<HalvoWire::MessageHeader> m_received;  // guarded by m_mutex
};
