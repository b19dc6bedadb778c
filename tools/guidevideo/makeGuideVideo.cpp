// makeGuideVideo record audio.wav > frames.rgb
// Makes the pictures and the sound of the guide video (scripts/make-guide-video.sh encodes
// them): a sensor pair rendered as the aircraft would see the board, each picture analysed by
// the engine, guided by the dialog's own logic and drawn with the dialog's own marks, so the
// video shows exactly what a run looks like. Raw RGB24 pictures of 1280 x 720 at 25 per second
// go to standard output; the capture beeps to the WAV file; the scenes and captures, with their
// times, to standard error.
#include <QGuiApplication>

#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "GuideFrame.h"
#include "GuideStory.h"
#include "caliguide/FrameGuidance.h"
#include "calirender/GuideMarks.h"
#include "halvocalib.h"
#include "sim_render/rig_pose.h"
#include "sim_render/stereo_renderer.h"
#include "usage_exit.h"

namespace {

constexpr const char* kUsage =
    "usage: makeGuideVideo record audio.wav > frames.rgb\n"
    "record: a raw 2168-byte calibration record of a 640 x 400 pair (theme/selftest/front/\n"
    "frontCalib.dat). Writes raw RGB24 pictures of 1280 x 720, 25 per second, to standard\n"
    "output and the capture beeps as 16-bit mono WAV; logs scenes and captures to stderr.\n";

// The board as a 1920 x 1080 screen would show it in the dialog.
constexpr int kPixMarkerSide = 100, kPixMarkerGap = 20;
constexpr float kCmMarkerSide = 5, kCmMarkerGap = 1;
constexpr double kPixPerCm = kPixMarkerSide / kCmMarkerSide;
// The downward sensor is held level, so the views are upright.
constexpr int kCamId = 2;

constexpr int kSampleRate = 22050;

bool readRecord(const std::string& path, CalibParam& record) {
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(&record), sizeof(record));
    return in.gcount() == static_cast<std::streamsize>(sizeof(record));
}

// Camera 1 of the pair centred on the shot.
sim::CameraPose camera1Of(const sim::StereoExtrinsics& rig, const guidestory::Shot& shot) {
    return sim::cam1AroundCentre(sim::poseLookingAt(shot.centre, shot.focus, shot.rollDeg).value(),
                                 rig);
}

// The capture sound of the dialog: 1500 Hz for 300 ms, with soft edges.
void addBeep(std::vector<int16_t>& samples, int frame) {
    const size_t start = static_cast<size_t>(frame) * kSampleRate / guidestory::kFps;
    const size_t length = kSampleRate * 3 / 10, edge = kSampleRate / 200;
    if (samples.size() < start + length)
        samples.resize(start + length, 0);
    for (size_t i = 0; i < length; ++i) {
        const double envelope = std::min({1.0, double(i) / edge, double(length - i) / edge}) * 0.35;
        samples[start + i] = static_cast<int16_t>(
            32767 * envelope * std::sin(2 * CV_PI * 1500 * double(i) / kSampleRate));
    }
}

