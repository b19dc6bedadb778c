#include "cornersubpix.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace {

// A hundredth of a pixel is well below what the blur and noise of a view leave; finer steps or
// more of them moved the accuracy test's worst figures by under 1 % and cost time on every capture.
const cv::TermCriteria kRefinement(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 10, 0.01);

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

namespace {

// Refines markers [first, last) in place, one library call per window size (it takes one per
// call); returns the corners put back.
int refineMarkers(const cv::Mat& grey, const std::vector<int>& halfWindows, size_t first,
                  size_t last, std::vector<cv::Point2f>& corners) {
    int putBack = 0;
    std::vector<cv::Point2f> batch;
    std::vector<size_t> batchAt;
    for (int w = 1; w <= kMaxHalfWindow; ++w) {
        batch.clear();
        batchAt.clear();
        for (size_t m = first; m < last; ++m) {
            if (halfWindows[m] != w)
                continue;
            for (size_t k = 4 * m; k < 4 * m + 4; ++k) {
                batch.push_back(corners[k]);
                batchAt.push_back(k);
            }
        }
        if (batch.empty())
            continue;
        cv::cornerSubPix(grey, batch, cv::Size(w, w), cv::Size(-1, -1), kRefinement);
        for (size_t i = 0; i < batch.size(); ++i) {
            cv::Point2f& corner = corners[batchAt[i]];
            if (cv::norm(batch[i] - corner) > w) {
                ++putBack;
            } else {
                corner = batch[i];
            }
        }
    }
    return putBack;
}

// Markers per task of the library's thread pool, which the detector keeps busy anyway: shared
// out, the 80 markers of a pair cost a capture about 5 % of its analysis instead of 8 %.
constexpr size_t kMarkersPerTask = 10;

}  // namespace

namespace {

// The half windows of a view's markers, with the outcome's window and marker figures.
std::vector<int> planWindows(const std::vector<cv::Point2f>& corners,
                             const MarkerProportions& board, CornerRefinementOutcome& outcome) {
    outcome = CornerRefinementOutcome{};
    outcome.corners = static_cast<int>(corners.size());
    std::vector<int> halfWindows(corners.size() / 4);
    outcome.smallestHalfWindow = kMaxHalfWindow;
    for (size_t m = 0; m < halfWindows.size(); ++m) {
        const int w = refinementHalfWindow(shortestEdgeOfMarker(corners, 4 * m), board);
        halfWindows[m] = w;
        if (w == 0) {
            ++outcome.markersTooSmall;
        } else {
            outcome.smallestHalfWindow = std::min(outcome.smallestHalfWindow, w);
            outcome.largestHalfWindow = std::max(outcome.largestHalfWindow, w);
        }
    }
    if (outcome.largestHalfWindow == 0)
        outcome.smallestHalfWindow = 0;
    return halfWindows;
}

cv::Mat greyOf(const cv::Mat& view) {
    if (view.channels() == 1)
        return view;
    cv::Mat grey;
    cv::cvtColor(view, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

}  // namespace

void refineMarkerCorners(std::vector<ViewCorners>& views, const MarkerProportions& board) {
    struct Task {
        size_t view, first, last;
    };
    std::vector<std::vector<int>> halfWindows;
    std::vector<cv::Mat> greys;
    std::vector<Task> tasks;
    for (size_t v = 0; v < views.size(); ++v) {
        halfWindows.push_back(planWindows(*views[v].corners, board, views[v].outcome));
        greys.push_back(views[v].outcome.largestHalfWindow > 0 ? greyOf(views[v].view) : cv::Mat());
        if (views[v].outcome.largestHalfWindow == 0)
            continue;
        for (size_t m = 0; m < halfWindows[v].size(); m += kMarkersPerTask)
            tasks.push_back({v, m, std::min(halfWindows[v].size(), m + kMarkersPerTask)});
    }
    // Each task writes its own markers' corners and its own count; an error in a task is handed
    // to this thread, which throws it as the library would.
    std::vector<int> putBack(tasks.size(), 0);
    std::vector<std::string> errors(tasks.size());
    cv::parallel_for_(cv::Range(0, static_cast<int>(tasks.size())), [&](const cv::Range& range) {
        for (int t = range.start; t < range.end; ++t) {
            const Task& task = tasks[t];
            try {
                putBack[t] = refineMarkers(greys[task.view], halfWindows[task.view], task.first,
                                           task.last, *views[task.view].corners);
            } catch (const cv::Exception& e) {
                errors[t] = e.what();
            }
        }
    });
    for (size_t t = 0; t < tasks.size(); ++t) {
        if (!errors[t].empty())
            CV_Error(cv::Error::StsError, errors[t]);
        views[tasks[t].view].outcome.cornersUnrefined += putBack[t];
    }
}

CornerRefinementOutcome refineMarkerCorners(const cv::Mat& view, const MarkerProportions& board,
                                            std::vector<cv::Point2f>& corners) {
    std::vector<ViewCorners> views{{view, &corners, {}}};
    refineMarkerCorners(views, board);
    return views[0].outcome;
}
