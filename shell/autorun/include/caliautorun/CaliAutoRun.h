// The operator's main job from the command line: `Ocutool --aircraft HOST:PORT --calibrate
// SENSOR [--screenshots DIR]`. It waits for the aircraft and the checks as the operator would,
// clicks the sensor's button, lets the calibration dialog run, prints one line per stage and
// ends the program with 0 on a confirmed upload and 1 otherwise. Without a display the program
// runs on Qt's offscreen platform with a 1920 x 1080 screen at 96 dpi. The options and the
// process's set-up are autorunsetup's, the words of the stage lines and the pictures the run's
// events take autorunlines'; this is the part that drives the windows.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdio>

#include "autorunlines/CaliAutoRunLines.h"
#include "autorunsetup/CaliAutoRunSetup.h"

class CCaliMainDlg;
class MainWndFrame;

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
    CaliRunPictures m_pictures;
};
