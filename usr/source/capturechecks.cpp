// The checks a view passes before it is kept: its markers against the board's fit, then its
// sharpness. The engine's side of viewcheck.h and sharpness.h.
#include <fmt/format.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "calibsteps.h"
#include "halvocalib.h"
#include "sharpness.h"
#include "viewcheck.h"

// Reports through lastRefusal only: the lists keep just the markers that passed, and the dropped
// ones wait in frameDrops until noteKeptView gives them a pose. Clearing first keeps a refused
// view's drops from being booked to the next kept one.
void HalvoCalibRt::checkMarkersOnBoard(std::vector<std::vector<cv::Point2f>>& corners1,
                                       std::vector<int>& ids1,
                                       std::vector<std::vector<cv::Point2f>>& corners2,
                                       std::vector<int>& ids2) {
    frameDrops.clear();
    const StereoIntrinsics in = intrinsicsOf(calibParam);
    const ViewCheck checks[2] = {keepMarkersOnTheBoard(corners1, ids1, *board, in.K1, in.D1),
                                 keepMarkersOnTheBoard(corners2, ids2, *board, in.K2, in.D2)};
    for (int camera = 0; camera < 2; ++camera) {
        // The pose 0 is a placeholder, and cameras are numbered from 1.
        for (const DroppedMarker& d : checks[camera].dropped)
            frameDrops.push_back({0, camera + 1, d.id, d.offBy_px});
    }
    const int left[2] = {static_cast<int>(ids1.size()), static_cast<int>(ids2.size())};
    for (int camera = 0; camera < 2; ++camera) {
        // Refuses only where the drops themselves took the camera below the minimum: with
        // minMarkers 6, 10 seen and 4 left is refused here, 5 seen and 4 left is not.
        if (left[camera] < minMarkers && checks[camera].markers >= minMarkers) {
            lastRefusal = fmt::format(
                "camera {}: {} of its {} markers agree with the board, fewer than {}: {}",
                camera + 1, left[camera], checks[camera].markers, minMarkers,
                describeDropped(checks[camera].dropped));
            return;
        }
    }
}

bool HalvoCalibRt::sharpEnough(const cv::Mat& grey1, const cv::Mat& grey2,
                               const std::vector<std::vector<cv::Point2f>>& markers1,
                               const std::vector<std::vector<cv::Point2f>>& markers2) {
    const double gapToSide = cmMarkerSide > 0 ? cmMarkerGap / cmMarkerSide : 0.2;
    // The side in bits counts one border bit at each end: a 4-bit marker gives 1/6.
    const double bitToSide = 1.0 / (dictionary->markerSize + 2);
    const cv::Mat* greys[2] = {&grey1, &grey2};
    const std::vector<std::vector<cv::Point2f>>* markers[2] = {&markers1, &markers2};
    for (int camera = 0; camera < 2; ++camera) {
        cv::Mat grey = *greys[camera];
        // The conversion allocates a new single-channel image for the local header, so the
        // caller's colour pixels stay as they were.
        if (grey.channels() != 1)
            cv::cvtColor(grey, grey, cv::COLOR_BGR2GRAY);
        const Sharpness s = measureSharpness(grey, *markers[camera], gapToSide, bitToSide);
        // A camera without a measured marker passes, as does a width exactly at the limit.
        if (s.markers > 0 && s.edgeWidthPx > kMaxEdgeWidth_px) {
            lastRefusal =
                fmt::format("smeared: camera {}'s marker edges are {:.1f} px wide, over {:.1f} px",
                            camera + 1, s.edgeWidthPx, kMaxEdgeWidth_px);
            return false;
        }
    }
    return true;
}

void HalvoCalibRt::noteKeptView(int pose) {
    viewPoses.push_back(pose);
    // Works on copies, so the pose is set only in what markersRemoved stores.
    for (MarkerRemoval m : frameDrops) {
        m.pose = pose;
        markersRemoved.push_back(m);
    }
    // Emptied so that a second call cannot record the same drops again.
    frameDrops.clear();
}
