// The stereo solve as a least-squares problem of our own, so that its Jacobian at the optimum is
// at hand: the covariance of the extrinsics, cheap re-solves of parts of the data (a view left
// out, the odd or the even views) started from the full solution, and a solve with the cameras'
// focal lengths and principal points free.
//
// The model is the engine's solve (the vision library's stereo calibration with fixed
// intrinsics): each view's board pose in camera 1 (rvec_cam1_board, t_cam1_board_cm), the pose
// of camera 2 from camera 1 (r, t: R = exp(r) takes camera 1's points into camera 2's frame, t
// in cm), and the stored pinhole and distortion of both cameras; the residuals are the corners'
// reprojection errors in both images (px). Gauss-Newton on the normal equations, each view's
// pose eliminated by its Schur complement: the shared block is 6 x 6, or 10 x 10 with a lens
// free (14 x 14 with both), whatever the number of views.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

#include "ocuquality/quality_figures.h"

namespace ocuquality {

// What the bundle is solved on: the points and the stored intrinsics of QualityInputs.
struct BundleData {
    const PointLists3f* objectPoints = nullptr;  // board cm, per view
    const PointLists2f* imagePoints1 = nullptr;  // camera 1 px, per view
    const PointLists2f* imagePoints2 = nullptr;  // camera 2 px, per view
    cv::Matx33d K1, K2;
    cv::Mat D1, D2;  // 1 x 5 double
};

BundleData bundleDataOf(const QualityInputs& in);

// The parameters. Poses are indexed by view number of the data, whichever views are solved.
struct BundleState {
    std::vector<cv::Vec3d> rvecCam1Board, tCam1BoardCm;
    cv::Vec3d r, tCm;  // camera 1 to camera 2
    // Each camera's fitted focal lengths and principal point minus the stored ones (fx, fy, cx,
    // cy px); zero for a camera whose lens is held.
    cv::Vec4d lensOffsetPx[2];
};

// Which cameras' fx, fy, cx, cy are free: 0 none (the engine's solve), 1, 2, or 3 both.
struct BundleSetup {
    std::vector<int> views;  // the views solved (indices into the data)
    int freeCamera = 0;
    int maxIterations = 20;
};

struct BundleFit {
    bool solved = false;
    int iterations = 0;
    double ssrPx2 = 0;     // sum of squared residuals over both cameras' x and y
    int residuals = 0;     // 2 per corner per camera
    int parameters = 0;    // 6 per view, 6 shared, 4 more with a free lens
    double sigma2Px2 = 0;  // ssr / (residuals - parameters): the noise variance per coordinate
    // The residuals' covariance over a corner's camera 1 x, y and camera 2 x, y (px^2), scaled
    // like sigma2.
    cv::Matx44d cornerCovariance;
    // Covariance of (omega, t, lens offset): omega the small rotation that turns the solved R
    // into the true one (R_true = exp(omega) R, rad, camera 2's axes), t in cm, the lens offset
    // in px (camera 1's first when both are free); 6 x 6, 10 x 10 or 14 x 14. Propagated from
    // cornerCovariance, so that errors common to both cameras count for what they do to the
    // extrinsics.
    cv::Mat covariance;
    // The extrinsics a Gauss-Newton step from this optimum gives with each solved view left out,
    // in the order of setup.views: omega of R_i R^T (rad) and t_i (cm). A step from the optimum
    // of all the others is as good as a re-solve to first order in the view's influence, at the
    // price of nothing but the linearisation already made.
    std::vector<cv::Vec3d> leaveOneOutOmega, leaveOneOutTCm;
};

// Board poses of the given views from camera 1's corners alone (a start for solveBundle).
bool initialPoses(const BundleData& data, const std::vector<int>& views, BundleState& state);

// Refines `state` over `setup.views` to the optimum and linearises there. With `leaveOneOut`,
// also the one-step estimates without each view. False when the normal equations are singular
// or the data malformed; throws nothing.
bool solveBundle(const BundleData& data, const BundleSetup& setup, BundleState& state,
                 BundleFit& fit, bool leaveOneOut = false);

// omega (rad) of a * b^T: the small rotation from b to a.
cv::Vec3d rotationOmega(const cv::Matx33d& a, const cv::Matx33d& b);

}  // namespace ocuquality
