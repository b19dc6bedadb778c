/*
 * Turns a rotation vector in degrees into a matrix and composes it with a pose, leaving the input
 * pose as it was.
 */
#include "pair_pose.h"

#include <opencv2/calib3d.hpp>

namespace ocusim {

namespace {

cv::Matx33d rotationOfRvec(const cv::Vec3d& rvec) {
    cv::Matx33d r;
    cv::Rodrigues(rvec, r);
    return r;
}

}  // namespace

sim::CameraPose perturbed(const sim::CameraPose& pose, const cv::Vec3d& rotation_deg,
                          const cv::Vec3d& shift_board_cm) {
    sim::CameraPose moved;
    // Multiplying on the right turns about the camera's axes; on the left it would be the board's.
    moved.R_board_cam = pose.R_board_cam * rotationOfRvec(rotation_deg * (CV_PI / 180));
    moved.position_board_cm = pose.position_board_cm + shift_board_cm;
    return moved;
}

}  // namespace ocusim
