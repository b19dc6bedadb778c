// The program's window messages and the readiness check states.
#pragma once

#include "skin/WindowMessage.h"

constexpr int WM_AIRCRAFT_READY = skin::WM_USER + 1;      // 1025, monitor/env check -> main
constexpr int WM_AIRCRAFT_LOST = skin::WM_USER + 2;       // 1026, monitor -> main
constexpr int WM_CALI_CALCULATING = skin::WM_USER + 5;    // 1029, worker -> calibration dialog
constexpr int WM_CALI_RESULT = skin::WM_USER + 6;         // 1030, wParam 0 success, 1 failure
constexpr int WM_SHOW_CHECK_TIPS = skin::WM_USER + 7;     // 1031, wParam CheckState, lParam power
constexpr int WM_CALI_DISCONNECTED = skin::WM_USER + 8;   // 1032, main -> dialog -> its popup
constexpr int WM_CALI_CLOSED = skin::WM_USER + 9;         // 1033, popup -> dialog -> main
constexpr int WM_SHOW_RESTART_TIPS = skin::WM_USER + 10;  // 1034, main -> its popup
constexpr int WM_NO_NEED_TIPS_CHANGED = skin::WM_USER + 11;  // 1035, wParam 0: box now ticked
constexpr int WM_CALI_DIALOG_CLOSED = skin::WM_USER + 12;    // 1036, dialog -> main: window closed

// Whether this computer and the aircraft are fit for a calibration. Calibration may start in
// CHECK_OK and CHECK_SLOW_CPU only.
enum CheckState : int {
    CHECK_NONE = 0,  // nothing checked yet, or the benchmark failed
    CHECK_OK = 1,
    CHECK_RESOLUTION = 2,    // screen smaller than 1024 x 768
    CHECK_PORTRAIT = 3,      // screen higher than wide
    CHECK_SLOW_CPU = 4,      // benchmark over 5000 ms; calibration still allowed
    CHECK_LOW_BATTERY = 5,   // aircraft battery below 10 %
    CHECK_OLD_FIRMWARE = 6,  // aircraft firmware below 0x00020703
};

constexpr bool CalibrationAllowed(int checkState) {
    return checkState == CHECK_OK || checkState == CHECK_SLOW_CPU;
}
