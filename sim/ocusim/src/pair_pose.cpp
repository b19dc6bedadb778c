#include "pair_pose.h"

#include <opencv2/calib3d.hpp>

#include <cmath>

namespace ocusim {

namespace {

cv::Matx33d rotationOfRvec(const cv::Vec3d& rvec) {
    cv::Matx33d r;
    cv::Rodrigues(rvec, r);
    return r;
}

}  // namespace

sim::CameraPose cam1ForMeanPose(const sim::CameraPose& mean, const sim::StereoExtrinsics& truth) {
    // Start with camera 1 half a baseline off the mean, then correct by what the mean misses;
    // the engine's averaging is so close to linear here that a few rounds settle it.
    const cv::Vec3d camera2InCamera1 = -(truth.R_cam2_cam1.t() * truth.t_cam2_cam1_cm);
    sim::CameraPose cam1 = mean;
    cam1.position_board_cm = mean.position_board_cm - mean.R_board_cam * (camera2InCamera1 * 0.5);
    for (int round = 0; round < 5; ++round) {
        const sim::CameraPose got = sim::engineMeanPose(cam1, sim::cam2PoseOf(cam1, truth));
        cam1.R_board_cam = mean.R_board_cam * got.R_board_cam.t() * cam1.R_board_cam;
        cam1.position_board_cm += mean.position_board_cm - got.position_board_cm;
    }
    return cam1;
}

cv::Matx33d rotationOfEuler(const cv::Vec3d& euler_deg) {
    const cv::Vec3d a = euler_deg * (CV_PI / 180);
    const cv::Matx33d rx(1, 0, 0, 0, std::cos(a[0]), -std::sin(a[0]), 0, std::sin(a[0]),
                         std::cos(a[0]));
    const cv::Matx33d ry(std::cos(a[1]), 0, std::sin(a[1]), 0, 1, 0, -std::sin(a[1]), 0,
                         std::cos(a[1]));
    const cv::Matx33d rz(std::cos(a[2]), -std::sin(a[2]), 0, std::sin(a[2]), std::cos(a[2]), 0, 0,
                         0, 1);
    return rz * ry * rx;
}

sim::CameraPose perturbed(const sim::CameraPose& pose, const cv::Vec3d& rotation_deg,
                          const cv::Vec3d& shift_board_cm) {
    sim::CameraPose moved;
    moved.R_board_cam = pose.R_board_cam * rotationOfRvec(rotation_deg * (CV_PI / 180));
    moved.position_board_cm = pose.position_board_cm + shift_board_cm;
    return moved;
}

}  // namespace ocusim
