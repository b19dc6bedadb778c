// Poses of the pair in the terms the engine reports: the mean of the two cameras' poses
// (rotation vectors and translations averaged, see sim::engineMeanPose), board-centred, cm.
#pragma once

#include <opencv2/core.hpp>

#include "rig_pose.h"

namespace ocusim {

// Camera 1's pose that puts the pair's mean pose, as the engine forms it from the true
// extrinsics, at `mean` (to well below a micrometre and a microradian).
sim::CameraPose cam1ForMeanPose(const sim::CameraPose& mean, const sim::StereoExtrinsics& truth);

// The orientation (R_board_cam) whose RQ decomposition, as the engine takes it, gives these
// angles in degrees: euler[0] about the board's x axis, [1] about y, [2] about z, applied as
// Rz * Ry * Rx. All zero looks straight into the screen, held level.
cv::Matx33d rotationOfEuler(const cv::Vec3d& euler_deg);

// A small rotation about `axis_deg`'s direction by its length in degrees, applied to `pose` in
// the camera's own frame, plus a shift in board cm: the hand's tremor.
sim::CameraPose perturbed(const sim::CameraPose& pose, const cv::Vec3d& rotation_deg,
                          const cv::Vec3d& shift_board_cm);

}  // namespace ocusim
