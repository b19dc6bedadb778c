#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "halvocalib.h"
#include "sim_scene.h"

namespace {

// The renderer places the board image with its centre at the origin; the engine measures poses
// from the centre of its grid board's marker area. Both must name the same point for every
// marker corner, or rendered truth and engine answers would differ by a fixed offset. Checked for
// two board sizes. The grid board's own y runs up the board in some releases of the vision library
// and down in others; the board-centred frame runs down either way.
TEST(BoardFrameTest, RendererAndEngineAgreeOnEveryMarkerCorner) {
    struct BoardCase {
        int side_px, gap_px;
        float side_cm;
    };
    for (const BoardCase c : {BoardCase{100, 20, 5.0f}, BoardCase{150, 30, 3.96875f}}) {
        SCOPED_TRACE(c.side_px);
        const float cmPerPixel = c.side_cm / c.side_px;
        HalvoCalibRt engine;
        ASSERT_TRUE(engine.init(0, ".", simtest::sensorRecord(), c.side_px, c.gap_px, c.side_cm,
                                c.gap_px * cmPerPixel, false));
        cv::Mat grey;
        cv::cvtColor(engine.getBoardImage(), grey, cv::COLOR_BGR2GRAY);
        EXPECT_EQ(cv::norm(grey, simtest::makeBoardImage(c.side_px, c.gap_px), cv::NORM_INF), 0);
        const std::vector<cv::Point3f>& topLeft = engine.board->objPoints.front();
        const float ySign = topLeft[3].y > topLeft[0].y ? 1.f : -1.f;
        for (int id = 0; id < simtest::kMarkersX * simtest::kMarkersY; ++id) {
            const std::vector<cv::Point3d> ours =
                simtest::markerCorners_board_cm(id, c.side_px, c.gap_px, cmPerPixel);
            const std::vector<cv::Point3f>& theirs = engine.board->objPoints[id];
            for (int k = 0; k < 4; ++k) {
                EXPECT_NEAR(theirs[k].x - engine.cmCenterX, ours[k].x, 1e-5) << id << " " << k;
                EXPECT_NEAR(ySign * (theirs[k].y - engine.cmCenterY), ours[k].y, 1e-5)
                    << id << " " << k;
            }
        }
    }
}

}  // namespace
