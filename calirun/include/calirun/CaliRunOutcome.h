// How a calibration run ended, as its listener is told once, and the figures of its frames.
#pragma once

#include <QString>

#include "calirun/FrameIntake.h"
#include "ocuquality/quality_run.h"

// Frames that arrived while the run collected poses, those of them analysed (decoded and given
// to the engine) and those skipped because a newer one had arrived before the analysis was
// ready; the age of the analysed ones (arrival to the start of their analysis) once all poses
// are captured.
struct CaliRunFrames {
    int received = 0;
    int analysed = 0;
    int skipped = 0;
    caliguide::FrameAgeSummary ages;
};

// How a run ended: the listener's Result.
struct CaliRunOutcome {
    int result = 1;                  // 0 verified on the aircraft, 1 failed
    QString reason;                  // why it failed; empty on success
    ocuquality::Assessment quality;  // the verdict; neither measured nor a problem when the run
                                     // ended before it
    CaliRunFrames frames;            // of the collection
};
