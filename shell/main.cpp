// Ocutool: calibrates the stereo sensor pairs of the aircraft.
#include <QApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "HalvoClientWin.h"
#include "caliautorun/CaliAutoRun.h"
#include "desktopinfo/desktopinfo.h"
#include "ocuarchive/ArchiveSettings.h"
#include "shellcore/MainWndFrame.h"
#include "shellcore/SingleInstance.h"
#include "skin/SkinControls.h"
#include "uibase/InternationalTextSupport.h"
#include "uibase/ShellSettings.h"

namespace {

constexpr const char* kUsage =
    "Usage: Ocutool [chinese|english] [--aircraft HOST:PORT] [--calibrate SENSOR "
    "[--screenshots DIR] [--wait-s N]]\n"
    "               [--archive DIR] [--database CONN] [--station NAME]\n"
    "\n"
    "  chinese, english     interface language (otherwise the settings file, then the system)\n"
    "  --aircraft HOST:PORT link straight to HOST:PORT (on this machine: localhost or\n"
    "                       127.x.x.x) instead of the aircraft on USB\n"
    "  --help               this text\n";

constexpr const char* kArchiveUsageHead =
    "\n"
    "Every upload is archived first (set 2 as it was, the uploaded files, the report) and\n"
    "recorded in the history; section [ARCHIVE] of Ocuvane.ini holds Folder, Database and\n"
    "Station, which these options override:\n";

struct CommandLine {
    // 0 is not given, 1 is chinese, 2 is english.
    int language = 0;
    std::string aircraft;
    CaliAutoRunOptions autoRun;
    ocuarchive::ArchiveSettings archive;  // the command line's; empty fields: the settings file
    bool help = false;
    bool valid = true;
};

// Stops at the first bad argument with valid set to false. Help only sets a flag and parsing goes
// on, so both can be set; main then lets help win.
CommandLine parseCommandLine(int argc, char** argv) {
    CommandLine line;
    bool languageSeen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if (arg == "--aircraft") {
            // The link library reads the text, so what is refused here is what it would refuse;
            // the override then stands before anything connects.
            if (i + 1 >= argc || !HalvoClientWin::SetAircraftOverride(argv[i + 1])) {
                line.valid = false;
                return line;
            }
            line.aircraft = argv[++i];
        } else if (const int used = ParseCaliAutoRunArgument(argc, argv, i, line.autoRun)) {
            if (used < 0) {
                line.valid = false;
                return line;
            }
            // The parsers return how many arguments they took, 0 for one that is not theirs and a
            // negative number for a bad one. The loop adds the last step itself: at i = 3 with two
            // taken, i becomes 4 here and 5 in the next round.
            i += used - 1;
        } else if (const int taken =
                       ocuarchive::ParseArchiveArgument(argc, argv, i, line.archive)) {
            if (taken < 0) {
                line.valid = false;
                return line;
            }
            i += taken - 1;
        } else if (!languageSeen) {
            // Only the first plain argument names the language, exactly as written.
            languageSeen = true;
            if (arg == "chinese")
                line.language = 1;
            if (arg == "english")
                line.language = 2;
        }
    }
    return line;
}

// SIGTERM and SIGINT close the main window as its close button would, so the link is stopped
// and the settings kept. The handler only writes a byte; a signal that comes before the window
// exists waits in the pair until the window reads it.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where little more than write is allowed; Qt may not be called here.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

