// Where the stereo pair is relative to the marker board, in the terms the engine reports.
//
// Frames and units, used throughout sim/:
// - "board": the board-centred frame, cm; origin at the centre of the marker area, x to the right
//   and y down the screen, z into the screen. It is the frame the engine reports poses in, so a
//   rendered truth and the engine's answer compare without conversion. A camera in front of the
//   screen has negative z.
// - "cam1", "cam2": OpenCV camera frames, cm; x right and y down in the image, z along the optical
//   axis into the scene.
// - R_a_b takes coordinates in frame b to frame a: x_a = R_a_b * x_b + t_a_b. R_board_cam thus has
//   the camera's axes, in board coordinates, as its columns; the pair's extrinsics
//   (R_cam2_cam1, t_cam2_cam1_cm) are what the calibration record stores as R and t.
#pragma once

#include <opencv2/core.hpp>

#include <optional>

#include "halvobase.h"

namespace sim {

struct CameraPose {
    cv::Matx33d R_board_cam = cv::Matx33d::eye();
    cv::Vec3d position_board_cm;
};

struct StereoExtrinsics {
    cv::Matx33d R_cam2_cam1 = cv::Matx33d::eye();
    cv::Vec3d t_cam2_cam1_cm;
};

// The record's R and t.
StereoExtrinsics extrinsicsOfRecord(const HalvoBase::CalibParam& param);

// A camera at `position_board_cm` whose optical axis hits the board plane at `focus_board_cm`
// (x, y on z = 0). With roll 0 the camera is held level: its x axis has no component along the
// board's y (down the screen, which is down for a screen standing upright), and its y axis points
// down as far as that allows. A positive roll then turns the camera about its optical axis from
// its x axis towards its y axis (the picture turns the other way). nullopt when the position lies
// in the board plane (no focus point exists there) or a value is not finite.
std::optional<CameraPose> poseLookingAt(const cv::Vec3d& position_board_cm,
                                        const cv::Vec2d& focus_board_cm, double roll_deg);

// A pose as the engine's frame analysis describes it, plus the roll of poseLookingAt.
struct PoseView {
    cv::Vec3d position_board_cm;
    // Where the optical axis meets z = 0, by the engine's formula
    // (C.x - Q02 / Q22 * C.z, C.y - Q12 / Q22 * C.z), Q = R_board_cam, C = position.
    cv::Vec2d focus_board_cm;
    cv::Vec3d euler_deg;  // cv::RQDecomp3x3 of R_board_cam, as the engine reports them
    double roll_deg = 0;  // inverse of poseLookingAt's roll
};

// nullopt when the optical axis is parallel to the board (Q22 == 0) or the pose is not finite.
std::optional<PoseView> viewOfPose(const CameraPose& pose);

// Camera 2's pose from camera 1's and the pair's extrinsics.
CameraPose cam2PoseOf(const CameraPose& cam1, const StereoExtrinsics& extrinsics);

// The board-to-camera transform as cv::solvePnP and cv::projectPoints take it:
// x_cam = Rodrigues(rvec_cam_board) * x_board + t_cam_board_cm.
struct BoardToCamera {
    cv::Vec3d rvec_cam_board;
    cv::Vec3d t_cam_board_cm;
};
BoardToCamera boardToCamera(const CameraPose& pose);

// The pair's mean pose the way the engine forms it: the two cameras' rotation vectors and
// translations (board to camera) averaged component by component, then turned back into a pose.
CameraPose engineMeanPose(const CameraPose& cam1, const CameraPose& cam2);

// Camera 1 of a pair whose two camera centres have their midpoint at `centre`'s position:
// camera 1 has `centre`'s orientation and sits half a baseline off it. That is close to, but not
// exactly, the pose the engine reports for the pair: cam1ForMeanPose hits that one.
CameraPose cam1AroundCentre(const CameraPose& centre, const StereoExtrinsics& extrinsics);

// Camera 1's pose that puts the pair's mean pose, as engineMeanPose forms it from `extrinsics`,
// at `mean` (to well below a micrometre and a microradian).
CameraPose cam1ForMeanPose(const CameraPose& mean, const StereoExtrinsics& extrinsics);

// The orientation (R_board_cam) whose cv::RQDecomp3x3, as the engine takes it, gives these
// angles in degrees: euler_deg[0] about the board's x axis, [1] about y, [2] about z, applied as
// Rz * Ry * Rx. All zero looks straight into the screen, held level.
cv::Matx33d rotationOfEuler(const cv::Vec3d& euler_deg);

// How far `rotation` turns, in degrees (0 to 180): the length of its rotation vector, exact down
// to the smallest angles. Two orientations A and B are rotationAngleDeg(A * B.t()) apart.
double rotationAngleDeg(const cv::Matx33d& rotation);

}  // namespace sim
