#include "caliautorun/CaliAutoRun.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QPainter>

#include <cstdio>

#include "autorunlines/CaliAutoRunLines.h"
#include "calidialog/CaliMainDlg.h"
#include "caliguide/CaliSensorTable.h"
#include "calitips/CaliTipsControls.h"
#include "calitips/CaliTipsDlg.h"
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

}  // namespace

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
                line(CaliConnectedLine(state.firmware()));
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
    // The figures a line reports are read here, the words are CaliRunEventLine's; what else an
    // event sets off (the stage, the pictures) comes before or after its line as it always has,
    // the pictures of the captures and of the result after it, as CaliRunPictures names them.
    CaliRunLineFacts facts;
    switch (event.kind) {
        case CaliRunEvent::RunStarted:
            m_runStartMs = m_clock.elapsed();
            m_stage = Stage::Running;
            facts.pixPerCm = m_pDialog->Run().Setup().pixPerCm;
            line(CaliRunEventLine(event, facts));
            // The first frames show the marks of stage 1; the picture waits for some of them.
            QTimer::singleShot(kStartPictureMs, this, [this] { startScreenshot(); });
            break;
        case CaliRunEvent::Capture:
            m_nCaptures = event.value;
            line(CaliRunEventLine(event, facts));
            break;
        case CaliRunEvent::StageChanged:
            if (m_stage == Stage::Running)
                startScreenshot();  // still the last picture of stage 1
            line(CaliRunEventLine(event, facts));
            break;
        case CaliRunEvent::Computing: {
            m_computeStartMs = m_clock.elapsed();
            m_stage = Stage::Computing;
            facts.runMs = m_computeStartMs - m_runStartMs;
            const CaliRunFrames frames = m_pDialog->Run().Frames();
            facts.framesReceived = frames.received;
            facts.framesAnalysed = frames.analysed;
            facts.framesSkipped = frames.skipped;
            facts.ageMedianMs = frames.ages.medianMs;
            facts.ageP95Ms = frames.ages.p95Ms;
            line(CaliRunEventLine(event, facts));
            break;
        }
        case CaliRunEvent::Result:
            m_nResult = event.value;
            facts.verifyMs = m_clock.elapsed() - m_computeStartMs;
            line(CaliRunEventLine(event, facts));
            m_stage = Stage::Closing;
            break;
        case CaliRunEvent::Disconnected:
            m_bDisconnected = true;
            line(CaliRunEventLine(event, facts));
            m_stage = Stage::Closing;
            break;
        case CaliRunEvent::Closed:
            if (m_stage != Stage::Closing && m_stage != Stage::Computing) {
                line(CaliRunEventLine(event, facts));
                m_stage = Stage::Closing;
            }
            break;
        case CaliRunEvent::Recapture:
        case CaliRunEvent::LimitIgnored:
        case CaliRunEvent::Judged:
        case CaliRunEvent::Uploaded:
        case CaliRunEvent::Archived:
        case CaliRunEvent::NotRecorded:
            line(CaliRunEventLine(event, facts));
            break;
    }
    for (const QString& name : m_pictures.After(event))
        screenshot(name);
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
