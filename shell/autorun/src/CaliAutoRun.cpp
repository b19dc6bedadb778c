#include "caliautorun/CaliAutoRun.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QPainter>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "calidialog/CaliMainDlg.h"
#include "caliguide/CaliSensorTable.h"
#include "calitips/CaliTipsControls.h"
#include "calitips/CaliTipsDlg.h"
#include "halvobase.h"
#include "safewrite/safewrite.h"
#include "shellcore/MainWndControls.h"
#include "shellcore/MainWndFrame.h"
#include "skin/SkinControls.h"
#include "skin/WindowImplBase.h"
#include "uibase/ShellMessages.h"

namespace {

constexpr int kPollMs = 20;
// How long the verdict or a notice stays up before the operator's OK.
constexpr int kReadingMs = 1000;
// The start of the run as the operator sees it once the first frames are drawn.
constexpr int kStartPictureMs = 400;
constexpr int kMaxWaitS = 86400;

// Captures whose picture goes into the screenshots: the first, the last of the near poses,
// the first far one and the last.
bool screenshotCapture(int n) {
    return n == 1 || n == 12 || n == 13 || n == 24;
}

}  // namespace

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
        if (!ok || seconds < 1 || seconds > kMaxWaitS)
            return -1;
        options.waitS = seconds;
        return 2;
    }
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
        if (::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) == 0) {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(runtime, ec)) {
                const std::string name = entry.path().filename().string();
                int pid = 0;
                char rest[8] = {};
                if (std::sscanf(name.c_str(), "ocutool-screen-%d%7s", &pid, rest) == 2 &&
                    std::strcmp(rest, ".json") == 0 && pid > 0 && ::kill(pid, 0) != 0 &&
                    errno == ESRCH)
                    std::filesystem::remove(entry.path(), ec);
            }
            return runtime;
        }
    }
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
    std::fflush(stdout);
    const int stageFd = ::dup(STDOUT_FILENO);
    if (stageFd >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) >= 0) {
        if (std::FILE* stages = ::fdopen(stageFd, "w"))
            options.stageOutput = stages;
    }

    const auto unset = [](const char* name) {
        const char* v = std::getenv(name);
        return v == nullptr || *v == '\0';
    };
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
    if (made)
        options.platformFolder = folder;
    options.platformConfig = folder + "/ocutool-screen-" + std::to_string(::getpid()) + ".json";
    static constexpr char kScreen[] =
        R"({"synchronousWindowSystemEvents": false, "windowFrameMargins": false,)"
        R"( "screens": [{"name": "offscreen", "x": 0, "y": 0, "width": 1920,)"
        R"( "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})"
        "\n";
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
    std::remove(options.platformConfig.c_str());
    options.platformConfig.clear();
    if (!options.platformFolder.empty())
        ::rmdir(options.platformFolder.c_str());
    options.platformFolder.clear();
}

CCaliAutoRun::CCaliAutoRun(MainWndFrame& mainWnd, CaliAutoRunOptions options)
    : m_main(mainWnd), m_options(std::move(options)), m_out(m_options.stageOutput) {
    m_clock.start();
    if (!m_options.screenshotDir.isEmpty())
        QDir().mkpath(m_options.screenshotDir);
    line(QStringLiteral("calibrating the %1 sensor; waiting for the aircraft")
             .arg(m_options.sensorWord));
    connect(&m_poll, &QTimer::timeout, this, [this] { poll(); });
    m_poll.start(kPollMs);
}

CCaliAutoRun::~CCaliAutoRun() {
    ForgetCaliAutoRunScreen(m_options);
}

void CCaliAutoRun::line(const QString& text) {
    std::fprintf(m_out, "%s\n", text.toLocal8Bit().constData());
    std::fflush(m_out);
}

QString CCaliAutoRun::stageName() const {
    switch (m_stage) {
        case Stage::Connecting:
            return QStringLiteral("connecting to the aircraft");
        case Stage::Checking:
            return QStringLiteral("checking this computer and the aircraft");
        case Stage::Starting:
            return QStringLiteral("starting the run");
        case Stage::Running:
            return QStringLiteral("capture %1/24").arg(m_nCaptures + 1);
        case Stage::Computing:
            return QStringLiteral("computing and uploading");
        case Stage::Closing:
            return QStringLiteral("closing");
    }
    return QString();
}

void CCaliAutoRun::pressOk(QWidget* tips) {
    auto* window = qobject_cast<WindowImplBase*>(tips);
    if (window == nullptr)
        return;
    if (auto* ok = qobject_cast<QAbstractButton*>(
            window->FindControl(QLatin1String(WindowImplBase::kCloseButton))))
        ok->click();
}

