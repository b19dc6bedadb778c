// The calibration dialog of one sensor pair: the window that shows a calibration run. The run
// (CaliRun) streams the pair's image pairs from the aircraft client, hands each to the
// calibration engine and, after the 24th capture, computes, converts and uploads the calibration
// on its worker; the dialog turns what the run reports into hints, marks over the board and
// camera views, shows progress and the verdict in its own tips popup and forwards the verdict to
// the main window.
//
// Threads. The UI thread runs the window. The run's threads (CaliRun.h) call the dialog as its
// listener: it hands texts, events and messages to the UI thread in the order they come, and
// paints the board and camera windows, which take pictures from any thread, on the vision thread.
// The guide animation loader reads the animation file off the UI thread (GuideGifLoader.h).
#pragma once

#include <QCursor>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calidialog/GuideGifLoader.h"
#include "calidialog/UiJobQueue.h"
#include "calirender/GuideMarks.h"
#include "calirun/CaliRun.h"
#include "calirun/CaliRunEvent.h"
#include "calirun/CaliRunListener.h"
#include "desktopinfo/desktopinfo.h"
#include "skin/WindowImplBase.h"

class CCaliTipsDlg;
class CMFCContrlUI;
class CPictureEx;
class CStaticImageWnd;

class CCaliMainDlg : public WindowImplBase, private CaliRunListener {
    Q_OBJECT

  public:
    CCaliMainDlg();
    ~CCaliMainDlg() override;

    // Set by the main window before Create.
    float m_fScaleX = 1.0f;
    float m_fScaleY = 1.0f;
    int m_nLanguage = 2;            // read by the run's threads through RunText
    QObject* m_hMainWnd = nullptr;  // UI thread only
    // The run this window shows, before Create: the client, the sensor and the refinement. The
    // window fills in the board's scale from the screen and starts the run with it (InitWindow);
    // which sensor the window shows is read from here, never changed after Create.
    void SetRunSetup(const CaliRunSetup& setup) { m_runSetup = setup; }

    // The run this window shows: what it was given and its progress, read where it is watched.
    const CaliRun& Run() const { return m_run; }

    // Text of the outcome: kind 0 computing, 1 success, 2 failure; empty for other kinds or
    // masks.
    QString GetCaliStateText(int kind) const;

    // Run observer, called on the UI thread.
    void SetRunObserver(std::function<void(const CaliRunEvent&)> observer);

    // Screen metrics the board is sized by; read by InitWindow from the screen unless a test
    // sets them before Create.
    void SetScreenMetrics(int widthPx, int heightPx, double dpiX, double dpiY);
    int GetGuideStage() const { return m_nGuideStage; }
    QString GetGuideGif() const;
    bool IsCursorVisible() const { return m_bCursorVisible; }
    CCaliTipsDlg* GetTipsDialog() const { return m_pTipsDlg.get(); }
    // Kernel ids of the threads this dialog and its run have started (loaders, fetcher, vision,
    // worker), the capture sound's last.
    std::vector<pid_t> GetThreadIds() const;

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

    // What the run reports (CaliRunListener), on its threads.
    QString RunText(int textId) const override { return Text(textId); }
    QSize BoardArea() const override;
    bool OnShowInitMarkBoard(const cv::Mat& board) override;
    void DrawBoardFrame(const CaliBoardFrame& frame) override;
    void ShowStereoViews(const cv::Mat& grey) override;
    void ShowHint(const QString& hint) override;
    void ShowProgress(const QString& progress) override;
    void RunEvent(const CaliRunEvent& event) override;
    void Calculating() override;
    void Result(const CaliRunOutcome& outcome) override;
    // The run's end on the UI thread: the popup, the main window and the observer are told.
    void OnRunResult(const CaliRunOutcome& outcome);

    // Guide stage and its animation (UI or vision thread; the file is read by the loader).
    void SetGuideStage(int stage) override;
    void StopGuideGif();
    void ShowGuideGif(const QByteArray& gif);

    // A control's text, a run event, a window message of the worker: on the UI thread, in order.
    void PostText(const char* controlName, const QString& text);
    void PostRunEvent(CaliRunEvent event);
    void PostMessageToSelf(int message, skin::WPARAM wParam, skin::LPARAM lParam);
    void Trace(std::string_view line) const;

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

    // The run's set-up as the main window hands it over (SetRunSetup); the board's scale is
    // filled in at InitWindow.
    CaliRunSetup m_runSetup;

    // Screen metrics; set before Create or read by InitWindow.
    bool m_bScreenMetricsSet = false;
    platform::ScreenMetrics m_screen;

    // Drawing of the run's board: in the run's calls on the vision thread.
    QImage m_boardIma;  // the engine's board at the start of the run, ready to draw on
    calirender::CGuideMarks m_marks;

    // Guide stage (set on the UI or the vision thread) and its animation loader.
    std::atomic<int> m_nGuideStage{0};
    CGuideGifLoader m_gifLoader;

    // Window state (UI thread).
    bool m_bCursorVisible = true;
    bool m_bCursorHideArmed = false;
    QCursor m_hPreviousCursor;
    QTimer m_hoverTimer;  // the mouse resting over the window
    bool m_bClosed = false;
    bool m_bOutcomeForwarded = false;  // the main window has had the run's outcome
    std::function<void(const CaliRunEvent&)> m_observer;
    CUiJobQueue m_uiJobs;  // the run's and the loader's reports, for the UI thread

    // The run reports to this window until it has stopped: it is the last member, so that it goes
    // first (its destructor stops and joins its threads) while everything it calls is alive.
    CaliRun m_run{*this};
};
