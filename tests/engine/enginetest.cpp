/*
 * Gives the engine tests a working folder, access to logs and text files, and synthetic
 * calibration input. frontRig() makes a stored record and a slightly different truth;
 * targetViews() turns the engine's target poses into poses of camera 1. From these,
 * addProjectedViews() fills the engine's correspondence lists directly, while PairCamera renders
 * images. The engine must be initialised before its poses, marker sizes or board picture are used
 * here.
 */
#include "enginetest.h"

#include <spdlog/sinks/basic_file_sink.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "calibsteps.h"
#include "halvooffline/testoff.h"
#include "vexolog/vexolog.h"

namespace fs = std::filesystem;

namespace enginetest {

// The old folder is noted and the new path made absolute before the current folder changes, as
// both would otherwise depend on where the process stands. Whatever an earlier run left under the
// same name is removed first.
ScratchDir::ScratchDir(const std::string& name) {
    previous_ = fs::current_path().string();
    const fs::path dir = fs::absolute(fs::path("scratch") / name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    path_ = dir.string();
    fs::current_path(dir);
}

// The error code keeps a failed change of folder from throwing out of the destructor. The scratch
// folder itself stays on disk.
ScratchDir::~ScratchDir() {
    std::error_code ec;
    fs::current_path(previous_, ec);
}

// Takes the first sink that is a multi-threaded basic file sink; other kinds of file sink do not
// match the cast. Flushing first lets a caller read the lines logged so far.
std::string logFileOf(const std::shared_ptr<spdlog::logger>& logger) {
    logger->flush();
    for (const auto& sink : logger->sinks()) {
        if (const auto file = std::dynamic_pointer_cast<spdlog::sinks::basic_file_sink_mt>(sink))
            return file->filename();
    }
    return {};
}

namespace {
// Resolved during static initialisation, while the current folder is still the one the program
// started in. A relative file name resolved later could end up under a ScratchDir.
const std::string kSharedLogFile = fs::absolute(logFileOf(vexo::sharedLog().logger)).string();
}  // namespace

std::string sharedLogFile() {
    vexo::sharedLog().logger->flush();
    return kSharedLogFile;
}

std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> linesWith(const std::string& text, const std::string& needle) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(needle) != std::string::npos)
            found.push_back(line);
    }
    return found;
}

// With the error code, a folder that cannot be opened gives an empty list instead of an exception.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Stores the struct's memory as it is, so the file's layout is that of CalibParam in this build.
// The temporary stream closes at the end of the statement, before a caller opens the file.
void writeRecord(const std::string& path, const CalibParam& param) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(&param), sizeof(param));
}

bool initOnTestBoard(HalvoCalibRt& engine, const std::string& folder, const CalibParam& record,
                     bool saveImages, int camId) {
    return engine.init(camId, folder, record, kPixMarkerSide, kPixMarkerGap, kCmMarkerSide,
                       kCmMarkerGap, saveImages);
}

int testOffOnTestBoard(const std::string& folder, int msShow, int camId) {
    return halvooffline::TestOff(camId, folder, kPixMarkerSide, kPixMarkerGap, kCmMarkerSide,
                                 kCmMarkerGap, msShow, 0, nullptr);
}

Rig frontRig(double baselineCm) {
    Rig rig;
    CalibParam& p = rig.record;
    // Fields not set below stay zero in the record and in the file written from it.
    std::memset(&p, 0, sizeof(p));
    p.srcRows = p.dstRows = 400;
    p.srcCols = p.dstCols = 640;
    const double m1[4] = {331.2, 330.4, 318.7, 201.9};
    const double m2[4] = {329.6, 329.1, 322.4, 198.3};
    const double d1[5] = {-0.262, 0.071, 0.0004, -0.0003, -0.0081};
    const double d2[5] = {-0.258, 0.068, -0.0002, 0.0005, -0.0074};
    std::memcpy(p.M1, m1, sizeof(m1));
    std::memcpy(p.M2, m2, sizeof(m2));
    std::memcpy(p.D1, d1, sizeof(d1));
    std::memcpy(p.D2, d2, sizeof(d2));
    p.R[0] = p.R[4] = p.R[8] = 1;
    // Camera 2 sits at +baseline along camera 1's x axis, so the translation from camera 1 to
    // camera 2 coordinates is negative.
    p.t[0] = -baselineCm;
    cv::Rodrigues(cv::Vec3d(0.0021, -0.0043, 0.0016), rig.truth.R_cam2_cam1);  // about 0.3 deg
    // The truth departs from the record by small y and z offsets as well as the rotation, so
    // handing back the nominal pose does not pass for a calibration.
    rig.truth.t_cam2_cam1_cm = cv::Vec3d(-baselineCm, 0.031, -0.052);
    return rig;
}

