// Shared helpers of the engine tests: scratch folders, log files, a plausible front record and
// correspondences projected from a known rig.
#pragma once

#include <spdlog/spdlog.h>

#include <opencv2/core.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "halvocalib.h"
#include "sim_render/rig_pose.h"
#include "sim_render/stereo_renderer.h"
#include "test_text.h"

namespace enginetest {

// A fresh, empty folder ./scratch/<name> that becomes the current folder for the object's life,
// so that the log folders of the engines created meanwhile land there.
class ScratchDir {
  public:
    explicit ScratchDir(const std::string& name);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }  // absolute

  private:
    std::string previous_;
    std::string path_;
};

// The path of a logger's file sink, after flushing it; empty without one.
std::string logFileOf(const std::shared_ptr<spdlog::logger>& logger);
// The absolute path of the shared "Vexo" log file, which the test program opens before any test
// changes the current folder.
std::string sharedLogFile();
using ocutest::readText;
std::vector<std::string> readLines(const std::string& path);
// Lines of the text that contain `needle`.
std::vector<std::string> linesWith(const std::string& text, const std::string& needle);
using ocutest::countOf;
std::vector<std::string> filesIn(const std::string& folder);  // names only, sorted
void writeText(const std::string& path, const std::string& text);
void writeRecord(const std::string& path, const CalibParam& param);

// Whether a plain record holds nothing but zero bytes, as a value-initialised one does.
template <typename Record>
bool isAllZero(const Record& record) {
    static_assert(std::is_trivially_copyable_v<Record>);
    static const Record zero{};  // static, so its padding is zero too
    return std::memcmp(&record, &zero, sizeof(Record)) == 0;
}

// The board the engine tests show: markers of 100 px = 5 cm, gaps of 20 px = 1 cm (960 x 600 px).
constexpr int kPixMarkerSide = 100, kPixMarkerGap = 20;
constexpr float kCmMarkerSide = 5, kCmMarkerGap = 1;

// engine.init for sensor `camId` on the test board, with the calibration folder `folder`.
bool initOnTestBoard(HalvoCalibRt& engine, const std::string& folder, const CalibParam& record,
                     bool saveImages = false, int camId = 0);
// HalvoCalibRt::TestOff over `folder` on the test board, without a command line.
int testOffOnTestBoard(const std::string& folder, int msShow, int camId = 0);

// A stereo pair: its stored record and the true relative pose that the images are made with.
struct Rig {
    CalibParam record;
    sim::StereoExtrinsics truth;
};

// A 640 x 400 front pair (fx about 330, barrel distortion), baseline `baselineCm` along x with
// camera 2 on the right and a true rotation of about 0.3 degrees. The record's R and t are the
// nominal design values, not the truth.
Rig frontRig(double baselineCm = 10.0);

// Camera 1's pose that puts the pair's mean pose, as the engine forms it, at `position` (board-
// centred, cm) with its optical axis on `focus`, rolled by `rollDeg`.
sim::CameraPose pairPose(const Rig& rig, const cv::Vec3d& position, const cv::Vec2d& focus,
                         double rollDeg = 0);

// The pair's mean pose as the engine forms it from the cameras' true poses.
sim::PoseView meanViewOf(const Rig& rig, const sim::CameraPose& cam1);

// Camera 1's poses for the 24 target poses of an initialised engine, each on its target.
std::vector<sim::CameraPose> targetViews(const HalvoCalibRt& engine, const Rig& rig);

// Board-centred corners (cm) of all 40 markers of an initialised engine, 4 per marker.
std::vector<cv::Point3f> boardCorners(const HalvoCalibRt& engine);

// Appends to the engine's lists, as processFrame would keep them, the projections of the corners
// of every marker that both cameras see whole, for `count` views of camera 1 from the given
// poses (cycled), plus `noisePx` of Gaussian noise (fixed seed).
void addProjectedViews(HalvoCalibRt& engine, const Rig& rig,
                       const std::vector<sim::CameraPose>& views, int count, double noisePx = 0.0);

// The image pairs the rig sees of an initialised engine's board on a screen whose pixel is
// cmMarkerSide / pixMarkerSide cm, as 8-bit BGR.
class PairCamera {
  public:
    PairCamera(const HalvoCalibRt& engine, const Rig& rig, int samplesPerAxis = 2);
    // Shows another picture of the same size on the screen from now on.
    void showBoard(const cv::Mat& boardImage);
    cv::Mat shoot(const sim::CameraPose& cam1, uint64_t seed = 1, double blurPx = 0.5,
                  double noiseDn = 1.5);
    cv::Mat shoot(const sim::CameraPose& cam1, const sim::SensorModel& sensor);

  private:
    sim::StereoRenderer renderer_;
    double cmPerPixel_;
};

// The engine's board image with every marker but `ids` painted white.
cv::Mat boardShowing(const HalvoCalibRt& engine, const std::vector<int>& ids);

// A side-by-side test picture of `cols` x `rows` per camera (grey ramps), as 8-bit BGR.
cv::Mat testPair(int cols, int rows);

}  // namespace enginetest
