// The calibration dialog of one sensor pair. It streams the pair's image pairs from the aircraft
// client, hands each to the calibration engine, turns the engine's answer into hints, sounds and
// marks over the board, and after the 24th capture computes, converts and uploads the
// calibration on a worker thread. Progress and the verdict appear in its own tips popup; the
// verdict also goes to the main window.
//
// Threads. The UI thread runs the window. The frame fetcher (InitWindow until the UI stops it)
// takes every complete frame from the client as it arrives and keeps the newest. The vision
// thread (as long) takes the newest frame when it is ready for one, starts the run, analyses it,
// composes the board and the camera images and hands texts and images to the UI thread; it never
// touches a widget. The calibration worker runs once per run; the dialog and its engine stay alive
// until it has ended, and its outcome always reaches the main window. The guide animation loader
// reads the animation file off the UI thread. The capture sound has a thread of its own.
#pragma once

#include <QCursor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CaptureSound.h"
#include "FrameGuidance.h"
#include "FrameIntake.h"
#include "GuideMarks.h"
#include "WindowImplBase.h"
#include "WorkerThread.h"
#include "desktopinfo.h"
#include "halvocalib.h"
#include "ocuquality/quality_run.h"

class CCaliTipsDlg;
class CMFCContrlUI;
class CPictureEx;
class CStaticImageWnd;
class HalvoClientWin;

namespace HalvoBase {
struct RobotVision;
}

// What an observer of a run is told, on the UI thread (the operator's command line, tests).
struct CaliRunEvent {
    enum Kind {
        RunStarted,    // board painted, frames are analysed from now on; value: marker side px
        Capture,       // value: number of poses captured so far (1..24)
        StageChanged,  // value: guide stage 1, 2 or 3
        Computing,     // the worker runs the calibration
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

class CCaliMainDlg : public WindowImplBase {
    Q_OBJECT

  public:
    // States of the run.
    static constexpr int kStateIdle = 0;
    static constexpr int kStateStartPending = 1;
    static constexpr int kStateCollecting = 2;
    static constexpr int kStateAllCaptured = 3;

    CCaliMainDlg();
    ~CCaliMainDlg() override;

    // Set by the main window before Create.
    std::atomic<int> m_nCaliState{kStateIdle};  // main window, vision thread, UI thread
    float m_fScaleX = 1.0f;
    float m_fScaleY = 1.0f;
    int m_nLanguage = 2;
    CornerRefinement m_eCornerRefinement = kDefaultCornerRefinement;  // of each run's engine
    // Set by the main window after Create; the vision thread tolerates them unset.
    std::atomic<HalvoClientWin*> m_pClientWin{nullptr};  // borrowed, never freed here
    QObject* m_hMainWnd = nullptr;                       // UI thread only
    std::atomic<int> m_nCamMask{1};
    std::atomic<int> m_nCamId{0};

    // Text of the outcome: kind 0 computing, 1 success, 2 failure; empty for other kinds or
    // masks.
    QString GetCaliStateText(int kind) const;

    // Run observer, called on the UI thread.
    void SetRunObserver(std::function<void(const CaliRunEvent&)> observer);

    // Screen metrics the board is sized by; read by InitWindow from the screen unless a test
    // sets them before Create.
    void SetScreenMetrics(int widthPx, int heightPx, double dpiX, double dpiY);
    float GetPixPerCm() const { return m_fPixPerCm; }
    int GetMarkerSide() const { return m_pixMarkerSide; }
    int GetMarkerGap() const { return m_pixMarkerGap; }
    int GetGuideStage() const { return m_nGuideStage; }
    QString GetGuideGif() const;
    bool IsCursorVisible() const { return m_bCursorVisible; }
    bool IsWorkerRunning() const { return m_bWorkerRunning; }
    CCaliTipsDlg* GetTipsDialog() const { return m_pTipsDlg.get(); }
    // Kernel ids of the threads this dialog has started (vision, worker, loaders, sound).
    std::vector<pid_t> GetThreadIds() const;
    // Frames that arrived while the run collected poses, those of them analysed (decoded and
    // given to the engine) and those skipped because a newer one had arrived before the analysis
    // was ready.
    int GetFramesReceived() const { return m_nFramesReceived; }
    int GetFramesAnalysed() const { return m_nFramesAnalysed; }
    int GetFramesSkipped() const { return m_nFramesSkipped; }
    // Age of the analysed frames (arrival to the start of their analysis) over the collection,
    // once all poses are captured.
    caliguide::FrameAgeSummary GetFrameAges() const;
    // Milliseconds since the last frame arrived, or since the fetcher started while none has.
    int64_t MsSinceLastFrame() const;