bool writeWav(const std::string& path, const std::vector<int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(kSampleRate);
    u32(kSampleRate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
    return static_cast<bool>(out);
}

bool writeFrame(std::FILE* out, const QImage& frame) {
    for (int y = 0; y < frame.height(); ++y) {
        const size_t n = static_cast<size_t>(frame.width()) * 3;
        if (std::fwrite(frame.constScanLine(y), 1, n, out) != n)
            return false;
    }
    return true;
}

// The pictures keep standard output to themselves: whatever else writes there (the engine's
// console log) goes to standard error instead.
std::FILE* takeStandardOutput() {
    const int pictures = ::dup(STDOUT_FILENO);
    if (pictures < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return nullptr;
    return ::fdopen(pictures, "wb");
}

double seconds(int frame) {
    return double(frame) / guidestory::kFps;
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> exitCode = tools::usageExit(argc, argv, 2, kUsage))
        return *exitCode;
    CalibParam record;
    if (!readRecord(argv[1], record)) {
        std::fprintf(stderr, "makeGuideVideo: cannot read the record %s\n", argv[1]);
        return 1;
    }
    std::FILE* pictures = takeStandardOutput();
    if (pictures == nullptr) {
        std::fputs("makeGuideVideo: no standard output for the pictures\n", stderr);
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);  // fonts for the pose count

    const std::string scratch = std::filesystem::temp_directory_path().string();
    HalvoCalibRt engine;
    engine.init(kCamId, scratch, record, kPixMarkerSide, kPixMarkerGap, kCmMarkerSide, kCmMarkerGap,
                false);
    sim::StereoRenderer renderer;
    const sim::StereoExtrinsics rig = sim::extrinsicsOfRecord(record);
    if (!renderer.setBoard(engine.getBoardImage(), kCmMarkerSide / kPixMarkerSide) ||
        !renderer.setRig(record, rig)) {
        std::fputs("makeGuideVideo: the renderer refused the board or the record\n", stderr);
        return 1;
    }
    renderer.setQuality({2, true});

    int stage = caliguide::kStageInit;
    caliguide::CFrameGuidance guidance([](int) { return QString(); },
                                       [&stage](int s) { stage = s; });
    const int camMask = 1 << kCamId;
    guidance.Reset(camMask);
    calirender::CGuideMarks marks;
    const QImage board = calirender::boardToImage(engine.getBoardImage());
    const calirender::BoardGeometry geometry{engine.pixBoardWidth, engine.pixBoardHeight, kPixPerCm,
                                             engine.pixMarkerSide};
    // The dialog's board area is larger than the board; the board sits in its middle.
    const QSize area(engine.pixBoardWidth * 11 / 10, engine.pixBoardHeight * 11 / 10);
    QImage boardArea = calirender::ComposeInitBoard(board, area);
    const QPoint offset = calirender::BoardOffset(board.size(), area);

    const guidestory::GuideStory story(engine.poses);
    size_t scene = 0;
    std::vector<int16_t> audio(
        static_cast<size_t>(story.frameCount()) * kSampleRate / guidestory::kFps, 0);
    int captured = 0, lastCaptureFrame = -1, doneFrame = -1;
    int lastStage = stage;
    cv::Mat pair, bgr;
    for (int f = 0; f < story.frameCount(); ++f) {
        while (scene < story.scenes().size() && story.scenes()[scene].firstFrame == f)
            std::fprintf(stderr, "%7.2f s  %s\n", seconds(f), story.scenes()[scene++].what);
        const guidestory::Shot shot = story.shotAt(f);
        sim::SensorModel sensor;
        sensor.defocusSigma_px = 0.6;
        sensor.gain = 0.92;
        sensor.offset_dn = 6;
        if (!renderer.render(camera1Of(rig, shot), sensor, pair)) {
            std::fprintf(stderr, "makeGuideVideo: cannot render frame %d\n", f);
            return 1;
        }
        if (doneFrame < 0) {
            cv::cvtColor(pair, bgr, cv::COLOR_GRAY2BGR);
            FrameResult result;
            const int index = engine.processFrame(bgr, result, false, true);
            guidance.UpdateGuideHint(result, index, engine.poses);
            if (guidance.CaptureBeep(result, index))
                addBeep(audio, f);
            if (result.state != EnterNext)
                guidance.SwitchToSecondHalf(result, index);
            if (index > captured) {
                captured = index;
                lastCaptureFrame = f;
                std::fprintf(stderr, "%7.2f s    capture %d/24\n", seconds(f), index);
                // The subtitles are timed by the story: a capture out of its place would
                // leave them talking about the wrong pose.
                const cv::Range scene = story.poseScene(index - 1);
                if (f < scene.start || f >= scene.end) {
                    std::fprintf(stderr, "makeGuideVideo: pose %d captured outside its scene\n",
                                 index);
                    return 1;
                }
            }
            if (result.state == EnterNext) {
                doneFrame = f;
            } else {
                const QImage composed =
                    marks.ComposeBoardFrame(board, geometry, engine.poses, result, index,
                                            {guidance.orientationOk(), guidance.rotateStage()});
                QPainter dc(&boardArea);
                dc.drawImage(offset, composed);
            }
            if (stage != lastStage) {
                std::fprintf(stderr, "%7.2f s    guide stage %d\n", seconds(f), stage);
                lastStage = stage;
            }
        }

        guidestory::FrameView view;
        view.boardArea = boardArea;
        view.pair = pair;
        view.shot = shot;
        view.nearZ = engine.poses[0].camZ;
        view.farZ = engine.poses[12].camZ;
        view.boardWidthCm = engine.cmBoardWidth;
        const TargetPose& target = engine.poses[std::min(captured, 23)];
        view.targetFocus = {target.fcsX, target.fcsY};
        view.farStage = captured >= 12;
        view.captured = captured;
        view.framesSinceCapture = lastCaptureFrame < 0 ? -1 : f - lastCaptureFrame;
        view.resultFrames = doneFrame < 0 ? -1 : f - doneFrame;
        if (!writeFrame(pictures, guidestory::paintFrame(view))) {
            std::fputs("makeGuideVideo: standard output closed\n", stderr);
            return 1;
        }
    }
    if (captured != 24) {
        std::fprintf(stderr, "makeGuideVideo: only %d of 24 poses were captured\n", captured);
        return 1;
    }
    if (std::fclose(pictures) != 0) {
        std::fputs("makeGuideVideo: standard output closed\n", stderr);
        return 1;
    }
    if (!writeWav(argv[2], audio)) {
        std::fprintf(stderr, "makeGuideVideo: cannot write %s\n", argv[2]);
        return 1;
    }
    std::fprintf(stderr, "%7.2f s  end (%d pictures)\n", seconds(story.frameCount()),
                 story.frameCount());
    return 0;
}
