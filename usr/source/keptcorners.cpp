// The refinement of the kept pairs' corners, by the method the run was set up with, and what the
// log says of it per pair.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "calibsteps.h"
#include "cornersubpix.h"
#include "edgecorners.h"
#include "enginefiles.h"
#include "halvocalib.h"

namespace {

CameraLens lensOf(const double pinhole[4], const double distortion[5]) {
    CameraLens lens;
    lens.fx = pinhole[0];
    lens.fy = pinhole[1];
    lens.cx = pinhole[2];
    lens.cy = pinhole[3];
    std::copy(distortion, distortion + 5, lens.distortion.begin());
    return lens;
}

std::string windowsOf(const CornerRefinementOutcome& o) {
    if (o.largestHalfWindow == 0)
        return "none fits";
    const std::string smallest = fmt::format("{0}x{0}", 2 * o.smallestHalfWindow + 1);
    return o.smallestHalfWindow == o.largestHalfWindow
               ? smallest + " px"
               : fmt::format("{0} to {1}x{1} px", smallest, 2 * o.largestHalfWindow + 1);
}

std::string edgeNoteOf(const EdgeRefinementOutcome& o) {
    return fmt::format(
        "{} of {} corners refined, {} markers too small, {} kept unrefined ({} at "
        "an edge not found, {} at the picture's border, {} moved too far)",
        o.cornersRefined(), o.corners, o.markersTooSmall, o.cornersUnrefined(), o.cornersEdgeLost,
        o.cornersOffPicture, o.cornersMovedFar);
}

}  // namespace

int HalvoCalibRt::markerIdAt(const std::vector<cv::Point3f>& objects, size_t first) const {
    if (first + 4 > objects.size())
        return -1;
    // The marker's top-left corner in the board-centred frame (y down), whichever of its four
    // corners the board lists first.
    float left = objects[first].x, top = objects[first].y;
    for (size_t k = first + 1; k < first + 4; ++k) {
        left = std::min(left, objects[k].x);
        top = std::min(top, objects[k].y);
    }
    const double pitch = cmMarkerSide + cmMarkerGap;
    if (!(pitch > 0))
        return -1;
    const long col = std::lround((left + cmCenterX) / pitch);
    const long row = std::lround((top + cmCenterY) / pitch);
    if (col < 0 || row < 0 || col >= markersX || row >= markersY)
        return -1;
    return firstMarker + static_cast<int>(row * markersX + col);
}