    // Board sizing of a run: gap = min(width / 48, height / 30) for the six sensors, else 0;
    // side = 5 x gap.
    static void BoardMarkerSizes(int camMask, int areaWidth, int areaHeight, int& side, int& gap);
    // Pixels per centimetre of a screen W pixels wide at dpiX logical dots per inch.
    static float PixPerCm(int widthPx, double dpiX);

  protected:
    QString GetWindowClassName() const override { return QStringLiteral("CCaliMainDlg"); }
    QString GetSkinFile() const override { return QStringLiteral("cali_main_dlg.xml"); }
    void InitWindow() override;
    bool HandleMessage(int message, skin::WPARAM wParam, skin::LPARAM lParam) override;
    void Notify(const QString& type, QWidget* control) override;
    void OnClick(QWidget* control) override;
    void OnClose() override;
    void OnMouseMove(const QPoint& windowPos) override;
    QWidget* CreateControl(const QString& className, QWidget* parent) override;
    void leaveEvent(QEvent* event) override;

  private:
    // Window setup (UI thread).
    void InitControls();
    void InitScreenMetrics();
    void AdjustLayout();
    void OnWindowInit();
    void OnMouseHover();
    QString Text(int textId) const;

    // Frame fetcher and vision thread.
    void FetchThreadProc();
    void VisionThreadProc();
    void StopVision();
    void OnVisionFrame(const HalvoBase::RobotVision& record,
                       const caliguide::CFrameIntake::Frame& frame);
    void DoVisionCaliInit();
    void ProcessCaliFrame(const HalvoBase::RobotVision& record,
                          const caliguide::CFrameIntake::Frame& frame);
    void EndCollection();
    bool OnShowInitMarkBoard();
    void DrawBoardFrame(const FrameResult& result, int index);
    void ShowStereoViews(const cv::Mat& grey);
    void UpdateGuideHint(const FrameResult& result, int index);
    void ShowPoseProgress(int index);

    // Calibration worker.
    void StartCalcThread();
    void CalcThreadProc();
    // The verdict on the engine's result, with its report in the data folder; worker thread.
    ocuquality::Assessment AssessResult();
    void JoinCalcThread();

    // Guide stage and its animation (UI or vision thread; the loader on its own).
    void SetGuideStage(int stage);
    void GuideGifThreadProc();
    void StopGuideGif();
    void ShowGuideGif(const QByteArray& gif);

    // Hands work to the UI thread, in order. The jobs travel through a standard mutex, so the
    // thread sanitizer sees the hand-over; Qt's queue only carries the wake-up.
    void PostToUi(std::function<void()> job);
    Q_INVOKABLE void DeliverPosted();
    // A control's text, a run event, a window message of the worker: on the UI thread.
    void PostText(const char* controlName, const QString& text);
    void PostRunEvent(CaliRunEvent event);
    void PostMessageToSelf(int message, skin::WPARAM wParam, skin::LPARAM lParam);
    void Trace(std::string_view line) const;
    void RegisterThread(const char* name);

