// The run's frames: the fetcher that takes them from the client, and the vision thread that
// starts the run and analyses the newest frame.
#include "calirun/CaliRun.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <filesystem>

#include "HalvoClientWin.h"
#include "caliguide/CaliSensorTable.h"
#include "caliguide/ThreadName.h"
#include "debugtrace/debugtrace.h"

namespace {

constexpr int kVisionTimeoutMs = 1000;
// How long the vision thread waits for a frame before it looks at its stop request again.
constexpr int kIntakeWaitMs = 20;
constexpr int kFactoryCalibSet = 1;

int64_t SteadyMs(caliguide::CFrameIntake::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

CaliRun::CaliRun(CaliRunListener& listener)
    : m_listener(listener),
      m_guidance([this](int id) { return m_listener.RunText(id); },
                 [this](int stage) { m_listener.SetGuideStage(stage); }) {}

CaliRun::~CaliRun() {
    Stop();
}

void CaliRun::Trace(std::string_view line) const {
    debugTrace(line);
}

void CaliRun::RegisterThread(const char* name) {
    const pid_t id = caliguide::NameThisThread(name);
    std::lock_guard<std::mutex> lock(m_threadIdsMutex);
    m_threadIds.push_back(id);
}

std::vector<pid_t> CaliRun::GetThreadIds() const {
    std::lock_guard<std::mutex> lock(m_threadIdsMutex);
    std::vector<pid_t> ids = m_threadIds;
    ids.push_back(m_sound.threadId());
    return ids;
}

void CaliRun::BoardMarkerSizes(int camMask, int areaWidth, int areaHeight, int& side, int& gap) {
    // The board of 8 x 5 markers, each cell 6 gaps wide, covers 48 x 30 gaps: the largest such
    // board in the area.
    gap = caliguide::caliSensorInfo(camMask) != nullptr ? std::min(areaWidth / 48, areaHeight / 30)
                                                        : 0;
    side = 5 * gap;
}

void CaliRun::Start(const CaliRunSetup& setup) {
    m_setup = setup;
    m_nCaliState = kStateStartPending;
    m_hFetchThread.Start([this] { FetchThreadProc(); });
    m_hVisionThread.Start([this] { VisionThreadProc(); });
}

void CaliRun::RequestStop() {
    m_hFetchThread.RequestStop();
    m_hVisionThread.RequestStop();
    m_nCaliState = kStateIdle;
}

void CaliRun::StopVision() {
    m_hFetchThread.Stop();
    m_hVisionThread.Stop();
}

void CaliRun::Stop() {
    StopVision();
    // The worker uses the engine, the client and the listener: it ends before they go.
    JoinCalcThread();
}

void CaliRun::FetchThreadProc() {
    RegisterThread("cali-fetch");
    m_nLastFrameMs = SteadyMs(caliguide::CFrameIntake::Clock::now());
    while (!m_hFetchThread.StopRequested()) {
        if (HalvoClientWin* client = m_setup.client) {
            // Every complete frame waiting, oldest first: the intake keeps the newest.
            HalvoBase::RobotVision record{};
            while (client->GetRobotVision(m_setup.camMask, &record, 0, kVisionTimeoutMs)) {
                const auto now = caliguide::CFrameIntake::Clock::now();
                m_intake.Put(record, now);
                m_nLastFrameMs = SteadyMs(now);
                // The client hands out only frames the stream has not overwritten, but the copy
                // above read its buffer once more: a copy of a frame overwritten meanwhile is
                // never analysed.
                if (!client->IsRobotVisionIntact(m_setup.camMask)) {
                    m_intake.DiscardWaiting();
                    Trace("frame dropped: overwritten by the stream while it was copied");
                }
                record = HalvoBase::RobotVision{};
            }
        }
        // Frames are polled: the client hands out complete frames as they are assembled.
        m_hFetchThread.Sleep(1);
    }
}

void CaliRun::VisionThreadProc() {
    RegisterThread("cali-vision");
    caliguide::CFrameIntake::Frame frame;
    while (!m_hVisionThread.StopRequested()) {
        if (!m_intake.Take(frame, kIntakeWaitMs))
            continue;
        HalvoBase::RobotVision record{};
        record.timestamp = frame.timestamp;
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

int64_t CaliRun::MsSinceLastFrame() const {
    const int64_t lastMs = m_nLastFrameMs;
    // The fetcher starts its clock when it first runs; until then nothing has been waited for
    // (without this a run asked in that moment was "60 s without frames" at once).
    if (!m_hFetchThread.IsRunning() || lastMs == 0)
        return 0;
    return SteadyMs(caliguide::CFrameIntake::Clock::now()) - lastMs;
}

CaliRunFrames CaliRun::Frames() const {
    CaliRunFrames frames;
    frames.received = m_nFramesReceived;
    frames.analysed = m_nFramesAnalysed;
    frames.skipped = m_nFramesSkipped;
    std::lock_guard<std::mutex> lock(m_frameAgesMutex);
    frames.ages = m_frameAgeSummary;
    return frames;
}

void CaliRun::OnVisionFrame(const HalvoBase::RobotVision& record,
                            const caliguide::CFrameIntake::Frame& frame) {
    switch (m_nCaliState) {
        case kStateStartPending:
            // Before "windowinit" the frame is dropped; afterwards it only starts the run.
            if (m_bWindowInited)
                DoVisionCaliInit();
            break;
        case kStateCollecting:
            m_nFramesReceived += frame.arrived;
            ProcessCaliFrame(record, frame);
            break;
        case kStateAllCaptured:
            Trace("StartCalcCaliRes");
            m_nCaliState = kStateIdle;
            StartCalcThread();
            break;
        default:
            break;
    }
}

void CaliRun::DoVisionCaliInit() {
    if (m_listener.BoardArea().isEmpty())
        return;
    Trace("DoVisionCaliInit Start");
    const int camMask = m_setup.camMask;
    m_guidance.Reset(camMask);
    m_lastHint.clear();
    m_nLastProgress = -1;
    m_bRecapturing = false;
    m_nFramesReceived = 0;
    m_nFramesAnalysed = 0;
    m_nFramesSkipped = 0;
    m_frameAgesMs.clear();
    {
        std::lock_guard<std::mutex> lock(m_frameAgesMutex);
        m_frameAgeSummary = {};
    }
    m_listener.ShowProgress(QString());

    m_phalvoCaRt = std::make_unique<HalvoCalibRt>();
    m_phalvoCaRt->cornerRefinement = m_setup.cornerRefinement;
    Trace("new HalvoCalibRt();");
    std::error_code ignored;
    std::filesystem::create_directories(m_strDataDir, ignored);

    HalvoClientWin* client = m_setup.client;
    HalvoBase::CalibParam param{};
    HalvoBase::CalibRemap remap{};
    HalvoBase::CaIMUParam imu{};
    if (client == nullptr ||
        !client->GetCalib(kFactoryCalibSet, camMask, &param, &remap, &imu, kCalibTimeoutMs))
        return;
    Trace("m_pClientWin->GetCalib");
    m_nLutWidth = param.dstCols;
    m_nLutHeight = param.dstRows;

    const QSize area = m_listener.BoardArea();
    BoardMarkerSizes(camMask, area.width(), area.height(), m_pixMarkerSide, m_pixMarkerGap);
    Trace(fmt::format("nBgWidth: {}, nBgHeight: {}, m_pixMarkerSide: {}, m_pixMarkerGap: {}",
                      area.width(), area.height(), m_pixMarkerSide, m_pixMarkerGap));

    const float pixPerCm = m_setup.pixPerCm;
    if (!m_phalvoCaRt->init(m_setup.camId, m_strDataDir, param, m_pixMarkerSide, m_pixMarkerGap,
                            m_pixMarkerSide / pixPerCm, m_pixMarkerGap / pixPerCm, true))
        return;
    Trace("m_phalvoCaRt->init");
    const cv::Mat board = m_phalvoCaRt->getBoardImage();

    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::string boardFile =
        fmt::format("{}/arucoboard{}.png", m_strDataDir,
                    std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    try {
        cv::imwrite(boardFile, board);
    } catch (const cv::Exception&) {
        // A board picture that cannot be kept does not stop the run.
    }

    if (!m_listener.OnShowInitMarkBoard(board))
        return;
    Trace("OnShowInitMarkBoard(m_phalvoCaRt, m_boardIma);");
    m_intake.Clear();  // the frames of the start are not the run's
    m_nCaliState = kStateCollecting;
    Trace("DoVisionCaliInit End");
    m_listener.RunEvent({CaliRunEvent::RunStarted, m_pixMarkerSide});
}

void CaliRun::ProcessCaliFrame(const HalvoBase::RobotVision& record,
                               const caliguide::CFrameIntake::Frame& frame) {
    // The frames that arrived before this one were never analysed: this one is newer.
    m_nFramesSkipped += frame.arrived - 1;
    if (record.data[0] == nullptr || record.size[0] == 0)
        return;
    const cv::Mat encoded(1, static_cast<int>(record.size[0]), CV_8UC1, record.data[0]);
    const cv::Mat grey = cv::imdecode(encoded, cv::IMREAD_GRAYSCALE);
    if (grey.empty())
        return;
    cv::Mat picture;
    cv::cvtColor(grey, picture, cv::COLOR_GRAY2BGR);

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
    m_guidance.SwitchToSecondHalf(result, index);
    m_listener.DrawBoardFrame({result, index, m_phalvoCaRt->poses, m_phalvoCaRt->pixBoardWidth,
                               m_phalvoCaRt->pixBoardHeight, m_setup.pixPerCm, m_pixMarkerSide,
                               m_guidance.orientationOk(), m_guidance.rotateStage()});
    m_listener.ShowStereoViews(grey);
}

void CaliRun::EndCollection() {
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

void CaliRun::UpdateGuideHint(const FrameResult& result, int index) {
    const QString hint = m_guidance.UpdateGuideHint(result, index, m_phalvoCaRt->poses);
    if (hint != m_lastHint) {
        m_lastHint = hint;
        m_listener.ShowHint(hint);
    }
}

void CaliRun::ShowPoseProgress(int index) {
    if (index == m_nLastProgress)
        return;
    const bool captured = !m_bRecapturing && index > m_nLastProgress && m_nLastProgress >= 0;
    m_nLastProgress = index;
    m_listener.ShowProgress(caliguide::PoseProgressText(index));
    if (captured)
        m_listener.RunEvent({CaliRunEvent::Capture, index});
}
