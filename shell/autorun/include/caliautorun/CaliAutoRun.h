// The operator's main job from the command line: `Ocutool --aircraft HOST:PORT --calibrate
// SENSOR [--screenshots DIR]`. It waits for the aircraft and the checks as the operator would,
// clicks the sensor's button, lets the calibration dialog run, prints one line per stage and
// ends the program with 0 on a confirmed upload and 1 otherwise. Without a display the program
// runs on Qt's offscreen platform with a 1920 x 1080 screen at 96 dpi.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdio>
#include <string>

class CCaliMainDlg;
class MainWndFrame;
struct CaliRunEvent;

struct CaliAutoRunOptions {
    int camMask = 0;        // 0: no automatic run
    QString sensorWord;     // "front", ...
    QString screenshotDir;  // empty: none
    int timeoutMs = 600000;
    int waitS = 60;              // for the aircraft, and for its frames once the dialog is open
    QString aircraft;            // where the aircraft is looked for, for the failure line
    std::string platformConfig;  // offscreen screen description written for this run
    std::string platformFolder;  // the private folder made for it, removed with it; or empty
    std::FILE* stageOutput = stdout;  // where the stage lines go
};

// Takes "--calibrate SENSOR", "--screenshots DIR" or "--wait-s N" at argv[i]: the number of
// arguments used (2), 0 when argv[i] is none of them, -1 when its value is missing, not a sensor
// word or not a number of seconds from 1 to 86400.
int ParseCaliAutoRunArgument(int argc, char** argv, int i, CaliAutoRunOptions& options);

// The options' lines of the program's usage text.
const char* CaliAutoRunUsage();

// Before the application object exists. The stage lines get standard output to themselves:
// whatever else the program prints there (the engine's console log, the converters' reports)
// goes to standard error instead. With no display and no platform chosen, the offscreen platform
// with a 1920 x 1080 screen at 96 dpi.
void PrepareCaliAutoRun(CaliAutoRunOptions& options);

// Once the application object exists: the platform has read the screen description, which is
// removed (and with it the private folder made for it, if one was).
void ForgetCaliAutoRunScreen(CaliAutoRunOptions& options);

class CCaliAutoRun : public QObject {
  public:
    // Starts watching at once.
    CCaliAutoRun(MainWndFrame& mainWnd, CaliAutoRunOptions options);
    ~CCaliAutoRun() override;

    bool Finished() const { return m_bFinished; }
    int ExitCode() const { return m_nExitCode; }

  private:
    enum class Stage { Connecting, Checking, Starting, Running, Computing, Closing };

    void poll();
    void onRunEvent(const CaliRunEvent& event);
    void finish(int exitCode);
    void line(const QString& text);
    void screenshot(const QString& name);
    void startScreenshot();
    // The dialog's popup or the main window's, when it shows a notice waiting for OK.
    void pressOk(QWidget* tips);
    QString stageName() const;

    MainWndFrame& m_main;
    CaliAutoRunOptions m_options;
    std::FILE* m_out;
    QTimer m_poll;
    QElapsedTimer m_clock;
    qint64 m_checkStartMs = -1;
    qint64 m_runStartMs = -1;
    qint64 m_computeStartMs = -1;
    qint64 m_noticeSinceMs = -1;
    int m_nCaptures = 0;
    Stage m_stage = Stage::Connecting;
    CCaliMainDlg* m_pDialog = nullptr;
    bool m_bFinished = false;
    int m_nExitCode = 1;
    int m_nResult = -1;  // 0 verified, 1 failed, -1 not yet
    bool m_bDisconnected = false;
    bool m_bStartShot = false;
};
