// One picture of the guide video: the computer screen with the calibration dialog's board area
// on the left, the two camera views and a view from above on the right, the 24 poses below.
// No words: the subtitles speak, in either language. The lowest band stays empty for them.
#pragma once

#include <QImage>

#include <opencv2/core.hpp>

#include "GuideStory.h"

namespace guidestory {

constexpr int kVideoWidth = 1280;
constexpr int kVideoHeight = 720;

struct FrameView {
    QImage boardArea;            // the dialog's board area as the screen shows it
    cv::Mat pair;                // 8-bit grey, both cameras side by side
    Shot shot;                   // where the pair really is
    double nearZ = 0, farZ = 0;  // target distances, cm
    double boardWidthCm = 0;
    cv::Vec2d targetFocus;        // focus spot of the current target pose
    bool farStage = false;        // the target distance is the far one
    int captured = 0;             // poses captured, 0..24
    int framesSinceCapture = -1;  // -1 before the first capture
    int resultFrames = -1;        // frames since the last capture completed the run, else -1
};

QImage paintFrame(const FrameView& view);

}  // namespace guidestory
