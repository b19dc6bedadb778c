// A scene for the renderer's tests: the engine's own board image, a realistic
// 640 x 400 stereo pair with its true extrinsics, and the markers' corners in the board frame.
#pragma once

#include <opencv2/core.hpp>

#include <set>
#include <vector>

#include "halvobase.h"
#include "sim_render/rig_pose.h"

namespace simtest {

constexpr int kMarkersX = 8, kMarkersY = 5;

// The board as the engine renders it (its own drawing code): per cell a DICT_ARUCO_ORIGINAL marker
// of side_px pixels with a white margin of gap_px / 2 on every side, ids 8 r + c row by row.
cv::Mat makeBoardImage(int side_px, int gap_px);

// Corners of marker `id` (top-left, top-right, bottom-right, bottom-left, as the detector reports
// them) in the board-centred frame, cm, for the board of makeBoardImage shown at cmPerPixel.
std::vector<cv::Point3d> markerCorners_board_cm(int id, int side_px, int gap_px, double cmPerPixel);

// A 640 x 400 pair with wide lenses and a clear barrel distortion, the second camera about 10 cm
// to the right of the first.
HalvoBase::CalibParam sensorRecord();
sim::StereoExtrinsics trueExtrinsics();

// The ids of the board's markers the default detector finds in `grey` (one camera, 8-bit), as
// many times as each is found; an id the board has not is left out.
std::multiset<int> markerIdsIn(const cv::Mat& grey);

struct CornerErrors {
    int markers = 0;     // markers found with a valid id
    double mean_px = 0;  // mean distance between detected and projected corners
    double max_px = 0;
    double meanInward_px = 0;  // mean error component towards the marker's centre
    double meanCentre_px = 0;  // mean error of the four corners' mean, where that bias cancels
};

// Detects the markers in `view` (one camera, 8-bit grey) with the default detector parameters, as
// the engine does, and compares their corners with the projection of the true
// corners through the pose and the lens of `camera` (1 or 2) of the record.
CornerErrors cornerErrors(const cv::Mat& view, const HalvoBase::CalibParam& param, int camera,
                          const sim::CameraPose& pose, int side_px, int gap_px, double cmPerPixel);

struct EdgeErrors {
    int points = 0;            // edge points measured
    double meanAbs_px = 0;     // mean distance of the measured edge from the projected one
    double meanSigned_px = 0;  // the same, positive outwards: a bias shows here
    double max_px = 0;
};

// Measures the renderer's geometry without a detector: at points along the outer edges of every
// marker in view, where the image crosses half-way between the marker's black and the white
// margin, compared with the projection of the true edge. `blackDn`, `whiteDn`: the two levels.
EdgeErrors edgeErrors(const cv::Mat& view, const HalvoBase::CalibParam& param, int camera,
                      const sim::CameraPose& pose, int side_px, int gap_px, double cmPerPixel,
                      double blackDn, double whiteDn);

}  // namespace simtest
