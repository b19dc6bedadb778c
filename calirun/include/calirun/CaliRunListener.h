// What a calibration run tells the window that shows it. Every call comes on one of the run's
// threads, never on the owner's: a listener hands what reaches a widget to its UI thread, in the
// order of the calls, except pictures for windows that take them from any thread.
#pragma once

#include <opencv2/core.hpp>

#include <QSize>
#include <QString>

#include <vector>

#include "calirun/CaliRunEvent.h"
#include "calirun/CaliRunOutcome.h"
#include "halvocalib.h"

// One analysed frame as the board's marks show it.
struct CaliBoardFrame {
    const FrameResult& result;
    int index;  // the engine's pose index for the frame
    const std::vector<TargetPose>& poses;
    int pixBoardWidth;
    int pixBoardHeight;
    float pixPerCm;
    int pixMarkerSide;
    bool orientationOk;  // from the guidance: the discs and the square are drawn
    bool rotateStage;    // stage 2
};

class CaliRunListener {
  public:
    virtual ~CaliRunListener() = default;

    // Vision thread.
    // An interface text by id, in the window's language.
    virtual QString RunText(int textId) const = 0;
    // The board window's area as last laid out; empty while there is none.
    virtual QSize BoardArea() const = 0;
    // The engine's board at the start of the run; false when it could not be painted (the start
    // is tried again with the next frame).
    virtual bool OnShowInitMarkBoard(const cv::Mat& board) = 0;
    virtual void DrawBoardFrame(const CaliBoardFrame& frame) = 0;
    // The grey pair, camera 1 in the left half of each row.
    virtual void ShowStereoViews(const cv::Mat& grey) = 0;
    virtual void ShowHint(const QString& hint) = 0;
    virtual void ShowProgress(const QString& progress) = 0;
    virtual void SetGuideStage(int stage) = 0;

    // Vision or worker thread.
    virtual void RunEvent(const CaliRunEvent& event) = 0;

    // Worker thread: the calibration is being computed; how the run ended, the last call.
    virtual void Calculating() = 0;
    virtual void Result(const CaliRunOutcome& outcome) = 0;
};
