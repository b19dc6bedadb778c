// The words of the operator's command-line run: what the stage line of each run event says.
// Pure functions of the event and of the figures the driver reads when it comes, so that every
// line can be tried without a window.
#pragma once

#include <QString>
#include <QStringList>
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

// The pictures the run's events take, each named for what it shows and taken right after the
// line of the event that completes it: captures 1 and 24 and the first far capture after their
// own lines, the result after its line, and the last near capture after the line of the guide
// stage change that capture causes, so that it shows the far half's guide. Taken from the event
// itself, the picture's place among the lines does not depend on how the UI thread's queue
// happens to batch the run's events.
class CaliRunPictures {
  public:
    // The names of the pictures to take after `event`'s line, in order.
    QStringList After(const CaliRunEvent& event);

  private:
    QString m_waiting;  // the last near capture's, until its stage change
};