void catchCloseSignals() {
    // If the pair cannot be made, the handlers are not installed and the signals keep their
    // default effect.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets system calls that a signal interrupts carry on instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void closeOnSignals(QWidget* window) {
    if (g_signalPipe[0] < 0)
        return;
    // The window owns the notifier, so no signal can reach a window that is gone.
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char byte = 0;
        // The byte has to be taken out, or the notifier would fire again at once.
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        window->close();
    });
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line = parseCommandLine(argc, argv);
    if (line.help || !line.valid) {
        // Help that was asked for goes to stdout with exit code 0; a bad command line gets the
        // same text on stderr and 2.
        std::FILE* out = line.help ? stdout : stderr;
        std::fputs(kUsage, out);
        std::fputs(CaliAutoRunUsage(), out);
        std::fputs(kArchiveUsageHead, out);
        std::fputs(ocuarchive::ArchiveUsage(), out);
        return line.help ? 0 : 2;
    }
    // The command line wins over HALVO_AIRCRAFT, and an empty variable counts as not set.
    if (!line.aircraft.empty()) {
        line.autoRun.aircraft = QString::fromStdString(line.aircraft);
    } else if (const char* env = std::getenv("HALVO_AIRCRAFT"); env != nullptr && *env != '\0') {
        line.autoRun.aircraft = QString::fromLocal8Bit(env);
    } else {
        line.autoRun.aircraft = QStringLiteral("the USB port");
    }
    // Comes before the display test and before QApplication, because a run with --calibrate has to
    // work without a display.
    PrepareCaliAutoRun(line.autoRun);
    if (!platform::displayAvailable(argc, argv)) {
        std::fputs(
            "Ocutool: no display to show the window on (DISPLAY is not set); "
            "--calibrate SENSOR runs without one\n",
            stderr);
        return 1;
    }

    // Installed this early so that a signal during startup is kept and closes the window once it
    // is there.
    catchCloseSignals();
    QApplication app(argc, argv);
    ForgetCaliAutoRunScreen(line.autoRun);
    app.setQuitOnLastWindowClosed(false);  // closing the main window ends the program, nothing else
    // Holds the lock until main returns, so a start during the shutdown is still refused.
    SingleInstance instance;
    if (!instance.Claim()) {
        // A plain second start is a success, as the running window was asked to come forward. With
        // --calibrate nothing was calibrated, so it reports a failure.
        if (line.autoRun.camMask == 0)
            return 0;
        std::fputs("failed: another Ocutool is running\n", line.autoRun.stageOutput);
        return 1;
    }

    const QString programFolder = QCoreApplication::applicationDirPath();
    skin::SetCurrentPath(programFolder);
    skin::SetResourcePath(QStringLiteral("theme"));
    ocuarchive::ArchiveSettings archive;
    ocuarchive::ReadArchiveSection(SettingsPath(programFolder).toStdString(), archive);
    // Applied after the settings file is read, so that the fields given on the command line
    // replace those of the file.
    ocuarchive::ApplyOverrides(line.archive, archive);

    MainWndOptions options;
    options.archive = ocuarchive::Resolved(archive);
    options.programFolder = programFolder;
    options.commandLineLanguage = line.language;
    auto mainWnd = std::make_unique<MainWndFrame>(std::move(options));
    if (!mainWnd->Create(nullptr, QStringLiteral("Ocutool"))) {
        std::fprintf(stderr, "Ocutool: cannot load %s\n",
                     qPrintable(skin::ResourceFile(QStringLiteral("mainwndframe.xml"))));
        return 1;
    }
    mainWnd->SetIcon(skin::ResourceFile(QStringLiteral("images/ocutool.png")));
    mainWnd->CenterWindow();
    mainWnd->ShowWindow(true, true);
    // From here on a second start can raise the window.
    instance.SetWindow(mainWnd.get());
    closeOnSignals(mainWnd.get());
    std::unique_ptr<CCaliAutoRun> autoRun;
    if (line.autoRun.camMask != 0)
        autoRun = std::make_unique<CCaliAutoRun>(*mainWnd, line.autoRun);

    app.exec();
    // Taken before the run object is freed; a session without --calibrate ends with 0.
    const int exitCode = autoRun ? autoRun->ExitCode() : 0;
    // Destroyed here, while QApplication still exists, since widgets may not outlive it. This is
    // also where the settings are written and the link is closed.
    mainWnd.reset();
    autoRun.reset();
    CInternationalTextSupport::ReleaseInstance();
    return exitCode;
}
