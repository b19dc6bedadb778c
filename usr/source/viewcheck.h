// Each camera's markers checked against the one board they must all belong to, before a view is
// kept. A misread id puts a marker's corners where the board has another marker, a hand or a
// glare can make the detector close a square on the wrong edge: such markers do not agree with
// the plane the others lie on. On the stored lens's undistorted coordinates the board maps to the
// image by one homography; it is fitted robustly over the markers (each marker's own four
// corners give a candidate, the candidate most markers agree with is refitted on them) and the
// markers whose corners lie beyond a bound from it are dropped.
#pragma once

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>

#include <string>
#include <vector>

// How far (px) a marker's worst corner may lie from the board's fit and still be kept. Measured
// on the rendered targets (tests/engine/conditionsets.h, bench_robust), the worst corner of a
// view's worst sound marker lies 1.7 px from the fit as a median and 3.8 px at most, clean or with
// noise 6, blur 1.2, glare or a shake; a misread id lands a marker pitch away (129 px there), a
// square the detector closes on a hand's edge or in a blur's smear 5 px and more. 4 px keeps the
// sound markers and drops those.
constexpr double kMarkerFitBound_px = 4.0;

struct DroppedMarker {
    int id = 0;
    double offBy_px = 0;  // its worst corner's distance from the fit; infinite: no fit at all
};

struct ViewCheck {
    int markers = 0;  // detected, before the check
    std::vector<DroppedMarker> dropped;
    double worstKept_px = 0;  // the largest corner distance among the kept markers
    // The fit: board plane (the grid board's own frame, cm) to undistorted image coordinates.
    cv::Matx33d homography = cv::Matx33d::eye();
    bool fitted = false;
};

// Keeps, in place, the markers of one camera's detection (`corners`, `ids` as the detector gives
// them) whose four corners all lie within `bound_px` of the board's fit; K, D the camera's stored
// lens. With fewer than 4 markers or no fit every marker is kept and `fitted` is false (too few
// to judge: the capture's own minimum refuses such a view). A marker whose id the board does not
// have, or that is seen twice, is judged like any other: of two copies of one id at most the one
// nearer the fit stays. Throws cv::Exception as the library does.
ViewCheck keepMarkersOnTheBoard(std::vector<std::vector<cv::Point2f>>& corners,
                                std::vector<int>& ids, const cv::aruco::GridBoard& board,
                                const cv::Mat& K, const cv::Mat& D,
                                double bound_px = kMarkerFitBound_px);

// "id 27 (41.2 px off)" words for the log and the report.
std::string describeDropped(const std::vector<DroppedMarker>& dropped);
