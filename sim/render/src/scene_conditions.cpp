/*
 * Makes a copy of a board image in which one cell shows the marker of another, and hands back an
 * unchanged copy when the arguments cannot be used.
 */
#include "sim_render/scene_conditions.h"

namespace sim {

cv::Mat boardWithMisreadMarker(const cv::Mat& board, int cols, int side_px, int gap_px,
                               int shownCell, int atCell) {
    cv::Mat out = board.clone();
    const int margin = gap_px / 2, cell = side_px + 2 * margin;
    if (cols <= 0 || side_px <= 0 || margin < 0 || shownCell == atCell || shownCell < 0 ||
        atCell < 0)
        return out;
    const auto rectOf = [&](int index) {
        return cv::Rect((index % cols) * cell + margin, (index / cols) * cell + margin, side_px,
                        side_px);
    };
    const cv::Rect all(0, 0, board.cols, board.rows);
    const cv::Rect from = rectOf(shownCell), to = rectOf(atCell);
    // Clipping to the board alters any cell that sticks out, so only cells wholly inside are
    // copied.
    if ((from & all) != from || (to & all) != to)
        return out;
    board(from).copyTo(out(to));
    return out;
}

}  // namespace sim