    // Controls (found by name, owned by the toolkit) and the hosted windows (children of this
    // window; their hosts keep them on their layout rectangles).
    QWidget* m_pTitle = nullptr;
    QWidget* m_pHelpTips = nullptr;
    QWidget* m_pMarkerPos = nullptr;
    QWidget* m_pWarningMsg = nullptr;
    QPointer<CStaticImageWnd> m_pLeftCamera;
    QPointer<CStaticImageWnd> m_pRightCamera;
    QPointer<CStaticImageWnd> m_pMarkerboard;
    QPointer<CPictureEx> m_pGuideGif;
    QPointer<CMFCContrlUI> m_pGuideGifHost;
    std::unique_ptr<CCaliTipsDlg> m_pTipsDlg;

    // Screen and board sizing; written before the vision thread starts or by it (state 1).
    bool m_bScreenMetricsSet = false;
    platform::ScreenMetrics m_screen;
    float m_fPixPerCm = 0;
    int m_pixMarkerSide = 100;
    int m_pixMarkerGap = 20;
    std::string m_strDataDir = "./temp_calidata";
    int m_nLutWidth = 0;  // dstCols and dstRows of the aircraft's record, for the tables
    int m_nLutHeight = 0;

    // The engine of the run: the vision thread's while the state is 1 or 2, the worker's once it
    // has been started (the start of the thread hands it over).
    std::unique_ptr<HalvoCalibRt> m_phalvoCaRt;
    QImage m_boardIma;  // the engine's board at the start of the run, ready to draw on
    caliguide::CFrameGuidance m_guidance;  // vision thread
    calirender::CGuideMarks m_marks;       // vision thread
    caliguide::CCaptureSound m_sound;
    QString m_lastHint;        // vision thread: the hint on screen
    int m_nLastProgress = -1;  // vision thread: the count on screen
    std::atomic<int> m_nFramesReceived{0};
    std::atomic<int> m_nFramesAnalysed{0};
    std::atomic<int> m_nFramesSkipped{0};
    std::vector<double> m_frameAgesMs;    // vision thread, one per analysed frame
    mutable std::mutex m_frameAgesMutex;  // guards m_frameAgeSummary
    caliguide::FrameAgeSummary m_frameAgeSummary;

    // Fetcher and vision thread: started by InitWindow, stopped by the UI thread (StopVision).
    caliguide::CFrameIntake m_intake;
    std::atomic<int64_t> m_nLastFrameMs{0};  // fetcher: steady clock at the last arrival
    skin::WorkerThread m_hFetchThread;
    skin::WorkerThread m_hVisionThread;

    // Calibration worker: started by the vision thread, joined by the UI thread at destruction
    // after the vision thread has been stopped.
    std::thread m_hCalcThread;
    std::atomic<bool> m_bWorkerRunning{false};
    // Outcome the worker posted (-1 none yet) and whether the main window has had it.
    std::atomic<int> m_nWorkerOutcome{-1};
    bool m_bOutcomeForwarded = false;  // UI thread
    std::mutex m_outcomeMutex;         // guards m_strOutcomeReason and m_quality
    QString m_strOutcomeReason;        // why the run failed, for the observer
    ocuquality::Assessment m_quality;  // the verdict of the run, for the outcome page

    // Guide stage and its animation loader.
    mutable std::mutex m_gifMutex;  // guards m_strGuideGif, m_hGifThread, m_bGifCancel
    std::condition_variable m_gifWake;
    QString m_strGuideGif;
    std::thread m_hGifThread;  // started under m_gifMutex; joined by the UI thread
    std::atomic<bool> m_bGifLoaderRunning{false};
    bool m_bGifCancel = false;
    std::atomic<int> m_nGuideStage{0};

    // Window state (UI thread).
    std::atomic<bool> m_bWindowInited{false};  // read by the vision thread
    bool m_bCursorVisible = true;
    bool m_bCursorHideArmed = false;
    QCursor m_hPreviousCursor;
    QTimer m_hoverTimer;  // the mouse resting over the window
    bool m_bClosed = false;
    std::function<void(const CaliRunEvent&)> m_observer;
    mutable std::mutex m_threadIdsMutex;  // guards m_threadIds
    std::vector<pid_t> m_threadIds;
    std::mutex m_postedMutex;  // guards the two below
    std::vector<std::function<void()>> m_posted;
    bool m_bDeliveryAsked = false;
};
