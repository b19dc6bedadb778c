/*
 * Grades this computer by its screen and a timed benchmark, on a thread of its own. The verdict
 * passes through MarkEnvironmentChecked, which may replace it with a firmware or battery failure,
 * and is then posted to the tips popup.
 */
#include "shellcore/EnvironmentCheck.h"

#include <algorithm>

#include "debugtrace/debugtrace.h"
#include "desktopinfo/desktopinfo.h"
#include "halvocalib.h"
#include "halvooffline/testoff.h"

std::string SelfTestFolder(const std::string& programFolder) {
    std::string folder = programFolder;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    // The closing separator is dropped because the suffix brings its own: "C:\Ocu\" gives
    // "C:/Ocu/theme/selftest/front".
    if (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder + "/theme/selftest/front";
}

int RunSelfTestBenchmark(const std::string& selfTestFolder) {
    // A negative display time selects the benchmark mode.
    return halvooffline::TestOff(0, selfTestFolder, SelfTestBoard::pixMarkerSide,
                                 SelfTestBoard::pixMarkerGap, SelfTestBoard::cmMarkerSide,
                                 SelfTestBoard::cmMarkerGap, -1, 0, nullptr);
}

int CheckEnvironment(const EnvironmentSetup& setup, AircraftState& state) {
    // Shape is judged before size, so 768 x 1024 is reported as portrait, while 1280 x 720 goes on
    // to fail on its height.
    if (setup.screenWidth < setup.screenHeight) {
        state.checkState = CHECK_PORTRAIT;
        return CHECK_PORTRAIT;
    }
    if (setup.screenWidth < 1024 || setup.screenHeight < 768) {
        state.checkState = CHECK_RESOLUTION;
        return CHECK_RESOLUTION;
    }
    if (setup.showChecking)
        setup.showChecking(true);

    const int elapsedMs = setup.benchmark(SelfTestFolder(setup.programFolder));
    debugTrace("Self check curr env spend time: " + std::to_string(elapsedMs) + " ms");
    if (elapsedMs == -1)
        return CHECK_NONE;

    // Exactly 5000 ms still counts as CHECK_OK; 5001 ms is slow.
    const int result = elapsedMs > EnvironmentCheck::kSlowMs ? CHECK_SLOW_CPU : CHECK_OK;
    state.checkState = result;
    if (setup.showChecking)
        setup.showChecking(false);
    return result;
}

EnvironmentCheck::EnvironmentCheck(EnvironmentSetup setup, AircraftState& state,
                                   ShellTargets targets)
    : m_setup(std::move(setup)), m_state(state), m_targets(targets) {
    // Filled in here because the check calls benchmark and powerSource without testing them;
    // showChecking may stay empty and is tested at each use.
    if (!m_setup.benchmark)
        m_setup.benchmark = RunSelfTestBenchmark;
    if (!m_setup.powerSource)
        m_setup.powerSource = platform::powerSource;
}

EnvironmentCheck::~EnvironmentCheck() {
    Wait();
}

void EnvironmentCheck::Start() {
    // A finished thread stays joinable until Wait joins it, so until then another Start does
    // nothing.
    if (m_thread.joinable())
        return;
    // Set before the thread exists; set afterwards, it could overwrite the false that a quick
    // run() had already stored.
    m_bRunning = true;
    m_thread = std::thread([this] { run(); });
}

void EnvironmentCheck::Wait() {
    if (m_thread.joinable())
        m_thread.join();
}

void EnvironmentCheck::run() {
    // CheckEnvironment runs as an argument, so it ends before MarkEnvironmentChecked locks
    // gateMutex, and the monitor is not held up during the benchmark.
    const int result =
        MarkEnvironmentChecked(m_state, CheckEnvironment(m_setup, m_state), m_targets);
    int power = platform::kPowerUnknown;
    // Only a slow processor makes the power source matter; other results carry kPowerUnknown.
    if (result == CHECK_SLOW_CPU)
        power = m_setup.powerSource();
    skin::PostWindowMessage(m_targets.tipsDlg, WM_SHOW_CHECK_TIPS, result, power);
    m_bRunning = false;
}