void CCaliAutoRun::poll() {
    if (m_bFinished)
        return;
    if (m_clock.elapsed() > m_options.timeoutMs) {
        line(QStringLiteral("failed: timed out while %1").arg(stageName()));
        finish(1);
        return;
    }
    AircraftState& state = m_main.State();
    CCaliTipsDlg* mainTips = m_main.GetTipsDialog();
    const qint64 waitMs = m_options.waitS * qint64{1000};
    switch (m_stage) {
        case Stage::Connecting:
            if (!state.connected && m_clock.elapsed() > waitMs) {
                line(QStringLiteral("failed: no aircraft at %1 after %2 s")
                         .arg(m_options.aircraft)
                         .arg(m_options.waitS));
                finish(1);
                return;
            }
            if (state.connected) {
                const HalvoBase::FirmwareID firmware = state.firmware();
                line(QStringLiteral("connected: firmware 0x%1, battery %2%, sensor fault mask 0x%3")
                         .arg(firmware.firmwareVersion, 8, 16, QLatin1Char('0'))
                         .arg(firmware.batteryPercent)
                         .arg(firmware.sensorFaultMask, 0, 16));
                m_stage = Stage::Checking;
                m_checkStartMs = m_clock.elapsed();
            }
            break;
        case Stage::Checking: {
            const int check = state.checkState;
            if (mainTips != nullptr && mainTips->IsModal() && mainTips->isVisible()) {
                if (mainTips->m_nMode == CCaliTipsDlg::kPageCheck && check != CHECK_SLOW_CPU) {
                    line(QStringLiteral("failed: %1")
                             .arg(skin::GetText(
                                 mainTips->FindControl(QLatin1String(calitips::kTxtCaliResMsg)))));
                    finish(1);
                    return;
                }
                pressOk(mainTips);  // the restart reminder or the slow-computer warning
                return;
            }
            QWidget* pages = m_main.FindControl(QLatin1String(mainwnd::kTabWndSwitch));
            if (!CalibrationAllowed(check) ||
                skin::GetCurSel(pages) != MainWndFrame::kPageSensors) {
                // A benchmark that could not run leaves the checks undecided for ever; one that
                // is still at work is not a wait for something that may never come (the run's
                // own time limit still bounds it).
                if (m_main.IsEnvironmentCheckRunning())
                    m_checkStartMs = m_clock.elapsed();
                if (m_clock.elapsed() - m_checkStartMs > waitMs) {
                    line(QStringLiteral("failed: the checks of this computer and the aircraft did "
                                        "not pass within %1 s")
                             .arg(m_options.waitS));
                    finish(1);
                    return;
                }
                break;
            }
            line(check == CHECK_SLOW_CPU
                     ? QStringLiteral("checks passed (this computer is slow for a calibration)")
                     : QStringLiteral("checks passed"));
            auto* button = qobject_cast<QAbstractButton*>(
                m_main.FindControl(mainwnd::CameraButton(m_options.sensorWord)));
            if (button == nullptr) {
                line(QStringLiteral("failed: the main window has no button for the %1 sensor")
                         .arg(m_options.sensorWord));
                finish(1);
                return;
            }
            button->click();
            m_pDialog = qobject_cast<CCaliMainDlg*>(m_main.GetCaliDialog());
            if (m_pDialog == nullptr) {
                line(QStringLiteral("failed: the calibration dialog did not open"));
                finish(1);
                return;
            }
            m_pDialog->SetRunObserver([this](const CaliRunEvent& e) { onRunEvent(e); });
            m_stage = Stage::Starting;
            break;
        }
        case Stage::Starting:
        case Stage::Running:
            // An aircraft that is still linked but sends no frames would hold the run for ever.
            if (m_pDialog != nullptr && m_pDialog->Run().MsSinceLastFrame() > waitMs) {
                line(QStringLiteral("failed: no frames from the aircraft at %1 for %2 s")
                         .arg(m_options.aircraft)
                         .arg(m_options.waitS));
                finish(1);
                return;
            }
            break;
        case Stage::Closing: {
            // The operator reads the verdict or the notice for a moment, then presses OK.
            CCaliTipsDlg* tips = m_pDialog != nullptr ? m_pDialog->GetTipsDialog() : nullptr;
            if (tips != nullptr && tips->isVisible()) {
                if (m_noticeSinceMs < 0) {
                    m_noticeSinceMs = m_clock.elapsed();
                    if (m_bDisconnected)
                        screenshot(QStringLiteral("disconnected"));
                }
                if (m_clock.elapsed() - m_noticeSinceMs >= kReadingMs)
                    pressOk(tips);
            } else if (m_pDialog == nullptr || !m_pDialog->isVisible()) {
                finish(m_nResult == 0 ? 0 : 1);
            }
            break;
        }
        default:
            break;
    }
}

