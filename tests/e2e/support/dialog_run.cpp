/*
 * Sets up one end-to-end run of the calibration dialog and measures its outcome. A flight helper
 * supplies the simulator's arguments, connectClient links a client to the simulator, and DialogRun
 * subscribes that client to the vision stream before handing it to the dialog. The dialog reports
 * through an observer into one event list, which waitFor and count read. The remaining functions
 * load the true camera pair and turn a result's deviation from it into degrees and percent.
 */
#include "dialog_run.h"

#include <QDir>

#include <filesystem>

#include "HalvoClientWin.h"
#include "build_paths.h"
#include "sim_render/rig_pose.h"
#include "skin/SkinControls.h"

namespace e2etest {

std::vector<std::string> flight(int approachMs, int holdMs) {
    std::vector<std::string> args = {"--approach-ms", std::to_string(approachMs), "--hold-ms",
                                     std::to_string(holdMs)};
#ifdef OCU_SANITIZED
    // An instrumented ocusim cannot render its default rate.
    args.insert(args.end(), {"--fps", "8"});
#endif
    return args;
}

std::vector<std::string> plainFlight() {
    return flight(400, 1000);
}

std::vector<std::string> quickFlight() {
#ifdef OCU_SANITIZED
    return plainFlight();
#else
    return flight(50, 200);
#endif
}

std::vector<std::string> plainFlightWithTruth(const std::string& truthPath) {
    std::vector<std::string> args = plainFlight();
    args.insert(args.end(), {"--truth", truthPath});
    return args;
}

std::unique_ptr<HalvoClientWin> connectClient(const std::string& hostPort) {
    // The override is set before the client is constructed and linked, so that the link goes to
    // this host and port.
    if (!HalvoClientWin::SetAircraftOverride(hostPort))
        return nullptr;
    auto client = std::make_unique<HalvoClientWin>();
    if (!client->ConvertUSB2NET(5000))
        return nullptr;
    return client;
}

DialogRun::DialogRun(HalvoClientWin* client, int camMask, bool showNow)
    : m_pClient(client), m_nCamMask(camMask) {
    guitest::app();
    skin::SetCurrentPath(QString::fromStdString(buildpaths::SourceDir()));
    skin::SetResourcePath(QStringLiteral("theme"));
    if (m_pClient != nullptr)
        m_pClient->SubscribeRobotVision(10, 1, 2, camMask);
    m_pDialog = std::make_unique<CCaliMainDlg>();
    m_pDialog->m_nLanguage = 2;
    m_pDialog->m_hMainWnd = &mainWnd;
    CaliRunSetup setup;
    setup.client = m_pClient;
    setup.camMask = camMask;
    setup.camId = HalvoBase::camIdOfBit(camMask);
    m_pDialog->SetRunSetup(setup);
    // Installed before Create, so that an event sent during creation is recorded too.
    m_pDialog->SetRunObserver([this](const CaliRunEvent& e) { m_events.append(e); });
    m_pDialog->Create(nullptr, QStringLiteral("CCaliMainDlg"));
    if (showNow)
        show();
}

DialogRun::~DialogRun() {
    // The dialog goes first: its observer appends to m_events, which is declared after m_pDialog
    // and would otherwise be destroyed before it.
    destroy();
    if (m_pClient != nullptr)
        m_pClient->SubscribeRobotVision(-1, 1, 2, 0);
}

void DialogRun::show() {
    m_pDialog->showMaximized();
}

void DialogRun::destroy() {
    m_pDialog.reset();
}

bool DialogRun::waitFor(CaliRunEvent::Kind kind, int timeoutMs) {
    // Events are never cleared, so a kind that has already arrived ends the wait at once, also on
    // a second call.
    return guitest::waitUntil([&] { return count(kind) > 0; }, timeoutMs);
}

int DialogRun::count(CaliRunEvent::Kind kind) const {
    int n = 0;
    for (const CaliRunEvent& e : m_events)
        n += e.kind == kind ? 1 : 0;
    return n;
}

bool readTruth(const std::string& path, const char* sensorWord, PairTruth& truth) {
    try {
        cv::FileStorage fs(path, cv::FileStorage::READ);
        if (!fs.isOpened())
            return false;
        cv::Mat r, t;
        fs[sensorWord]["R"] >> r;
        fs[sensorWord]["t"] >> t;
        // A sensor or matrix absent from the file reads as an empty matrix and is turned away
        // here.
        if (r.rows != 3 || r.cols != 3 || t.total() != 3)
            return false;
        r.convertTo(r, CV_64F);
        t.convertTo(t, CV_64F);
        truth.R = cv::Matx33d(r);
        truth.t = cv::Vec3d(t.reshape(1, 3));
        return true;
    } catch (const cv::Exception&) {
        return false;
    }
}

double rotationErrorDeg(const cv::Matx33d& a, const cv::Matx33d& b) {
    return sim::rotationAngleDeg(a * b.t());
}

double baselineErrorPercent(const cv::Vec3d& t, const cv::Vec3d& truth) {
    // With a true baseline of 10 cm, a difference vector 0.03 cm long gives 0.3. The truth must
    // not be the zero vector.
    return cv::norm(t - truth) / cv::norm(truth) * 100;
}

std::vector<pid_t> aliveThreads(const std::vector<pid_t>& ids) {
    std::vector<pid_t> alive;
    for (pid_t id : ids) {
        std::error_code ignored;
        if (id > 0 && std::filesystem::exists("/proc/self/task/" + std::to_string(id), ignored))
            alive.push_back(id);
    }
    return alive;
}

}  // namespace e2etest
