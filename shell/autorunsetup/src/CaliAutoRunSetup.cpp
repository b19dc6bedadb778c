/*
 * Turns the command line of an automatic calibration run into options, then readies standard
 * output and the Qt platform for it. Parsing has to come first, because PrepareCaliAutoRun does
 * nothing while camMask is 0. Without a display, preparing writes a screen description and passes
 * its path to Qt through QT_QPA_PLATFORM. The path also stays in the options, so that
 * ForgetCaliAutoRunScreen can delete the file once Qt has read it.
 */
#include "autorunsetup/CaliAutoRunSetup.h"

#include <QDir>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "halvobase.h"
#include "safewrite/safewrite.h"

namespace {

constexpr int kMaxWaitS = 86400;

}  // namespace

// The options change only when 2 is returned. argv[i] itself must exist, as only i + 1 is checked:
// with argc 3 and "--wait-s" at i = 2, the value is missing and the result is -1.
int ParseCaliAutoRunArgument(int argc, char** argv, int i, CaliAutoRunOptions& options) {
    const std::string arg = argv[i];
    if (arg != "--calibrate" && arg != "--screenshots" && arg != "--wait-s")
        return 0;
    if (i + 1 >= argc)
        return -1;
    const QString value = QString::fromLocal8Bit(argv[i + 1]);
    if (arg == "--screenshots") {
        options.screenshotDir = value;
        return 2;
    }
    if (arg == "--wait-s") {
        bool ok = false;
        const int seconds = value.toInt(&ok);
        // toInt clears ok for text such as "60s"; 90000 converts but lies above kMaxWaitS, so both
        // give -1.
        if (!ok || seconds < 1 || seconds > kMaxWaitS)
            return -1;
        options.waitS = seconds;
        return 2;
    }
    // The whole word must match, case included: "Front" runs off the end of the loop to the -1.
    for (int id = 0; id < HalvoBase::kSensorCount; ++id) {
        if (value == QLatin1String(HalvoBase::sensorWord(id))) {
            options.camMask = HalvoBase::sensorBit(id);
            options.sensorWord = value;
            return 2;
        }
    }
    return -1;
}

const char* CaliAutoRunUsage() {
    return "  --calibrate SENSOR   calibrate SENSOR (front, rear, bottom, right, left, top) as a\n"
           "                       click on its button would; prints one line per stage, exits 0\n"
           "                       on a confirmed upload, 1 otherwise (offscreen without a "
           "display);\n"
           "                       a calibration that fails its quality limits is not uploaded\n"
           "  --screenshots DIR    with --calibrate: pictures of the dialog at the start, at\n"
           "                       captures 1, 12, 13 and 24, and at the result\n"
           "  --wait-s N           with --calibrate: give up after N s (default 60) without the\n"
           "                       aircraft, or without its frames once the dialog is open\n";
}

namespace {

// The user's runtime folder when it is theirs alone (mode 700, as the session makes it), where
// such files of runs that were killed before this change are removed; otherwise a fresh
// private folder in the temporary one. Empty when there is neither.
std::string privateFolder(bool& made) {
    made = false;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && *runtime == '/') {
        struct stat st {};
        // lstat does not follow a symbolic link, so a link in the folder's place fails S_ISDIR.
        // Any group or other permission rules the folder out: mode 750 leaves 050 after the mask.
        if (::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) == 0) {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(runtime, ec)) {
                const std::string name = entry.path().filename().string();
                int pid = 0;
                char rest[8] = {};
                // "ocutool-screen-4321.json" gives pid 4321 and rest ".json"; a longer ending is
                // cut at 7 characters, which fit rest with its terminator, and so differs. Signal
                // 0 delivers nothing and only probes the process. ESRCH means that it is gone;
                // with another error, such as EPERM, it exists and its file stays.
                if (std::sscanf(name.c_str(), "ocutool-screen-%d%7s", &pid, rest) == 2 &&
                    std::strcmp(rest, ".json") == 0 && pid > 0 && ::kill(pid, 0) != 0 &&
                    errno == ESRCH)
                    std::filesystem::remove(entry.path(), ec);
            }
            return runtime;
        }
    }
    // mkdtemp replaces the X's in place, so it needs this writable string, which then holds the
    // real name.
    std::string folder = QDir::tempPath().toStdString() + "/ocutool-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
        return {};
    made = true;
    return folder;
}

}  // namespace

void PrepareCaliAutoRun(CaliAutoRunOptions& options) {
    if (options.camMask == 0)
        return;
    // Text still buffered for the old standard output must leave before descriptor 1 is pointed at
    // standard error, or it would come out there.
    std::fflush(stdout);
    // The duplicate keeps the original standard output reachable for the stage lines after dup2
    // has replaced descriptor 1.
    const int stageFd = ::dup(STDOUT_FILENO);
    if (stageFd >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
        if (std::FILE* stages = ::fdopen(stageFd, "w"))
            options.stageOutput = stages;
    }

    const auto unset = [](const char* name) {
        const char* v = std::getenv(name);
        return v == nullptr || *v == '\0';
    };
    // One of the three being set is enough to leave the platform alone; the stage output is
    // already split off by then. A variable set to an empty string counts as unset.
    if (!unset("QT_QPA_PLATFORM") || !unset("DISPLAY") || !unset("WAYLAND_DISPLAY"))
        return;
    // The checks and the board sizing need a real desktop's screen, not the plugin's 800 x 600.
    // The description lives in a folder of this user's only, through a fresh name (nothing
    // planted there is followed), and only until the platform has read it: a run that is
    // killed leaves nothing behind.
    bool made = false;
    const std::string folder = privateFolder(made);
    if (folder.empty())
        return;
    // Recorded only for a folder made by this run, so that the user's runtime folder is never
    // handed to rmdir.
    if (made)
        options.platformFolder = folder;
    // privateFolder reads the process id back out of this name to find leftovers, so the two
    // patterns must change together.
    options.platformConfig = folder + "/ocutool-screen-" + std::to_string(::getpid()) + ".json";
    static constexpr char kScreen[] =
        R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": false,)"
        R"( "screens": [{"name": "offscreen", "x": 0, "y": 0, "width": 1920,)"
        R"( "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})"
        "\n";
    // The size leaves out the literal's terminating zero. On failure QT_QPA_PLATFORM stays as it
    // was, and a folder made above is removed again.
    if (!safewrite::replaceFile(options.platformConfig, kScreen, sizeof kScreen - 1)) {
        ForgetCaliAutoRunScreen(options);
        return;
    }
    const std::string platform = "offscreen:configfile=" + options.platformConfig;
    ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
}

void ForgetCaliAutoRunScreen(CaliAutoRunOptions& options) {
    if (options.platformConfig.empty())
        return;
    // The file goes first because rmdir removes only an empty folder. With both paths cleared, a
    // second call returns at once.
    std::remove(options.platformConfig.c_str());
    options.platformConfig.clear();
    if (!options.platformFolder.empty())
        ::rmdir(options.platformFolder.c_str());
    options.platformFolder.clear();
}
