// One calibration run of a sensor pair, apart from the window that shows it: the frame fetcher
// that takes the frames from the aircraft client, the vision thread that starts the run and
// analyses the newest frame with the engine, and the worker that computes, judges, converts and
// uploads the calibration. It never touches a widget; what is to be shown goes to its listener.
//
// The owner hands the run everything it needs in one set-up value when it starts it, and learns
// how it ended in one outcome value, the listener's last call.
//
// Threads. The owner (the dialog, on its UI thread) starts the fetcher and the vision thread
// (Start) and stops them (StopVision, or RequestStop when the aircraft is lost and StopVision
// later). The fetcher takes every complete frame from the client as it arrives and keeps the
// newest in the intake. The vision thread takes the newest frame when it is ready for one, starts
// the run, analyses the frame and tells the listener. The worker is started by the vision thread
// once per run (state 3) and ends by itself; the run and its engine stay alive until it has
// ended. The capture sound plays on a thread of its own. Stop and the destructor stop and join
// them all.
#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "caliguide/CaptureSound.h"
#include "caliguide/FrameGuidance.h"
#include "calirun/CaliRunListener.h"
#include "calirun/FrameIntake.h"
#include "halvocalib.h"
#include "ocuarchive/ArchiveSettings.h"
#include "ocuquality/quality_run.h"
#include "worker/StoppableThread.h"

class HalvoClientWin;

namespace HalvoBase {
struct RobotVision;
}

// Everything a run is given, once, when it starts.
struct CaliRunSetup {
    HalvoClientWin* client = nullptr;  // borrowed, never freed by the run; null: no aircraft
    int camMask = 1;                   // the sensor's bit
    int camId = 0;                     // the sensor's number
    CornerRefinement cornerRefinement = kDefaultCornerRefinement;  // of each run's engine
    float pixPerCm = 0;  // screen pixels per centimetre, the board's scale
    // Where the upload is archived and recorded; fields left empty: this user's defaults.
    ocuarchive::ArchiveSettings archive;
};

// The reason of the Judged event: the verdict's figures (or what failed), then where its page is,
// or why there is none.
QString JudgedText(const ocuquality::Assessment& quality);

class CaliRun {
  public:
    // States of the run.
    static constexpr int kStateIdle = 0;
    static constexpr int kStateStartPending = 1;
    static constexpr int kStateCollecting = 2;
    static constexpr int kStateAllCaptured = 3;

    explicit CaliRun(CaliRunListener& listener);
    // Stop: no thread of the run outlives it.
    ~CaliRun();
    CaliRun(const CaliRun&) = delete;
    CaliRun& operator=(const CaliRun&) = delete;

    // Owner, once: keeps the set-up, then starts the fetcher and the vision thread with the run
    // pending its start (the first frame after SetWindowInited starts it).
    void Start(const CaliRunSetup& setup);
    // What Start was given (the defaults before); it does not change while the threads run.
    const CaliRunSetup& Setup() const { return m_setup; }
    // Owner: the window is ready; from now on a frame may start the run.
    void SetWindowInited() { m_bWindowInited = true; }
    // Owner, the aircraft lost: the fetcher and the vision thread leave their loops (StopVision
    // joins them) and the run ends.
    void RequestStop();
    // Owner: stops and joins the fetcher and the vision thread; a worker goes on.
    void StopVision();
    // Owner: StopVision, then waits for the worker.
    void Stop();

    // The state (kState...): written by the vision thread, and by RequestStop.
    int State() const { return m_nCaliState; }
    // The board's marker side and gap in screen pixels, set when the run starts (RunStarted).
    int GetMarkerSide() const { return m_pixMarkerSide; }
    int GetMarkerGap() const { return m_pixMarkerGap; }
    bool IsWorkerRunning() const { return m_bWorkerRunning; }
    // The result the worker reported to the listener (0 or 1), -1 while it has reported none: an
    // owner that goes before the listener's hand-off was delivered still learns it.
    int ReportedResult() const { return m_nReportedResult; }
    // Kernel ids of the run's threads (fetcher, vision, worker), the capture sound's last.
    std::vector<pid_t> GetThreadIds() const;
    // The frame figures so far (the ages once all poses are captured).
    CaliRunFrames Frames() const;
    // Milliseconds since the last frame arrived, or since the fetcher started while none has.
    int64_t MsSinceLastFrame() const;