void HalvoCalibRt::refineKeptCorners() {
    if (awaitingRefinement.empty())
        return;
    std::vector<KeptViews> pairs;
    pairs.swap(awaitingRefinement);
    // A pair whose corner lists changed since it was kept (or that is gone) is not touched.
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                               [this](const KeptViews& p) {
                                   return p.index >= imagePoints1.size() ||
                                          p.index >= imagePoints2.size() ||
                                          p.index >= objectPoints.size();
                               }),
                pairs.end());
    // The gap as the board image shows it: an odd pixel gap loses a pixel to the two margins.
    MarkerProportions proportions;
    if (cmMarkerSide > 0 && pixMarkerSide > 0) {
        proportions.gapToSide = std::min(static_cast<double>(cmMarkerGap) / cmMarkerSide,
                                         2.0 * (pixMarkerGap / 2) / pixMarkerSide);
        proportions.bitToSide = 1.0 / (dictionary->markerSize + 2);
    }
    // What each method refines in place: camera 1's and camera 2's corners of each pair in turn,
    // copied as detected, so that the kept lists change only once the whole round is refined.
    const auto detectedCorners = [&] {
        std::vector<std::vector<cv::Point2f>> corners;
        corners.reserve(2 * pairs.size());
        for (const KeptViews& p : pairs) {
            corners.push_back(imagePoints1[p.index]);
            corners.push_back(imagePoints2[p.index]);
        }
        return corners;
    };
    // Both methods refine all pairs in one round of the thread pool; a failure of the library
    // leaves every pair of the round as detected, which the log says.
    try {
        if (cornerRefinement == CornerRefinement::Edges) {
            const CameraLens lens1 = lensOf(calibParam.M1, calibParam.D1);
            const CameraLens lens2 = lensOf(calibParam.M2, calibParam.D2);
            std::vector<EdgeViewCorners> views;
            std::vector<std::vector<cv::Point2f>> refined = detectedCorners();
            for (size_t i = 0; i < pairs.size(); ++i) {
                views.push_back({pairs[i].grey1, lens1, &refined[2 * i], {}});
                views.push_back({pairs[i].grey2, lens2, &refined[2 * i + 1], {}});
            }
            refineCornersByEdges(views, proportions);
            for (size_t i = 0; i < pairs.size(); ++i) {
                const size_t index = pairs[i].index;
                imagePoints1[index] = refined[2 * i];
                imagePoints2[index] = refined[2 * i + 1];
                const EdgeRefinementOutcome& o1 = views[2 * i].outcome;
                const EdgeRefinementOutcome& o2 = views[2 * i + 1].outcome;
                for (const EdgeRefinementOutcome* o : {&o1, &o2}) {
                    cornersRefined += o->cornersRefined();
                    cornersUnrefined += o->cornersUnrefined();
                }
                // Listed with the other markers left out, once per camera that saw it cut off,
                // before the removal renumbers the pair's markers.
                const int pose = index < viewPoses.size() ? viewPoses[index] : -1;
                for (int camera = 1; camera <= 2; ++camera) {
                    for (int m : (camera == 1 ? o1 : o2).markersOffPicture) {
                        MarkerRemoval r;
                        r.pose = pose;
                        r.camera = camera;
                        r.id = markerIdAt(objectPoints[index], 4 * static_cast<size_t>(m));
                        r.reason = MarkerRemovalReason::CutOffByPicture;
                        markersRemoved.push_back(r);
                    }
                }
                const size_t dropped = removeMarkersOffPicture(
                    o1, o2, imagePoints1[index], imagePoints2[index], objectPoints[index]);
                markersCutOff += static_cast<int32_t>(dropped);
                refinementNotes.push_back(fmt::format(
                    "Corners of pair {} by edges: camera 1 {}; camera 2 {}; {} markers cut off by "
                    "the picture's border removed",
                    index + 1, edgeNoteOf(o1), edgeNoteOf(o2), dropped));
            }
        } else if (cornerRefinement == CornerRefinement::Subpix) {
            std::vector<ViewCorners> views;
            std::vector<std::vector<cv::Point2f>> refined = detectedCorners();
            for (size_t i = 0; i < pairs.size(); ++i) {
                views.push_back({pairs[i].grey1, &refined[2 * i], {}});
                views.push_back({pairs[i].grey2, &refined[2 * i + 1], {}});
            }
            refineMarkerCorners(views, proportions);
            for (size_t i = 0; i < pairs.size(); ++i) {
                imagePoints1[pairs[i].index] = refined[2 * i];
                imagePoints2[pairs[i].index] = refined[2 * i + 1];
                const CornerRefinementOutcome& o1 = views[2 * i].outcome;
                const CornerRefinementOutcome& o2 = views[2 * i + 1].outcome;
                for (const CornerRefinementOutcome* o : {&o1, &o2}) {
                    cornersRefined += o->corners - 4 * o->markersTooSmall - o->cornersUnrefined;
                    cornersUnrefined += o->cornersUnrefined;
                }
                refinementNotes.push_back(fmt::format(
                    "Corners of pair {} by subpix: camera 1 windows {}, {} markers too small, {} "
                    "of {} "
                    "corners kept unrefined; camera 2 windows {}, {} markers too small, {} of {} "
                    "corners kept unrefined",
                    pairs[i].index + 1, windowsOf(o1), o1.markersTooSmall, o1.cornersUnrefined,
                    o1.corners, windowsOf(o2), o2.markersTooSmall, o2.cornersUnrefined,
                    o2.corners));
            }
        }
    } catch (const cv::Exception& e) {
        for (const KeptViews& p : pairs) {
            const int corners =
                static_cast<int>(imagePoints1[p.index].size() + imagePoints2[p.index].size());
            cornersUnrefined += corners;
            refinementNotes.push_back(fmt::format("Corners of pair {}: all {} kept unrefined: {}",
                                                  p.index + 1, corners, errorText(e)));
        }
    }
}
