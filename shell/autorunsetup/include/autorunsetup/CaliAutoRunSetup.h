// The process's side of the operator's command-line run (`Ocutool --calibrate SENSOR`): its
// options, and standard output and the platform set up before the application object exists.
// No window is involved; the run itself is driven by CCaliAutoRun (caliautorun/CaliAutoRun.h).
#pragma once

#include <QString>

#include <cstdio>
#include <string>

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
