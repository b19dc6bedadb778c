// The environment check: a one-shot worker of the main window that decides whether this computer
// is fit for a calibration (landscape screen of at least 1024 x 768, and a timed offline run of
// the engine over the stored self-test images as a processor benchmark). It then applies the
// readiness gate if the aircraft connected first, and hands its verdict to the tips popup. It
// reaches windows only by posting messages and through the callbacks it is given.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "shellcore/AircraftState.h"

struct EnvironmentSetup {
    int screenWidth = 0;  // device pixels, read on the GUI thread
    int screenHeight = 0;
    std::string programFolder;
    // Elapsed milliseconds of the benchmark over that folder, -1 for a failed run.
    std::function<int(const std::string& selfTestFolder)> benchmark;
    std::function<int()> powerSource;  // platform::kPower*
    // Shows (true) or empties (false) "Checking computing resources . . ."; called on the worker
    // thread, so it must post.
    std::function<void(bool checking)> showChecking;
};

// "<programFolder>/theme/selftest/front", with "\" as "/" and no doubled separator.
std::string SelfTestFolder(const std::string& programFolder);

// The engine's offline driver in benchmark mode over the front sensor's self-test images.
int RunSelfTestBenchmark(const std::string& selfTestFolder);

// The check proper: returns the CheckState it found and stores it, except for a failed
// benchmark, which returns CHECK_NONE and leaves the state and the label as they were.
int CheckEnvironment(const EnvironmentSetup& setup, AircraftState& state);

class EnvironmentCheck {
  public:
    static constexpr int kSlowMs = 5000;

    // The state and the targets must outlive the check.
    EnvironmentCheck(EnvironmentSetup setup, AircraftState& state, ShellTargets targets);
    ~EnvironmentCheck();

    // Runs the check once on its own thread unless it runs already.
    void Start();
    // The benchmark cannot be interrupted: waits for the thread to end.
    void Wait();
    // Whether the check is still at work (the benchmark takes seconds); false once it has
    // posted its result, also before the owner has joined the thread.
    bool IsRunning() const { return m_bRunning; }

  private:
    void run();

    EnvironmentSetup m_setup;
    AircraftState& m_state;
    ShellTargets m_targets;
    std::thread m_thread;                 // started and joined by the owner's thread only
    std::atomic<bool> m_bRunning{false};  // set by Start, cleared by the check's thread
};