// Works backwards: the wanted mean pose is built first, then camera 1 is placed so that the pair
// has that mean under the true extrinsics. meanViewOf() goes the other way.
sim::CameraPose pairPose(const Rig& rig, const cv::Vec3d& position, const cv::Vec2d& focus,
                         double rollDeg) {
    return sim::cam1ForMeanPose(sim::poseLookingAt(position, focus, rollDeg).value(), rig.truth);
}

sim::PoseView meanViewOf(const Rig& rig, const sim::CameraPose& cam1) {
    return sim::viewOfPose(sim::engineMeanPose(cam1, sim::cam2PoseOf(cam1, rig.truth))).value();
}

std::vector<sim::CameraPose> targetViews(const HalvoCalibRt& engine, const Rig& rig) {
    std::vector<sim::CameraPose> views;
    // With x to the right and y down the board, z points into it, so a camera in front has a
    // negative z.
    for (const TargetPose& p : engine.poses)
        views.push_back(pairPose(rig, {p.camX, p.camY, -p.camZ}, {p.fcsX, p.fcsY}));
    return views;
}

// Marker 10 of a board 8 wide is row 1, column 2; at a pitch of 6 cm its top-left corner lies 12
// cm right and 6 cm down from the first marker's. addProjectedViews() relies on the four corners
// of a marker standing together.
std::vector<cv::Point3f> boardCorners(const HalvoCalibRt& engine) {
    // Marker id 8 r + c in row r (from the top) and column c; corners clockwise from top-left.
    const float side = engine.cmMarkerSide, pitch = engine.cmMarkerSide + engine.cmMarkerGap;
    std::vector<cv::Point3f> corners;
    for (int r = 0; r < engine.markersY; ++r) {
        for (int c = 0; c < engine.markersX; ++c) {
            const cv::Point3f topLeft(c * pitch - engine.cmCenterX, r * pitch - engine.cmCenterY,
                                      0);
            for (const cv::Point3f step :
                 {cv::Point3f(0, 0, 0), {side, 0, 0}, {side, side, 0}, {0, side, 0}})
                corners.push_back(topLeft + step);
        }
    }
    return corners;
}

void addProjectedViews(HalvoCalibRt& engine, const Rig& rig,
                       const std::vector<sim::CameraPose>& views, int count, double noisePx) {
    const std::vector<cv::Point3f> corners = boardCorners(engine);
    const StereoIntrinsics cams = intrinsicsOf(rig.record);
    // Keeps 2 px clear of the border: for 640 x 400, x from 2 to below 638 and y from 2 to below
    // 398.
    const cv::Rect2f inside(2, 2, rig.record.srcCols - 4.f, rig.record.srcRows - 4.f);
    // Seeded anew in each call, so two calls with the same arguments append the same points.
    cv::RNG rng(20240611);
    const auto noisy = [&](const cv::Point2f& p) {
        return p + cv::Point2f(static_cast<float>(rng.gaussian(noisePx)),
                               static_cast<float>(rng.gaussian(noisePx)));
    };
    for (int i = 0; i < count; ++i) {
        // A count above the number of views starts over from the first; the views must not be
        // empty when count is positive.
        const sim::CameraPose& cam1 = views[i % views.size()];
        const sim::BoardToCamera b1 = sim::boardToCamera(cam1);
        const sim::BoardToCamera b2 = sim::boardToCamera(sim::cam2PoseOf(cam1, rig.truth));
        std::vector<cv::Point2f> all1, all2, p1, p2;
        cv::projectPoints(corners, b1.rvec_cam_board, b1.t_cam_board_cm, cams.K1, cams.D1, all1);
        cv::projectPoints(corners, b2.rvec_cam_board, b2.t_cam_board_cm, cams.K2, cams.D2, all2);
        std::vector<cv::Point3f> objects;
        for (size_t m = 0; m < corners.size(); m += 4) {  // markers seen whole by both cameras
            bool seen = true;
            for (size_t k = m; k < m + 4; ++k)
                seen = seen && inside.contains(all1[k]) && inside.contains(all2[k]);
            // Visibility is judged on the exact projections, before noise, and a marker is dropped
            // from both cameras together so that the lists stay matched.
            if (!seen)
                continue;
            for (size_t k = m; k < m + 4; ++k) {
                objects.push_back(corners[k]);
                p1.push_back(noisy(all1[k]));
                p2.push_back(noisy(all2[k]));
            }
        }
        // The three lists and curIdx grow together, one entry per view, even if no marker was seen
        // whole.
        engine.imagePoints1.push_back(p1);
        engine.imagePoints2.push_back(p2);
        engine.objectPoints.push_back(objects);
        ++engine.curIdx;
    }
}