    // Board sizing of a run: gap = min(width / 48, height / 30) for the six sensors, else 0;
    // side = 5 x gap.
    static void BoardMarkerSizes(int camMask, int areaWidth, int areaHeight, int& side, int& gap);

  private:
    // How long the aircraft has to answer a request of the run.
    static constexpr int kCalibTimeoutMs = 3000;

    // Frame fetcher and vision thread.
    void FetchThreadProc();
    void VisionThreadProc();
    void OnVisionFrame(const HalvoBase::RobotVision& record,
                       const caliguide::CFrameIntake::Frame& frame);
    void DoVisionCaliInit();
    void ProcessCaliFrame(const HalvoBase::RobotVision& record,
                          const caliguide::CFrameIntake::Frame& frame);
    void EndCollection();
    void UpdateGuideHint(const FrameResult& result, int index);
    void ShowPoseProgress(int index);

    // Calibration worker.
    void StartCalcThread();
    // Worker: hands the engine back for the poses its solve removed; false when there are none.
    bool AskAgainForRemovedViews();
    void CalcThreadProc();
    // The verdict on the engine's result, with its report in the data folder; worker thread.
    ocuquality::Assessment AssessResult();
    void JoinCalcThread();

    void Trace(std::string_view line) const;
    void RegisterThread(const char* name);

    CaliRunListener& m_listener;
    // Written by Start before the threads start; read by them and the owner.
    CaliRunSetup m_setup;
    std::atomic<int> m_nCaliState{kStateIdle};

    // Board sizing: set by the vision thread (state 1).
    int m_pixMarkerSide = 100;
    int m_pixMarkerGap = 20;
    std::string m_strDataDir = "./temp_calidata";
    int m_nLutWidth = 0;  // dstCols and dstRows of the aircraft's record, for the tables
    int m_nLutHeight = 0;
    std::atomic<bool> m_bWindowInited{false};  // set by the owner, read by the vision thread

    // The engine of the run: the vision thread's while the state is 1 or 2, the worker's once it
    // has been started (the start of the thread hands it over).
    std::unique_ptr<HalvoCalibRt> m_phalvoCaRt;
    caliguide::CFrameGuidance m_guidance;  // vision thread
    caliguide::CCaptureSound m_sound;
    QString m_lastHint;        // vision thread: the hint on screen
    int m_nLastProgress = -1;  // vision thread: the count on screen
    // Vision thread (set by the worker before it hands the engine back): the poses being
    // captured again, whose keeping is no new capture of the 24.
    bool m_bRecapturing = false;
    std::atomic<int> m_nFramesReceived{0};
    std::atomic<int> m_nFramesAnalysed{0};
    std::atomic<int> m_nFramesSkipped{0};
    std::vector<double> m_frameAgesMs;    // vision thread, one per analysed frame
    mutable std::mutex m_frameAgesMutex;  // guards m_frameAgeSummary
    caliguide::FrameAgeSummary m_frameAgeSummary;

    // Fetcher and vision thread: started and stopped by the owner.
    caliguide::CFrameIntake m_intake;
    std::atomic<int64_t> m_nLastFrameMs{0};  // fetcher: steady clock at the last arrival
    worker::StoppableThread m_hFetchThread;
    worker::StoppableThread m_hVisionThread;

    // Calibration worker: started by the vision thread, joined by the owner (Stop) after the
    // vision thread has been stopped.
    std::thread m_hCalcThread;
    std::atomic<bool> m_bWorkerRunning{false};
    std::atomic<int> m_nReportedResult{-1};  // the result the worker reported, -1 none yet

    mutable std::mutex m_threadIdsMutex;  // guards m_threadIds
    std::vector<pid_t> m_threadIds;
};
