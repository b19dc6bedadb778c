// The words of the operator's command-line run: what the stage line of each run event says.
// Pure functions of the event and of the figures the driver reads when it comes, so that every
// line can be tried without a window.
#pragma once

#include <QString>
#include <QtGlobal>

#include "calirun/CaliRunEvent.h"
#include "halvobase.h"

// What a stage line reports beside the event itself, read by the driver when the event comes.
struct CaliRunLineFacts {
    double pixPerCm = 0;  // RunStarted: the board's pixels per cm
    // Computing: from the run's start until now, the frames of the run, their ages.
    qint64 runMs = 0;
    int framesReceived = 0;
    int framesAnalysed = 0;
    int framesSkipped = 0;  // for a newer one
    double ageMedianMs = 0;
    double ageP95Ms = 0;
    qint64 verifyMs = 0;  // Result: from computing until the result
};

// The stage line of `event`. Every event has one; the driver decides whether it is printed
// (a closed window after the run's end says nothing).
QString CaliRunEventLine(const CaliRunEvent& event, const CaliRunLineFacts& facts);

// The line once the aircraft is linked.
QString CaliConnectedLine(const HalvoBase::FirmwareID& firmware);
