// The run of the calibration dialog: the fetcher that takes the frames from the client, the
// vision thread that starts the run and analyses the newest frame, and the worker that computes,
// converts and uploads the calibration.
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <filesystem>

#include "CaliArchive.h"
#include "CaliMainDlg.h"
#include "HalvoClientWin.h"
#include "SkinControls.h"
#include "StaticImageWnd.h"
#include "halvocalib/enginequality.h"
#include "uibase/ShellMessages.h"

namespace {

constexpr int kVisionTimeoutMs = 1000;
// How long the vision thread waits for a frame before it looks at its stop request again.
constexpr int kIntakeWaitMs = 20;
// Bounds both requests made of the client outside the frame stream: GetCalib on the vision thread
// at the start of a run, and GetFirmwareID on the worker.
constexpr int kCalibTimeoutMs = 3000;
constexpr int kFactoryCalibSet = 1;

// A time point as whole milliseconds, the fraction cut off. The value means something only as a
// difference from another one of the same clock.
int64_t SteadyMs(caliguide::CFrameIntake::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

// Producer side of the run. The client pointer is loaded again on each pass, so a null one only
// costs a sleep, and a client that is set later is picked up without restarting the thread.
void CCaliMainDlg::FetchThreadProc() {
    RegisterThread("cali-fetch");
    // Starts the clock before the first frame, so a stream that never delivers is measured from
    // here and not from zero.
    m_nLastFrameMs = SteadyMs(caliguide::CFrameIntake::Clock::now());
    while (!m_hFetchThread.StopRequested()) {
        if (HalvoClientWin* client = m_pClientWin.load()) {
            // Every complete frame waiting, oldest first: the intake keeps the newest.
            HalvoBase::RobotVision record{};
            while (client->GetRobotVision(m_nCamMask, &record, 0, kVisionTimeoutMs)) {
                const auto now = caliguide::CFrameIntake::Clock::now();
                m_intake.Put(record, now);
                // Set before the intact check below, so an overwritten frame still counts as a
                // sign that the stream is running.
                m_nLastFrameMs = SteadyMs(now);
                // The client hands out only frames the stream has not overwritten, but the copy
                // above read its buffer once more: a copy of a frame overwritten meanwhile is
                // never analysed.
                if (!client->IsRobotVisionIntact(m_nCamMask)) {
                    m_intake.DiscardWaiting();
                    Trace("frame dropped: overwritten by the stream while it was copied");
                }
                // Each call gets a zeroed record, as the first one did, so no pointer or size of
                // the previous frame is carried over.
                record = HalvoBase::RobotVision{};
            }
        }
        // Frames are polled: the client hands out complete frames as they are assembled.
        m_hFetchThread.Sleep(1);
    }
}

// Consumer side of the run. It repacks the frame taken from the intake as a RobotVision record and
// passes both on. The run's state changes, the start and the analysis happen on this thread, so a
// slow step here delays the next Take but not the fetcher.
void CCaliMainDlg::VisionThreadProc() {
    RegisterThread("cali-vision");
    caliguide::CFrameIntake::Frame frame;
    while (!m_hVisionThread.StopRequested()) {
        if (!m_intake.Take(frame, kIntakeWaitMs))
            continue;
        HalvoBase::RobotVision record{};
        record.timestamp = frame.timestamp;
        // The record only points into the frame's bytes, so it is valid until the frame is filled
        // again. An empty frame becomes a null pointer, which ProcessCaliFrame tests for.
        record.data[0] = frame.encoded.empty() ? nullptr : frame.encoded.data();
        record.size[0] = frame.encoded.size();
        try {
            OnVisionFrame(record, frame);
        } catch (const std::exception& e) {
            // The engine and the codecs report bad input by exceptions; one frame lost.
            Trace(std::string("frame dropped: ") + e.what());
        }
    }
}

// The producer is stopped before the consumer, so the fetcher is asked to end while the vision
// thread can still empty the intake.
void CCaliMainDlg::StopVision() {
    m_hFetchThread.Stop();
    m_hVisionThread.Stop();
}

int64_t CCaliMainDlg::MsSinceLastFrame() const {
    // Read once, so the zero test and the subtraction work on the same value even if the fetcher
    // stores a new one in between.
    const int64_t lastMs = m_nLastFrameMs;
    // The fetcher starts its clock when it first runs; until then nothing has been waited for
    // (without this a run asked in that moment was "60 s without frames" at once).
    if (!m_hFetchThread.IsRunning() || lastMs == 0)
        return 0;
    return SteadyMs(caliguide::CFrameIntake::Clock::now()) - lastMs;
}

// Hands out a copy taken under the lock, because the vision thread replaces the summary at the
// start and at the end of a collection.
caliguide::FrameAgeSummary CCaliMainDlg::GetFrameAges() const {
    std::lock_guard<std::mutex> lock(m_frameAgesMutex);
    return m_frameAgeSummary;
}

// One step of the run per frame: start pending, collecting, all captured, then idle. The frame
// that finds all captured is not analysed; it only triggers the worker.
void CCaliMainDlg::OnVisionFrame(const HalvoBase::RobotVision& record,
                                 const caliguide::CFrameIntake::Frame& frame) {
    switch (m_nCaliState) {
        case kStateStartPending:
            // Before "windowinit" the frame is dropped; afterwards it only starts the run.
            if (m_bWindowInited)
                DoVisionCaliInit();
            break;
        case kStateCollecting:
            // Counts this frame and those it replaced. With arrived = 3, three are received here
            // and ProcessCaliFrame books two of them as skipped.
            m_nFramesReceived += frame.arrived;
            ProcessCaliFrame(record, frame);
            break;
        case kStateAllCaptured:
            Trace("StartCalcCaliRes");
            // The state is left before the worker starts, so the following frames fall into the
            // default case and ask for no second one.
            m_nCaliState = kStateIdle;
            StartCalcThread();
            break;
        default:
            break;
    }
}

// Prepares a run: counters, engine, factory calibration, marker sizes, board picture. The state
// moves to collecting only at the end, so each early return leaves it pending and the next frame
// repeats the whole start.
void CCaliMainDlg::DoVisionCaliInit() {
    if (m_pMarkerboard == nullptr || m_pMarkerboard->AreaSize().isEmpty())
        return;
    Trace("DoVisionCaliInit Start");
    const int camMask = m_nCamMask;
    m_guidance.Reset(camMask);
    m_lastHint.clear();
    // -1 stands for nothing shown yet: ShowPoseProgress then displays the first index without
    // reporting a capture.
    m_nLastProgress = -1;
    m_nFramesReceived = 0;
    m_nFramesAnalysed = 0;
    m_nFramesSkipped = 0;
    m_frameAgesMs.clear();
    {
        std::lock_guard<std::mutex> lock(m_frameAgesMutex);
        m_frameAgeSummary = {};
    }
    PostText("txt_marker_pos", QString());

    m_phalvoCaRt = std::make_unique<HalvoCalibRt>();
    m_phalvoCaRt->cornerRefinement = m_eCornerRefinement;
    Trace("new HalvoCalibRt();");
    std::error_code ignored;
    std::filesystem::create_directories(m_strDataDir, ignored);

    HalvoClientWin* client = m_pClientWin;
    HalvoBase::CalibParam param{};
    HalvoBase::CalibRemap remap{};
    HalvoBase::CaIMUParam imu{};
    if (client == nullptr ||
        !client->GetCalib(kFactoryCalibSet, camMask, &param, &remap, &imu, kCalibTimeoutMs))
        return;
    Trace("m_pClientWin->GetCalib");
    // Kept for the worker, which passes the size on when it converts and uploads the result.
    m_nLutWidth = param.dstCols;
    m_nLutHeight = param.dstRows;

    const QSize area = m_pMarkerboard->AreaSize();
    BoardMarkerSizes(camMask, area.width(), area.height(), m_pixMarkerSide, m_pixMarkerGap);
    Trace(fmt::format("nBgWidth: {}, nBgHeight: {}, m_pixMarkerSide: {}, m_pixMarkerGap: {}",
                      area.width(), area.height(), m_pixMarkerSide, m_pixMarkerGap));

    // The sizes go in twice, in pixels and in centimetres: a marker of 200 px at 40 px per cm is 5
    // cm wide.
    if (!m_phalvoCaRt->init(m_nCamId, m_strDataDir, param, m_pixMarkerSide, m_pixMarkerGap,
                            m_pixMarkerSide / m_fPixPerCm, m_pixMarkerGap / m_fPixPerCm, true))
        return;
    Trace("m_phalvoCaRt->init");
    const cv::Mat board = m_phalvoCaRt->getBoardImage();
    m_boardIma = calirender::boardToImage(board);

    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // The nanosecond time in the name keeps the board pictures of separate runs apart.
    const std::string boardFile =
        fmt::format("{}/arucoboard{}.png", m_strDataDir,
                    std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    try {
        cv::imwrite(boardFile, board);
    } catch (const cv::Exception&) {
        // A board picture that cannot be kept does not stop the run.
    }

    if (!OnShowInitMarkBoard())
        return;
    Trace("OnShowInitMarkBoard(m_phalvoCaRt, m_boardIma);");
    m_intake.Clear();  // the frames of the start are not the run's
    m_nCaliState = kStateCollecting;
    Trace("DoVisionCaliInit End");
    PostRunEvent({CaliRunEvent::RunStarted, m_pixMarkerSide});
}

// Shows the fresh board before the first analysed frame. False means there was no window, no board
// image or no composed picture, and the caller then does not begin collecting.
bool CCaliMainDlg::OnShowInitMarkBoard() {
    if (m_pMarkerboard == nullptr || m_boardIma.isNull())
        return false;
    const QImage area = calirender::ComposeInitBoard(m_boardIma, m_pMarkerboard->AreaSize());
    if (area.isNull())
        return false;
    m_pMarkerboard->SetImage(area);
    return true;
}

// Decodes and analyses one frame, then updates hint, progress, sound and pictures from the
// engine's answer. Frames without data or that do not decode count as received, but neither as
// analysed nor as skipped.
void CCaliMainDlg::ProcessCaliFrame(const HalvoBase::RobotVision& record,
                                    const caliguide::CFrameIntake::Frame& frame) {
    // The frames that arrived before this one were never analysed: this one is newer.
    m_nFramesSkipped += frame.arrived - 1;
    if (record.data[0] == nullptr || record.size[0] == 0)
        return;
    // Wraps the encoded bytes without copying them, so the frame must outlive the decoding.
    const cv::Mat encoded(1, static_cast<int>(record.size[0]), CV_8UC1, record.data[0]);
    const cv::Mat grey = cv::imdecode(encoded, cv::IMREAD_GRAYSCALE);
    if (grey.empty())
        return;
    cv::Mat picture;
    cv::cvtColor(grey, picture, cv::COLOR_GRAY2BGR);

    // Taken after decoding and before the analysis: the age covers the wait in the intake and the
    // decoding, not the engine's own time.
    const std::chrono::duration<double, std::milli> age =
        caliguide::CFrameIntake::Clock::now() - frame.arrival;
    m_frameAgesMs.push_back(age.count());
    FrameResult result{};
    const int index = m_phalvoCaRt->processFrame(picture, result, false, true);
    ++m_nFramesAnalysed;
    UpdateGuideHint(result, index);
    ShowPoseProgress(index);
    if (m_guidance.CaptureBeep(result, index))
        m_sound.Beep();
    if (result.state == EnterNext) {
        // Nothing is drawn for the last capture; the next frame starts the worker.
        EndCollection();
        m_nCaliState = kStateAllCaptured;
        return;
    }
    // Comes before drawing, because DrawBoardFrame reads the orientation and rotate stage from the
    // guidance.
    m_guidance.SwitchToSecondHalf(result, index);
    DrawBoardFrame(result, index);
    ShowStereoViews(grey);
}

// Publishes the frame ages of the finished collection. They are summarised outside the lock, which
// is held only for the assignment, so GetFrameAges waits briefly at most.
void CCaliMainDlg::EndCollection() {
    const caliguide::FrameAgeSummary ages = caliguide::SummariseFrameAges(m_frameAgesMs);
    {
        std::lock_guard<std::mutex> lock(m_frameAgesMutex);
        m_frameAgeSummary = ages;
    }
    Trace(
        fmt::format("frames received {}, analysed {}, skipped {}; frame age median {:.0f} ms, "
                    "p95 {:.0f} ms",
                    m_nFramesReceived.load(), m_nFramesAnalysed.load(), m_nFramesSkipped.load(),
                    ages.medianMs, ages.p95Ms));
}

void CCaliMainDlg::UpdateGuideHint(const FrameResult& result, int index) {
    const QString hint = m_guidance.UpdateGuideHint(result, index, m_phalvoCaRt->poses);
    // Posted only on a change; otherwise every analysed frame would send the same text to the
    // window.
    if (hint != m_lastHint) {
        m_lastHint = hint;
        PostText("lab_cali_warning_msg", hint);
    }
}

void CCaliMainDlg::ShowPoseProgress(int index) {
    if (index == m_nLastProgress)
        return;
    // Must be worked out before the old index is overwritten. From -1 to 0 only the text changes,
    // from 0 to 1 a capture is reported, and a step back to a lower index changes only the text.
    const bool captured = index > m_nLastProgress && m_nLastProgress >= 0;
    m_nLastProgress = index;
    PostText("txt_marker_pos", caliguide::PoseProgressText(index));
    if (captured)
        PostRunEvent({CaliRunEvent::Capture, index});
}

// Composes the board with the marks for the current pose and places it within the window's area.
// When nothing can be composed, the previous picture stays.
void CCaliMainDlg::DrawBoardFrame(const FrameResult& result, int index) {
    if (m_pMarkerboard == nullptr)
        return;
    const calirender::BoardGeometry geometry{
        m_phalvoCaRt->pixBoardWidth, m_phalvoCaRt->pixBoardHeight, m_fPixPerCm, m_pixMarkerSide};
    const calirender::MarkView view{m_guidance.orientationOk(), m_guidance.rotateStage()};
    const QImage composed =
        m_marks.ComposeBoardFrame(m_boardIma, geometry, m_phalvoCaRt->poses, result, index, view);
    if (composed.isNull())
        return;
    m_pMarkerboard->SetImage(composed,
                             calirender::BoardOffset(composed.size(), m_pMarkerboard->AreaSize()));
}

void CCaliMainDlg::ShowStereoViews(const cv::Mat& grey) {
    // Camera 1 in the first half of every row, camera 2 in the second.
    const int half = grey.cols / 2;
    if (half <= 0 || grey.rows <= 0)
        return;
    CStaticImageWnd* windows[2] = {m_pLeftCamera, m_pRightCamera};
    for (int i = 0; i < 2; ++i) {
        if (windows[i] == nullptr)
            continue;
        // Copied row by row, because QImage pads its scan lines to four bytes and their stride can
        // differ from that of the matrix.
        QImage view(half, grey.rows, QImage::Format_Grayscale8);
        for (int r = 0; r < grey.rows; ++r)
            std::memcpy(view.scanLine(r), grey.ptr(r) + i * half, static_cast<size_t>(half));
        windows[i]->SetImage(view);
    }
}

void CCaliMainDlg::StartCalcThread() {
    if (m_bWorkerRunning)
        return;
    // Assigning to a std::thread that is still joinable ends the program, so the finished worker
    // is joined first.
    if (m_hCalcThread.joinable())
        m_hCalcThread.join();  // a worker of this dialog that has ended
    // Set before the thread exists, so a further call returns at the test above until the worker
    // clears the flag.
    m_bWorkerRunning = true;
    m_hCalcThread = std::thread([this] { CalcThreadProc(); });
}

// Judges the computed calibration on the worker, after calibrate and while the engine still holds
// its image points. Refused limits and report problems are traced and do not stop the assessment.
ocuquality::Assessment CCaliMainDlg::AssessResult() {
    ocuquality::QualityLimits limits;
    std::vector<std::string> refused;
    ocuquality::loadLimits(ocuquality::settingsPathBesideProgram(), limits, refused);
    for (const std::string& entry : refused)
        Trace("Ignored the quality limit " + entry);
    ocuquality::ReportContext context;
    context.sensor = HalvoBase::sensorWord(m_nCamId);
    // The aircraft's name is optional here: without a client or an answer the assessment goes on
    // without it.
    if (HalvoClientWin* client = m_pClientWin.load()) {
        HalvoBase::FirmwareID firmware{};
        if (client->GetFirmwareID(&firmware, kCalibTimeoutMs))
            context.aircraftDigest = ocuarchive::AircraftName(firmware.ident);
    }
    // The engine saved the kept pairs under their capture numbers.
    for (size_t i = 1; i <= m_phalvoCaRt->imagePoints1.size(); ++i)
        context.imagePaths.push_back(
            fmt::format("{}/halvobase_robotvision_src_{}.png", m_strDataDir, i));
    ocuquality::Assessment a = ocuquality::assessCalibration(qualityInputsOf(*m_phalvoCaRt), limits,
                                                             context, m_strDataDir);
    if (!a.problem.empty())
        Trace("Quality report: " + a.problem);
    return a;
}

// Blocks until the worker has ended; returns at once when there is none to join.
void CCaliMainDlg::JoinCalcThread() {
    if (m_hCalcThread.joinable())
        m_hCalcThread.join();
}

// Runs one calibration from computing to upload. Each way out calls finish once and clears
// m_bWorkerRunning as its last step, since StartCalcThread accepts a new worker from then on.
void CCaliMainDlg::CalcThreadProc() {
    RegisterThread("cali-worker");
    {
        std::lock_guard<std::mutex> lock(m_outcomeMutex);
        m_quality = {};
    }
    PostMessageToSelf(WM_CALI_CALCULATING, 0, 0);
    std::string resultPath;
    try {
        // An exception leaves the path empty, so it ends in the same failure branch as an engine
        // that returns no result.
        resultPath = m_phalvoCaRt->calibrate();
    } catch (const std::exception& e) {
        Trace(std::string("calibrate: ") + e.what());
    }
    Trace("m_phalvoCaRt->calibrate()");
    // The reason and outcome are stored before the message is posted, so whoever handles the
    // message finds them in place. Outcome 0 is success, 1 failure.
    auto finish = [this](int outcome, const QString& reason) {
        {
            std::lock_guard<std::mutex> lock(m_outcomeMutex);
            m_strOutcomeReason = reason;
        }
        m_nWorkerOutcome = outcome;
        PostMessageToSelf(WM_CALI_RESULT, outcome, 0);
    };
    if (resultPath.empty()) {
        // The engine stays: the run cannot go on, and the dialog is closed from here.
        finish(1, QStringLiteral("the calibration could not be computed"));
        m_bWorkerRunning = false;
        return;
    }
    Trace("CalibrateRt done");

    // Nothing is converted or uploaded before the verdict: a refused result leaves set 2 as it was.
    const ocuquality::Assessment quality = AssessResult();
    {
        std::lock_guard<std::mutex> lock(m_outcomeMutex);
        m_quality = quality;
    }
    QString judged =
        QString::fromStdString(quality.passed() ? quality.summaryLine() : quality.failureLine());
    if (!quality.htmlPath.empty())
        judged += QStringLiteral("; report %1").arg(QString::fromStdString(quality.htmlPath));
    // Posted ahead of the result message, with 0 for passed and 1 for refused, and with the
    // report's path when one was written.
    PostRunEvent({CaliRunEvent::Judged, quality.passed() ? 0 : 1, judged});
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
    if (HalvoClientWin* client = m_pClientWin.load()) {
        upload = caliupload::ArchivedConvertAndUpload(
            *client, m_nCamMask, resultPath, m_strDataDir, m_nLutWidth, m_nLutHeight, verdict,
            [this](std::string_view line) { Trace(line); },
            [this](int attempt) {
                PostRunEvent({CaliRunEvent::Uploaded, attempt});
            });
    } else {
        upload.reason = "the aircraft is not connected";
    }
    if (!upload.folder.empty()) {
        Trace("archived in " + upload.folder);
        PostRunEvent({CaliRunEvent::Archived, 0, QString::fromStdString(upload.folder)});
    }
    if (!upload.history.empty()) {
        Trace("not recorded in the history: " + upload.history);
        PostRunEvent({CaliRunEvent::NotRecorded, 0, QString::fromStdString(upload.history)});
    }
    const int uploaded = upload.result;
    QString reason = QString::fromStdString(upload.reason);
    // What putBack says is appended to the reason, so both reach the user in one text separated by
    // a semicolon.
    if (!upload.putBack.empty())
        reason += QStringLiteral("; ") + QString::fromStdString(upload.putBack);
    // Any non-zero upload result is reported as the single failure outcome 1; the reason carries
    // the detail.
    finish(uploaded == 0 ? 0 : 1, reason);
    Trace("TryUploadVisionCaliParams done");
    m_phalvoCaRt.reset();
    m_bWorkerRunning = false;
}
