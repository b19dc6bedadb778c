// Sub-pixel refinement of the marker corners of one kept view.
//
// The detector's corners are the vertices of each marker's contour polygon, off by most of a
// pixel. The vision library's corner refinement finds the saddle of the grey levels around each
// of them, but only if its search window sees this one corner: on the board the nearest foreign
// edge is the neighbouring marker's, one gap away, so the window's half side is kept below half
// the gap as the marker shows it (and below one bit of the marker, where its inner pattern
// starts). Each marker gets the window its own size allows, since a tilted view shows the near
// markers larger than the far ones.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

// The board's proportions: gap and one bit of a marker (its side over the bits across, border
// included), each over the marker side.
struct MarkerProportions {
    double gapToSide = 0;
    double bitToSide = 0;
};

struct CornerRefinementOutcome {
    int smallestHalfWindow = 0;  // over the refined markers; windows are 2 h + 1 px square
    int largestHalfWindow = 0;
    int markersTooSmall = 0;   // no window of 3 px fits: left as detected
    int cornersUnrefined = 0;  // moved further than their half window and put back
    int corners = 0;
};

// The largest half window (px) strictly below half the gap and below one bit, for a marker whose
// shortest edge is `edgePx`; 0 when no window of at least 3 px fits.
int refinementHalfWindow(double edgePx, const MarkerProportions& board);

// One view's corners to refine, and what became of them.
struct ViewCorners {
    cv::Mat view;                       // 8-bit, grey or BGR
    std::vector<cv::Point2f>* corners;  // refined in place
    CornerRefinementOutcome outcome;
};

// Refines the corners of every view as below, in one round of the library's thread pool.
void refineMarkerCorners(std::vector<ViewCorners>& views, const MarkerProportions& board);

// Refines `corners` (groups of four per marker, as the board's point routine lists them) on the
// 8-bit view they were detected in (grey or BGR). A corner that moves further than its window's
// half side keeps its position. Throws cv::Exception as the library does.
CornerRefinementOutcome refineMarkerCorners(const cv::Mat& view, const MarkerProportions& board,
                                            std::vector<cv::Point2f>& corners);
