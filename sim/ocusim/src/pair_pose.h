// Poses of the pair in the terms the engine reports: the mean of the two cameras' poses
// (rotation vectors and translations averaged, see sim::engineMeanPose), board-centred, cm.
#pragma once

#include <opencv2/core.hpp>

#include "sim_render/rig_pose.h"

namespace ocusim {

// A small rotation about `axis_deg`'s direction by its length in degrees, applied to `pose` in
// the camera's own frame, plus a shift in board cm: the hand's tremor.
sim::CameraPose perturbed(const sim::CameraPose& pose, const cv::Vec3d& rotation_deg,
                          const cv::Vec3d& shift_board_cm);

}  // namespace ocusim
