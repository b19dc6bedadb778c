// Marker corners of one kept view from the marker's four edges.
//
// A window around a corner sees a few dozen pixels of it; each edge of a marker's black square
// carries hundreds. Along every edge, grey-level profiles across it give one sub-pixel edge point
// each (the centroid of the profile's rise, unbiased for any symmetric blur); the points are
// undistorted with the camera's stored intrinsics, a straight line is fitted to them there (a long
// edge is curved in the distorted image), and the corners are the intersections of neighbouring
// lines, distorted back into the image. Two more passes sample along the lines found, so that
// every profile is centred on its edge.
//
// The profiles reach across an edge no further than the board allows: outwards half the gap
// (the board's outer margin is half a gap wide), inwards one bit (the marker's black border,
// after which its inner pattern starts), so that no neighbouring edge enters a profile. Along the
// edge they run up to a pixel short of the corners: the blur rounds a right-angled corner without
// moving the centroid of a profile across either edge.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <vector>

#include "cornersubpix.h"

// A camera's stored intrinsics: pinhole (px) and the distortion k1 k2 p1 p2 k3 of the vision
// library's model.
struct CameraLens {
    double fx = 0, fy = 0, cx = 0, cy = 0;
    std::array<double, 5> distortion{};
};

// What became of one view's corners. A corner is kept as the detector placed it when either of
// its two edges could not be fitted, or when the intersection lies further from the detector's
// corner than a profile reaches.
struct EdgeRefinementOutcome {
    int corners = 0;
    int markersTooSmall = 0;  // the profiles would reach under 1.5 px: all four left as detected
    int cornersEdgeLost = 0;  // an edge with too few usable profiles (contrast, glare)
    // An edge whose profiles mostly leave the picture: a marker the picture cuts off, whose
    // detected corners there follow the picture's border, not the marker.
    int cornersOffPicture = 0;
    std::vector<int> markersOffPicture;  // their markers (index in the view's list), ascending
    int cornersMovedFar = 0;             // the intersection lies beyond the profiles' reach
    double longestReachPx = 0;           // over the refined markers
    int cornersUnrefined() const { return cornersEdgeLost + cornersOffPicture + cornersMovedFar; }
    int cornersRefined() const { return corners - 4 * markersTooSmall - cornersUnrefined(); }
};

// Half the length of a profile across an edge (px) for a marker whose shortest edge is `edgePx`
// in the image; 0 when it would be under 1.5 px, or the board's proportions are not known.
double edgeProfileReach(double edgePx, const MarkerProportions& board);

struct EdgeViewCorners {
    cv::Mat grey;  // 8-bit, single channel
    CameraLens lens;
    std::vector<cv::Point2f>* corners;  // refined in place, four per marker
    EdgeRefinementOutcome outcome;
};

// Refines the corners of every view, its markers shared out over the library's thread pool.
// Throws cv::Exception for an image that is not 8-bit single channel.
void refineCornersByEdges(std::vector<EdgeViewCorners>& views, const MarkerProportions& board);

EdgeRefinementOutcome refineCornersByEdges(const cv::Mat& grey, const CameraLens& lens,
                                           const MarkerProportions& board,
                                           std::vector<cv::Point2f>& corners);

// Removes from a kept pair the markers that either view's outcome lists as cut off by the
// picture: their corners along the picture's border are where the detector's contour met the
// border, not the marker's, so no refinement can place them; the marker's other corners go with
// them, as the two views must list the same markers (four points per marker in all three lists).
// Returns the number of markers removed.
size_t removeMarkersOffPicture(const EdgeRefinementOutcome& o1, const EdgeRefinementOutcome& o2,
                               std::vector<cv::Point2f>& points1, std::vector<cv::Point2f>& points2,
                               std::vector<cv::Point3f>& objects);

// The lens model itself, for the refinement and its tests: the pixel of an undistorted pixel
// position (pinhole projection of the same ray), and its inverse (Newton steps; false where they
// do not converge, past the radius where the model folds back).
cv::Point2d distortPixel(const CameraLens& lens, const cv::Point2d& undistorted);
bool undistortPixel(const CameraLens& lens, const cv::Point2d& pixel, cv::Point2d& undistorted);
