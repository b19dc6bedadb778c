// makeGuideAnimations outDir
// The pictures of the calibration dialog's guide animations, one folder of frames per sensor and
// guide stage (outDir/front_init/frame_000.png, ...); scripts/make-guide-animations.sh turns them
// into theme/<sensor>_<stage>.gif. Each frame shows, on the left, the pair seen from the side in
// front of the screen with its line of sight, and on the right what its first camera sees of the
// board, rendered with the stereo renderer from the sensor's own rig:
//   init    the pair approaches the screen and comes onto its centre line (stage 1);
//   rotate  it stays where it is and turns, its line of sight going round the board (stage 2);
//   second  it moves away to the far distance (stage 3).
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "halvocalib.h"
#include "ocusim_rigs/sensor_rigs.h"
#include "sim_render/rig_pose.h"
#include "sim_render/stereo_renderer.h"
#include "usage_exit.h"

namespace {

constexpr const char* kUsage =
    "usage: makeGuideAnimations outDir\n"
    "Writes outDir/<sensor>_<stage>/frame_NNN.png for the six sensors (front, rear, bottom,\n"
    "right, left, top) and the stages init, rotate and second: 300 x 225 pictures.\n";

// The animation window of the dialog's layout.
constexpr int kWidth = 300, kHeight = 225;
constexpr int kSideWidth = 118;  // the side view on the left; the camera view takes the rest
// The board as a 1920 x 1080 screen at 96 dpi shows it: the self-test set's.
constexpr SelfTestBoard kBoard;

const QColor kGreen(0, 150, 70);
const QColor kRed(200, 30, 40);
const QColor kInk(60, 64, 74);

// Where the pair is and where it looks (board-centred cm: x right, y down, z < 0 in front).
struct Shot {
    cv::Vec3d position;
    cv::Vec2d focus;
};

double smooth(double t) {
    return t * t * (3 - 2 * t);
}

Shot between(const Shot& a, const Shot& b, double t) {
    const double s = smooth(t);
    return {a.position + (b.position - a.position) * s, a.focus + (b.focus - a.focus) * s};
}

// A path through the key shots, `perLeg` frames between two of them, then a pause on the last.
std::vector<Shot> path(const std::vector<Shot>& keys, int perLeg, int pause) {
    std::vector<Shot> shots;
    for (size_t k = 0; k + 1 < keys.size(); ++k) {
        for (int i = 0; i < perLeg; ++i)
            shots.push_back(between(keys[k], keys[k + 1], double(i) / perLeg));
    }
    for (int i = 0; i <= pause; ++i)
        shots.push_back(keys.back());
    return shots;
}

struct Stage {
    const char* name;
    std::vector<Shot> shots;
};

std::vector<Stage> stagesOf(double nearZ, double farZ) {
    const Shot centreNear{{0, 0, -nearZ}, {0, 0}};
    const Shot centreFar{{0, 0, -farZ}, {0, 0}};
    // The line of sight goes round the board as the target poses take it.
    const double ring[][2] = {{0, 0}, {-15, 0}, {0, -10}, {15, 0}, {0, 10}, {-15, 0}, {0, 0}};
    std::vector<Shot> turning;
    for (const auto& f : ring)
        turning.push_back({centreNear.position, {f[0], f[1]}});
    return {
        {"init", path({{{-16, 9, -2.1 * nearZ}, {-10, 6}}, centreNear}, 14, 5)},
        {"rotate", path(turning, 4, 3)},
        {"second", path({centreNear, centreFar}, 14, 5)},
    };
}

// The side view: the screen on the left edge, the pair at its distance, its line of sight.
void paintSideView(QPainter& dc, const Shot& shot, double farZ, double boardHalfHeightCm) {
    const double scale = (kSideWidth - 40) / (2.2 * farZ);  // px per cm along the distance
    const double yScale = 60.0 / boardHalfHeightCm;         // px per cm along the screen
    const double screenX = 14, midY = kHeight / 2.0;
    dc.fillRect(QRect(0, 0, kSideWidth, kHeight), QColor(245, 247, 250));
    // The screen, edge on, with the board on it.
    dc.fillRect(QRectF(screenX - 6, midY - 90, 6, 180), QColor(190, 196, 204));
    dc.fillRect(
        QRectF(screenX - 3, midY - boardHalfHeightCm * yScale, 3, 2 * boardHalfHeightCm * yScale),
        Qt::black);

    const QPointF pair(screenX + std::abs(shot.position[2]) * scale,
                       midY + shot.position[1] * yScale);
    const QPointF spot(screenX, midY + shot.focus[1] * yScale);
    QPen sight(kGreen, 2, Qt::DashLine);
    dc.setPen(sight);
    dc.drawLine(pair, spot);
    dc.setBrush(kGreen);
    dc.setPen(Qt::NoPen);
    dc.drawEllipse(spot, 4, 4);

    // The aircraft's body seen from the side, its sensor pair facing the screen.
    const double angle = std::atan2(spot.y() - pair.y(), spot.x() - pair.x()) * 180 / M_PI;
    dc.save();
    dc.translate(pair);
    dc.rotate(angle - 180);
    dc.setBrush(kInk);
    dc.drawRoundedRect(QRectF(0, -9, 26, 18), 4, 4);
    dc.setBrush(kRed);
    dc.drawRect(QRectF(-4, -7, 4, 5));
    dc.drawRect(QRectF(-4, 2, 4, 5));
    dc.restore();
}

// What camera 1 sees, fitted into the right part of the frame.
void paintCameraView(QPainter& dc, const cv::Mat& pair) {
    const int half = pair.cols / 2;
    QImage view(half, pair.rows, QImage::Format_Grayscale8);
    for (int r = 0; r < pair.rows; ++r)
        std::memcpy(view.scanLine(r), pair.ptr(r), static_cast<size_t>(half));
    const QRect area(kSideWidth, 0, kWidth - kSideWidth, kHeight);
    dc.fillRect(area, Qt::black);
    const QSize fitted = view.size().scaled(area.size() - QSize(8, 8), Qt::KeepAspectRatio);
    const QRect target(area.center() - QPoint(fitted.width() / 2, fitted.height() / 2), fitted);
    dc.setRenderHint(QPainter::SmoothPixmapTransform, true);
    dc.drawImage(target, view);
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> exitCode = tools::usageExit(argc, argv, 1, kUsage))
        return *exitCode;
    const std::string out = argv[1];
    const ocusim::SensorRigs rigs = ocusim::makeSensorRigs();
    for (const ocusim::SensorRig& rig : rigs) {
        const std::string word = HalvoBase::sensorWord(rig.camId);
        HalvoCalibRt engine;  // the board and the two distances of this sensor's target poses
        engine.init(rig.camId, out, rig.factory, kBoard.pixMarkerSide, kBoard.pixMarkerGap,
                    kBoard.cmMarkerSide, kBoard.cmMarkerGap, false);
        sim::StereoRenderer renderer;
        if (!renderer.setBoard(engine.getBoardImage(),
                               kBoard.cmMarkerSide / kBoard.pixMarkerSide) ||
            !renderer.setRig(rig.factory, rig.truth)) {
            std::fprintf(stderr, "makeGuideAnimations: the renderer refused the %s rig\n",
                         word.c_str());
            return 1;
        }
        renderer.setQuality({2, true});
        const double nearZ = engine.poses[0].camZ, farZ = engine.poses[12].camZ;
        for (const Stage& stage : stagesOf(nearZ, farZ)) {
            const std::string folder = out + "/" + word + "_" + stage.name;
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
            std::filesystem::create_directories(folder, ec);
            for (size_t i = 0; i < stage.shots.size(); ++i) {
                const Shot& shot = stage.shots[i];
                const auto pose = sim::poseLookingAt(shot.position, shot.focus, 0);
                cv::Mat pair;
                sim::SensorModel sensor;
                sensor.defocusSigma_px = 0.6;
                if (!pose || !renderer.render(*pose, sensor, pair)) {
                    std::fprintf(stderr, "makeGuideAnimations: cannot render %s frame %zu\n",
                                 folder.c_str(), i);
                    return 1;
                }
                QImage frame(kWidth, kHeight, QImage::Format_RGB32);
                QPainter dc(&frame);
                dc.setRenderHint(QPainter::Antialiasing, true);
                paintSideView(dc, shot, farZ, engine.cmBoardHeight / 2);
                paintCameraView(dc, pair);
                dc.end();
                char name[32];
                std::snprintf(name, sizeof name, "/frame_%03zu.png", i);
                if (!frame.save(QString::fromStdString(folder + name))) {
                    std::fprintf(stderr, "makeGuideAnimations: cannot write %s%s\n", folder.c_str(),
                                 name);
                    return 1;
                }
            }
            std::printf("%s: %zu frames\n", folder.c_str(), stage.shots.size());
        }
    }
    return 0;
}