PairCamera::PairCamera(const HalvoCalibRt& engine, const Rig& rig, int samplesPerAxis)
    : cmPerPixel_(engine.cmMarkerSide / engine.pixMarkerSide) {
    renderer_.setBoard(engine.boardImage, cmPerPixel_);
    renderer_.setRig(rig.record, rig.truth);
    renderer_.setQuality({samplesPerAxis, true});
}

void PairCamera::showBoard(const cv::Mat& boardImage) {
    renderer_.setBoard(boardImage, cmPerPixel_);
}

cv::Mat PairCamera::shoot(const sim::CameraPose& cam1, uint64_t seed, double blurPx,
                          double noiseDn) {
    sim::SensorModel sensor;
    sensor.defocusSigma_px = blurPx;
    sensor.noiseSigma_dn = noiseDn;
    sensor.noiseSeed = seed;
    return shoot(cam1, sensor);
}

cv::Mat PairCamera::shoot(const sim::CameraPose& cam1, const sim::SensorModel& sensor) {
    cv::Mat grey, pair;
    renderer_.render(cam1, sensor, grey);
    cv::cvtColor(grey, pair, cv::COLOR_GRAY2BGR);
    return pair;
}

cv::Mat boardShowing(const HalvoCalibRt& engine, const std::vector<int>& ids) {
    // A cloned picture, because copying a cv::Mat shares its pixels and the painting would reach
    // the engine's board.
    cv::Mat board = engine.boardImage.clone();
    const int margin = engine.pixMarkerGap / 2, cell = engine.pixMarkerSide + 2 * margin;
    for (int id = 0; id < engine.markersX * engine.markersY; ++id) {
        if (std::find(ids.begin(), ids.end(), id) != ids.end())
            continue;
        // With 100 px markers and 20 px gaps a cell is 120 px and the margin 10 px, so marker 10
        // (row 1, column 2) starts at x 250, y 130.
        const int r = id / engine.markersX, c = id % engine.markersX;
        board(cv::Rect(c * cell + margin, r * cell + margin, engine.pixMarkerSide,
                       engine.pixMarkerSide))
            .setTo(cv::Scalar::all(255));
    }
    return board;
}

cv::Mat testPair(int cols, int rows) {
    cv::Mat grey(rows, 2 * cols, CV_8UC1);
    for (int y = 0; y < rows; ++y) {
        // The ramp runs on across both halves, so they differ: at 640 columns the right half is
        // shifted by 640 * 7 mod 256 = 128 grey levels.
        for (int x = 0; x < 2 * cols; ++x)
            grey.at<uint8_t>(y, x) = static_cast<uint8_t>((x * 7 + y * 3) % 256);
    }
    cv::Mat pair;
    cv::cvtColor(grey, pair, cv::COLOR_GRAY2BGR);
    return pair;
}

}  // namespace enginetest
