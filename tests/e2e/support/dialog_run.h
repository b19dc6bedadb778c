// The calibration dialog in the test program, opened as the main window opens it, against an
// aircraft (ocusim) on 127.0.0.1; and the truth of ocusim's pairs.
#pragma once

#include <opencv2/core.hpp>

#include <QList>

#include <memory>
#include <string>
#include <vector>

#include "calidialog/CaliMainDlg.h"
#include "guitest.h"

class HalvoClientWin;

namespace e2etest {

// ocusim's options for a flight with these approach and hold times, at ocusim's own frame rate
// (lower under a sanitizer, which slows ocusim's renderer). The dialog analyses the newest frame
// whenever it is ready for one, so a machine slower than the stream skips frames but never falls
// behind it. The flights below hold each target a second, so that the capture rule's three
// frames on target fit in easily.
std::vector<std::string> flight(int approachMs, int holdMs);
// 400 ms from one target to the next and a second on each: a tour of 34 s that calibrates
// accurately.
std::vector<std::string> plainFlight();
// The same, the truth file written.
std::vector<std::string> plainFlightWithTruth(const std::string& truthPath);
// 50 ms from one target to the next and 200 ms on each (six frames of the stream): "computing"
// in about seven seconds, for tests of what happens from there on; the plain tour under a
// sanitizer, whose slow analysis would miss such short holds.
std::vector<std::string> quickFlight();

// A client linked to `hostPort`; null when it does not connect.
std::unique_ptr<HalvoClientWin> connectClient(const std::string& hostPort);

// Owns one dialog and records what it reports.
class DialogRun {
  public:
    DialogRun(HalvoClientWin* client, int camMask, bool show = true);
    ~DialogRun();

    // The steps of the main window's hand-off after Create.
    void show();
    CCaliMainDlg& dialog() { return *m_pDialog; }
    void destroy();

    bool waitFor(CaliRunEvent::Kind kind, int timeoutMs);
    int count(CaliRunEvent::Kind kind) const;
    const QList<CaliRunEvent>& events() const { return m_events; }

    guitest::MessageRecorder mainWnd;  // stands in for the main window

  private:
    HalvoClientWin* m_pClient;
    int m_nCamMask;
    std::unique_ptr<CCaliMainDlg> m_pDialog;
    QList<CaliRunEvent> m_events;
};

// R (3 x 3, camera 1 to camera 2) and t (cm) of one sensor in ocusim's truth file.
struct PairTruth {
    cv::Matx33d R;
    cv::Vec3d t;
};
bool readTruth(const std::string& path, const char* sensorWord, PairTruth& truth);

// The angle of R_a * R_b^T in degrees; the distance of two baselines in % of the second.
double rotationErrorDeg(const cv::Matx33d& a, const cv::Matx33d& b);
double baselineErrorPercent(const cv::Vec3d& t, const cv::Vec3d& truth);

// The accuracy a calibration from the live stream must reach: the offline pipeline's bounds.
constexpr double kMaxRotationErrorDeg = 0.04;
constexpr double kMaxBaselineErrorPercent = 0.3;

// Those of the threads that still exist in this process.
std::vector<pid_t> aliveThreads(const std::vector<pid_t>& ids);

}  // namespace e2etest
