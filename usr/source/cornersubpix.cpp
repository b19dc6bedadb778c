#include "cornersubpix.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Converges to a thousandth of a pixel in a handful of steps on a blurred corner; the count only
// stops a corner that oscillates.
const cv::TermCriteria kRefinement(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 40, 0.001);

// Beyond this a wider window adds nothing but time: the saddle is found from its nearest pixels.
constexpr int kMaxHalfWindow = 15;

double shortestEdgeOfMarker(const std::vector<cv::Point2f>& corners, size_t first) {
    double shortest = std::numeric_limits<double>::infinity();
    for (size_t k = 0; k < 4; ++k)
        shortest = std::min(shortest, cv::norm(corners[first + k] - corners[first + (k + 1) % 4]));
    return shortest;
}

}  // namespace

int refinementHalfWindow(double edgePx, const MarkerProportions& board) {
    if (!(board.gapToSide > 0 && board.bitToSide > 0))
        return 0;
    const double limit = edgePx * std::min(board.gapToSide / 2, board.bitToSide);
    if (!(limit > 1))
        return 0;
    if (limit > kMaxHalfWindow)
        return kMaxHalfWindow;
    return static_cast<int>(std::ceil(limit)) - 1;
}

CornerRefinementOutcome refineMarkerCorners(const cv::Mat& view, const MarkerProportions& board,
                                            std::vector<cv::Point2f>& corners) {
    CornerRefinementOutcome outcome;
    outcome.corners = static_cast<int>(corners.size());
    const size_t markers = corners.size() / 4;
    std::vector<int> halfWindows(markers);
    for (size_t m = 0; m < markers; ++m) {
        halfWindows[m] = refinementHalfWindow(shortestEdgeOfMarker(corners, 4 * m), board);
        if (halfWindows[m] == 0)
            ++outcome.markersTooSmall;
    }
    if (outcome.markersTooSmall == static_cast<int>(markers))
        return outcome;
    cv::Mat grey;
    if (view.channels() == 1) {
        grey = view;
    } else {
        cv::cvtColor(view, grey, cv::COLOR_BGR2GRAY);
    }
    // One call per window size, which the library takes per call.
    outcome.smallestHalfWindow = kMaxHalfWindow;
    std::vector<cv::Point2f> batch;
    std::vector<size_t> batchAt;
    for (int w = 1; w <= kMaxHalfWindow; ++w) {
        batch.clear();
        batchAt.clear();
        for (size_t m = 0; m < markers; ++m) {
            if (halfWindows[m] != w)
                continue;
            for (size_t k = 4 * m; k < 4 * m + 4; ++k) {
                batch.push_back(corners[k]);
                batchAt.push_back(k);
            }
        }
        if (batch.empty())
            continue;
        outcome.smallestHalfWindow = std::min(outcome.smallestHalfWindow, w);
        outcome.largestHalfWindow = std::max(outcome.largestHalfWindow, w);
        cv::cornerSubPix(grey, batch, cv::Size(w, w), cv::Size(-1, -1), kRefinement);
        for (size_t i = 0; i < batch.size(); ++i) {
            cv::Point2f& corner = corners[batchAt[i]];
            if (cv::norm(batch[i] - corner) > w) {
                ++outcome.cornersUnrefined;
            } else {
                corner = batch[i];
            }
        }
    }
    return outcome;
}
