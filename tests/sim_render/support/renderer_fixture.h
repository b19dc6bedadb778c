// The renderer's tests' rig: the board of makeBoardImage shown at 5 cm markers and 1 cm gaps on
// the pair of sensorRecord() with its true extrinsics, rendered at the quality the test asks for.
#pragma once

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "sim_render/stereo_renderer.h"
#include "sim_scene.h"

namespace simtest {

constexpr int kSide_px = 100, kGap_px = 20;
constexpr double kCmPerPixel = 0.05;  // 5 cm markers, 1 cm gaps

class RendererTest : public ::testing::Test {
  protected:
    explicit RendererTest(sim::RenderQuality quality) : quality_(quality) {}

    void SetUp() override {
        record = sensorRecord();
        board = makeBoardImage(kSide_px, kGap_px);
        ASSERT_TRUE(renderer.setBoard(board, kCmPerPixel));
        ASSERT_TRUE(renderer.setRig(record, trueExtrinsics()));
        renderer.setQuality(quality_);
    }
    // Camera 1's or camera 2's half of a rendered pair.
    cv::Mat view(const cv::Mat& pair, int camera) const {
        const int w = record.srcCols;
        return pair(cv::Rect((camera - 1) * w, 0, w, record.srcRows));
    }

    HalvoBase::CalibParam record;
    cv::Mat board;
    sim::StereoRenderer renderer;

  private:
    sim::RenderQuality quality_;
};

}  // namespace simtest
