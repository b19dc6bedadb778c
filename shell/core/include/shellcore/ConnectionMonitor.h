// The connection monitor: a worker of the main window that watches the link once a second.
// While no aircraft is connected and the monitor is armed it has the library switch the USB link
// to a network link and connect, then reads the firmware record; a successful read makes the
// aircraft connected, and once the environment check has run the readiness gate decides. It
// reaches windows only by posting messages.
#pragma once

#include "shellcore/AircraftState.h"
#include "worker/StoppableThread.h"

class HalvoClientWin;

class ConnectionMonitor {
  public:
    static constexpr int kSwitchTimeoutMs = 5000;
    static constexpr int kFirmwareTimeoutMs = 3000;

    // The client, the state and the targets must outlive the monitor.
    ConnectionMonitor(HalvoClientWin* client, AircraftState& state, ShellTargets targets,
                      int periodMs = 1000);
    ~ConnectionMonitor();

    // Starts the thread unless it runs already; not without a client.
    void Start();
    // Wakes the thread from its sleep and waits for it to leave its loop: at most the client
    // calls of the pass in progress.
    void Stop();
    bool IsRunning() const { return m_thread.IsRunning(); }

  private:
    void run();
    void pass();

    HalvoClientWin* m_pClient;
    AircraftState& m_state;
    ShellTargets m_targets;
    int m_nPeriodMs;

    worker::StoppableThread m_thread;  // started and stopped by the owner's thread only
};
