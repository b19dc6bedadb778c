#include "sim_render/rig_pose.h"

#include <opencv2/calib3d.hpp>

#include <cmath>

namespace sim {

namespace {

bool finite(const cv::Matx33d& m) {
    for (double v : m.val) {
        if (!std::isfinite(v))
            return false;
    }
    return true;
}

bool finite(const cv::Vec3d& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

cv::Matx33d rotationOf(const cv::Vec3d& rvec) {
    cv::Matx33d r;
    cv::Rodrigues(rvec, r);
    return r;
}

cv::Vec3d rvecOf(const cv::Matx33d& rotation) {
    cv::Vec3d r;
    cv::Rodrigues(rotation, r);
    return r;
}

// Camera 2's centre in camera 1's frame: it solves R * x + t = 0.
cv::Vec3d centre2InCam1(const StereoExtrinsics& extrinsics) {
    return -(extrinsics.R_cam2_cam1.t() * extrinsics.t_cam2_cam1_cm);
}

// The level camera looking along `axis` (unit): x horizontal (no board-y component), y as far
// down the screen as that allows. The axis must not be parallel to the board's y.
void levelAxes(const cv::Vec3d& axis, cv::Vec3d& x, cv::Vec3d& y) {
    x = cv::normalize(cv::Vec3d(0, 1, 0).cross(axis));
    y = axis.cross(x);
}

}  // namespace

StereoExtrinsics extrinsicsOfRecord(const HalvoBase::CalibParam& param) {
    StereoExtrinsics e;
    for (int i = 0; i < 9; ++i)
        e.R_cam2_cam1.val[i] = param.R[i];
    e.t_cam2_cam1_cm = cv::Vec3d(param.t[0], param.t[1], param.t[2]);
    return e;
}

std::optional<CameraPose> poseLookingAt(const cv::Vec3d& position_board_cm,
                                        const cv::Vec2d& focus_board_cm, double roll_deg) {
    if (!finite(position_board_cm) || !std::isfinite(focus_board_cm[0]) ||
        !std::isfinite(focus_board_cm[1]) || !std::isfinite(roll_deg) || position_board_cm[2] == 0)
        return std::nullopt;
    // The focus point lies on z = 0 and the camera does not, so the axis has a z component and is
    // never parallel to the board's y.
    const cv::Vec3d axis =
        cv::normalize(cv::Vec3d(focus_board_cm[0], focus_board_cm[1], 0) - position_board_cm);
    cv::Vec3d x0, y0;
    levelAxes(axis, x0, y0);
    const double roll = roll_deg * CV_PI / 180;
    const cv::Vec3d x = std::cos(roll) * x0 + std::sin(roll) * y0;
    const cv::Vec3d y = -std::sin(roll) * x0 + std::cos(roll) * y0;
    CameraPose pose;
    pose.position_board_cm = position_board_cm;
    pose.R_board_cam = cv::Matx33d(x[0], y[0], axis[0], x[1], y[1], axis[1], x[2], y[2], axis[2]);
    return pose;
}

std::optional<PoseView> viewOfPose(const CameraPose& pose) {
    const cv::Matx33d& q = pose.R_board_cam;
    const cv::Vec3d& c = pose.position_board_cm;
    if (!finite(q) || !finite(c) || q(2, 2) == 0)
        return std::nullopt;
    PoseView view;
    view.position_board_cm = c;
    view.focus_board_cm =
        cv::Vec2d(c[0] - q(0, 2) / q(2, 2) * c[2], c[1] - q(1, 2) / q(2, 2) * c[2]);
    cv::Matx33d upper, orthogonal;
    view.euler_deg = cv::RQDecomp3x3(q, upper, orthogonal);
    const cv::Vec3d axis = cv::normalize(cv::Vec3d(q(0, 2), q(1, 2), q(2, 2)));
    cv::Vec3d x0, y0;
    levelAxes(axis, x0, y0);
    const cv::Vec3d x(q(0, 0), q(1, 0), q(2, 0));
    view.roll_deg = std::atan2(x.dot(y0), x.dot(x0)) * 180 / CV_PI;
    return view;
}

CameraPose cam2PoseOf(const CameraPose& cam1, const StereoExtrinsics& extrinsics) {
    const cv::Vec3d centre2_cam1 = centre2InCam1(extrinsics);
    CameraPose cam2;
    cam2.R_board_cam = cam1.R_board_cam * extrinsics.R_cam2_cam1.t();
    cam2.position_board_cm = cam1.position_board_cm + cam1.R_board_cam * centre2_cam1;
    return cam2;
}

BoardToCamera boardToCamera(const CameraPose& pose) {
    const cv::Matx33d r_cam_board = pose.R_board_cam.t();
    return {rvecOf(r_cam_board), -(r_cam_board * pose.position_board_cm)};
}

CameraPose engineMeanPose(const CameraPose& cam1, const CameraPose& cam2) {
    const BoardToCamera a = boardToCamera(cam1), b = boardToCamera(cam2);
    const cv::Vec3d rvec = (a.rvec_cam_board + b.rvec_cam_board) / 2;
    const cv::Vec3d t = (a.t_cam_board_cm + b.t_cam_board_cm) / 2;
    CameraPose mean;
    mean.R_board_cam = rotationOf(-rvec);
    mean.position_board_cm = -(mean.R_board_cam * t);
    return mean;
}

CameraPose cam1AroundCentre(const CameraPose& centre, const StereoExtrinsics& extrinsics) {
    CameraPose cam1 = centre;
    cam1.position_board_cm =
        centre.position_board_cm - centre.R_board_cam * (centre2InCam1(extrinsics) * 0.5);
    return cam1;
}

CameraPose cam1ForMeanPose(const CameraPose& mean, const StereoExtrinsics& extrinsics) {
    // Start from the pair centred on the mean, then correct by what the engine's mean misses;
    // its averaging is so close to linear here that a few rounds settle it.
    CameraPose cam1 = cam1AroundCentre(mean, extrinsics);
    for (int round = 0; round < 5; ++round) {
        const CameraPose got = engineMeanPose(cam1, cam2PoseOf(cam1, extrinsics));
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

double rotationAngleDeg(const cv::Matx33d& rotation) {
    // From the sine (the skew-symmetric part) and the cosine (the trace) together: the
    // rotation-vector conversion calls any angle below about 0.0006 degrees zero, and that is
    // the size of the errors the calibration figures measure.
    const cv::Vec3d sine(rotation(2, 1) - rotation(1, 2), rotation(0, 2) - rotation(2, 0),
                         rotation(1, 0) - rotation(0, 1));
    const double cosine = (cv::trace(rotation) - 1) / 2;
    return std::atan2(cv::norm(sine) / 2, cosine) * 180 / CV_PI;
}

}  // namespace sim