void CCaliAutoRun::onRunEvent(const CaliRunEvent& event) {
    if (m_bFinished)
        return;
    switch (event.kind) {
        case CaliRunEvent::RunStarted:
            m_runStartMs = m_clock.elapsed();
            m_stage = Stage::Running;
            line(QStringLiteral("run started: board of %1 px markers, %2 px per cm")
                     .arg(event.value)
                     .arg(m_pDialog->Run().Setup().pixPerCm, 0, 'f', 3));
            // The first frames show the marks of stage 1; the picture waits for some of them.
            QTimer::singleShot(kStartPictureMs, this, [this] { startScreenshot(); });
            break;
        case CaliRunEvent::Capture:
            m_nCaptures = event.value;
            line(QStringLiteral("capture %1/24").arg(event.value));
            if (screenshotCapture(event.value)) {
                // After the rest of that frame's news (the 12th capture changes the stage).
                const QString name =
                    QStringLiteral("capture-%1").arg(event.value, 2, 10, QLatin1Char('0'));
                QTimer::singleShot(0, this, [this, name] { screenshot(name); });
            }
            break;
        case CaliRunEvent::Recapture:
            line(QStringLiteral("recapture %1/24: %2").arg(event.value).arg(event.reason));
            break;
        case CaliRunEvent::StageChanged:
            if (m_stage == Stage::Running)
                startScreenshot();  // still the last picture of stage 1
            line(QStringLiteral("guide stage %1").arg(event.value));
            break;
        case CaliRunEvent::Computing: {
            m_computeStartMs = m_clock.elapsed();
            m_stage = Stage::Computing;
            const double seconds = (m_computeStartMs - m_runStartMs) / 1000.0;
            const CaliRunFrames frames = m_pDialog->Run().Frames();
            const int received = frames.received;
            const int analysed = frames.analysed;
            const caliguide::FrameAgeSummary& ages = frames.ages;
            line(QStringLiteral("computing: %1 frames analysed of %2 received in %3 s "
                                "(%4 fps analysed, %5 fps streamed), %6 skipped for a newer one; "
                                "frame age median %7 ms, p95 %8 ms")
                     .arg(analysed)
                     .arg(received)
                     .arg(seconds, 0, 'f', 1)
                     .arg(seconds > 0 ? analysed / seconds : 0.0, 0, 'f', 1)
                     .arg(seconds > 0 ? received / seconds : 0.0, 0, 'f', 1)
                     .arg(frames.skipped)
                     .arg(ages.medianMs, 0, 'f', 0)
                     .arg(ages.p95Ms, 0, 'f', 0));
            break;
        }
        case CaliRunEvent::LimitIgnored:
            line(QStringLiteral("quality limit ignored: %1").arg(event.reason));
            break;
        case CaliRunEvent::Judged:
            line(QStringLiteral("quality %1: %2")
                     .arg(event.value == 0 ? QStringLiteral("passed") : QStringLiteral("failed"),
                          event.reason));
            break;
        case CaliRunEvent::Uploaded:
            line(QStringLiteral("uploaded to calibration set 2 (attempt %1)").arg(event.value));
            break;
        case CaliRunEvent::Archived:
            line(QStringLiteral("archived: %1").arg(event.reason));
            break;
        case CaliRunEvent::NotRecorded:
            line(QStringLiteral("history: not recorded: %1").arg(event.reason));
            break;
        case CaliRunEvent::Result:
            m_nResult = event.value;
            if (event.value == 0) {
                line(QStringLiteral("verified: the aircraft holds the new calibration (%1 s)")
                         .arg((m_clock.elapsed() - m_computeStartMs) / 1000.0, 0, 'f', 1));
            } else {
                line(QStringLiteral("failed: %1").arg(event.reason));
            }
            screenshot(QStringLiteral("result"));
            m_stage = Stage::Closing;
            break;
        case CaliRunEvent::Disconnected:
            m_bDisconnected = true;
            line(QStringLiteral("failed: the aircraft is disconnected"));
            m_stage = Stage::Closing;
            break;
        case CaliRunEvent::Closed:
            if (m_stage != Stage::Closing && m_stage != Stage::Computing) {
                line(QStringLiteral("failed: the dialog was closed"));
                m_stage = Stage::Closing;
            }
            break;
    }
}

void CCaliAutoRun::startScreenshot() {
    if (m_bStartShot)
        return;
    m_bStartShot = true;
    screenshot(QStringLiteral("start"));
}

void CCaliAutoRun::screenshot(const QString& name) {
    if (m_options.screenshotDir.isEmpty() || m_pDialog == nullptr)
        return;
    QImage picture = m_pDialog->grab().toImage();
    // The popup is a window of its own above the dialog.
    CCaliTipsDlg* tips = m_pDialog->GetTipsDialog();
    if (tips != nullptr && tips->isVisible()) {
        QPainter painter(&picture);
        painter.drawImage(tips->frameGeometry().topLeft() - m_pDialog->geometry().topLeft(),
                          tips->grab().toImage());
    }
    const QString path = QDir(m_options.screenshotDir).filePath(name + QStringLiteral(".png"));
    if (picture.save(path))
        line(QStringLiteral("screenshot %1").arg(path));
}

void CCaliAutoRun::finish(int exitCode) {
    if (m_bFinished)
        return;
    m_bFinished = true;
    m_nExitCode = exitCode;
    m_poll.stop();
    QCoreApplication::exit(exitCode);
}
