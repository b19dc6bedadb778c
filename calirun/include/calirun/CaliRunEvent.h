// What an observer of a calibration run is told, on the UI thread (the operator's command line,
// tests).
#pragma once

#include <QString>

#include <utility>

struct CaliRunEvent {
    enum Kind {
        RunStarted,    // board painted, frames are analysed from now on; value: marker side px
        Capture,       // value: number of poses captured so far (1..24)
        StageChanged,  // value: guide stage 1, 2 or 3
        Recapture,  // value: a pose (1..24) the robust solve removed, asked for again; reason: why
        Computing,  // the worker runs the calibration
        LimitIgnored,  // reason: a line of the limits' settings not taken, and why (before Judged)
        Judged,        // value: 0 the verdict passed, 1 it failed; reason: its figures and report
        Uploaded,      // value: the attempt (1..3) whose files went to set 2
        Archived,      // reason: the run folder that keeps set 2 as it was, and the upload
        NotRecorded,   // reason: why the history has no row of this run (its folder is kept)
        Result,        // value: 0 verified, 1 failed; reason: why it failed
        Disconnected,  // the aircraft was lost; the notice is up
        Closed,        // the window was closed
    };
    CaliRunEvent(Kind k, int v = 0, QString r = QString())
        : kind(k), value(v), reason(std::move(r)) {}

    Kind kind;
    int value;
    QString reason;
};
