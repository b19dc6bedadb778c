// The run's worker: computes the calibration, judges it, and converts and uploads the files that
// passed.
#include <algorithm>

#include "HalvoClientWin.h"
#include "calirun/CaliRun.h"
#include "caliupload/CaliArchive.h"
#include "debugtrace/debugtrace.h"
#include "halvoverdict/enginequality.h"

void CaliRun::StartCalcThread() {
    if (m_bWorkerRunning)
        return;
    if (m_hCalcThread.joinable())
        m_hCalcThread.join();  // a worker of this run that has ended
    m_bWorkerRunning = true;
    m_hCalcThread = std::thread([this] { CalcThreadProc(); });
}

ocuquality::Assessment CaliRun::AssessResult() {
    ocuquality::QualityLimits limits;
    ocuquality::loadLimits(ocuquality::settingsPathBesideProgram(), limits);
    // The operator wrote these to be kept: each is said where the run is watched (the engine's
    // log, and the observer's output), before the verdict that did without them.
    for (const ocuquality::IgnoredLimit& entry : limits.ignored) {
        m_phalvoCaRt->log_err("Ignored the quality limit {}", entry.line());
        m_listener.RunEvent({CaliRunEvent::LimitIgnored, 0, QString::fromStdString(entry.line())});
    }
    ocuquality::ReportContext context;
    context.sensor = HalvoBase::sensorWord(m_setup.camId);
    if (HalvoClientWin* client = m_setup.client) {
        HalvoBase::FirmwareID firmware{};
        if (client->GetFirmwareID(&firmware, kCalibTimeoutMs))
            context.aircraftDigest = ocuarchive::AircraftName(firmware.ident);
    }
    // The engine saved each kept pair under its pose's number (a pose captured again replaced
    // its picture); the solved views are those the robust solve kept.
    for (const int pose : m_phalvoCaRt->viewPoses)
        context.imagePaths.push_back(
            fmt::format("{}/halvobase_robotvision_src_{}.png", m_strDataDir, pose + 1));
    addRemovals(*m_phalvoCaRt, context);
    ocuquality::Assessment a = ocuquality::assessCalibration(qualityInputsOf(*m_phalvoCaRt), limits,
                                                             context, m_strDataDir);
    if (!a.problem.empty())
        Trace("Quality report: " + a.problem);
    return a;
}

QString JudgedText(const ocuquality::Assessment& quality) {
    QString judged =
        QString::fromStdString(quality.passed() ? quality.summaryLine() : quality.failureLine());
    if (!quality.htmlPath.empty())
        judged += QStringLiteral("; report %1").arg(QString::fromStdString(quality.htmlPath));
    else if (quality.measured && !quality.problem.empty())
        // The verdict stands without its page, but whoever signs the run off must know.
        judged +=
            QStringLiteral("; no report page: %1").arg(QString::fromStdString(quality.problem));
    return judged;
}

void CaliRun::JoinCalcThread() {
    if (m_hCalcThread.joinable())
        m_hCalcThread.join();
}

void CaliRun::CalcThreadProc() {
    RegisterThread("cali-worker");
    std::string resultPath;
    try {
        resultPath = m_phalvoCaRt->calibrate();
    } catch (const std::exception& e) {
        Trace(std::string("calibrate: ") + e.what());
    }
    Trace("m_phalvoCaRt->calibrate()");
    if (AskAgainForRemovedViews())
        return;
    m_listener.Calculating();
    CaliRunOutcome outcome;
    outcome.frames = Frames();
    auto finish = [this, &outcome](int result, const QString& reason) {
        outcome.result = result;
        outcome.reason = reason;
        m_nReportedResult = result;
        m_listener.Result(outcome);
    };
    if (resultPath.empty()) {
        // The engine stays: the run cannot go on, and the dialog is closed from here.
        finish(1, QStringLiteral("the calibration could not be computed"));
        m_bWorkerRunning = false;
        return;
    }
    Trace("CalibrateRt done");

    // Nothing is converted or uploaded before the verdict: a refused result leaves set 2 as it was.
    outcome.quality = AssessResult();
    const ocuquality::Assessment& quality = outcome.quality;
    m_listener.RunEvent({CaliRunEvent::Judged, quality.passed() ? 0 : 1, JudgedText(quality)});
    if (!quality.passed()) {
        Trace("Quality " + quality.failureLine());
        finish(1, QString::fromStdString(quality.failureLine()));
        m_phalvoCaRt.reset();
        m_bWorkerRunning = false;
        return;
    }

    caliupload::UploadVerdict verdict;
    verdict.verdict = "pass";
    verdict.rmsPx = quality.figures[ocuquality::Figure::ReprojectionRms];
    verdict.epipolarMeanPx = quality.figures[ocuquality::Figure::EpipolarMean];
    verdict.reportJson = quality.jsonPath;
    verdict.reportHtml = quality.htmlPath;
    caliupload::ArchivedUpload upload;
    if (HalvoClientWin* client = m_setup.client) {
        upload = caliupload::ArchivedConvertAndUpload(
            *client, m_setup.camMask, m_setup.archive, resultPath, m_strDataDir, m_nLutWidth,
            m_nLutHeight, verdict, [this](std::string_view line) { Trace(line); },
            [this](int attempt) {
                m_listener.RunEvent({CaliRunEvent::Uploaded, attempt});
            });
    } else {
        upload.reason = "the aircraft is not connected";
    }
    if (!upload.folder.empty()) {
        Trace("archived in " + upload.folder);
        m_listener.RunEvent({CaliRunEvent::Archived, 0, QString::fromStdString(upload.folder)});
    }
    if (!upload.history.empty()) {
        Trace("not recorded in the history: " + upload.history);
        m_listener.RunEvent({CaliRunEvent::NotRecorded, 0, QString::fromStdString(upload.history)});
    }
    const int uploaded = upload.result;
    QString reason = QString::fromStdString(upload.reason);
    if (!upload.putBack.empty())
        reason += QStringLiteral("; ") + QString::fromStdString(upload.putBack);
    finish(uploaded == 0 ? 0 : 1, reason);
    Trace("TryUploadVisionCaliParams done");
    m_phalvoCaRt.reset();
    m_bWorkerRunning = false;
}

bool CaliRun::AskAgainForRemovedViews() {
    // A view the robust solve removed costs the operator that one pose, not all 24: the guidance
    // goes back to it with the marks and hints of the first time, and the next solve has it.
    // Each pose is asked for once; what still fails after that is judged as it is.
    if (!m_phalvoCaRt->askAgainForRemovedViews())
        return false;
    const std::vector<int> again = m_phalvoCaRt->posesAskedAgain();
    for (const ViewRemoval& v : m_phalvoCaRt->robustOutcome.views) {
        if (std::find(again.begin(), again.end(), v.pose) == again.end())
            continue;
        Trace(fmt::format("pose {} asked for again: {}", v.pose + 1, v.words));
        m_listener.RunEvent({CaliRunEvent::Recapture, v.pose + 1, QString::fromStdString(v.words)});
    }
    // The engine goes back to the vision thread: this thread touches it no more.
    m_nLastProgress = -1;
    m_bRecapturing = true;
    m_bWorkerRunning = false;
    m_nCaliState = kStateCollecting;
    return true;
}
