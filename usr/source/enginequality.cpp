/*
 * Gathers one engine's intrinsics, captured correspondences and solved stereo geometry into a
 * single input for the quality figures.
 */
#include "halvocalib/enginequality.h"

#include "calibsteps.h"

ocuquality::QualityInputs qualityInputsOf(const HalvoCalibRt& engine) {
    ocuquality::QualityInputs in;
    const StereoIntrinsics intrinsics = intrinsicsOf(engine.calibParam);
    in.K1 = intrinsics.K1;
    in.D1 = intrinsics.D1;
    in.K2 = intrinsics.K2;
    in.D2 = intrinsics.D2;
    in.imageSize = intrinsics.srcSize;
    in.objectPoints = engine.objectPoints;
    in.imagePoints1 = engine.imagePoints1;
    in.imagePoints2 = engine.imagePoints2;
    const StereoSolution& s = engine.solution;
    in.R = s.R;
    in.T = s.T;
    in.R1 = s.R1;
    in.R2 = s.R2;
    in.P1 = s.P1;
    in.P2 = s.P2;
    in.errReprEach = s.errReprEach;
    in.errReprAll = s.errReprAll;
    // The pose to compare against is whatever calibParam holds at the time of the call, while R
    // and T above come from the solution.
    in.beforeR = cv::Matx33d(engine.calibParam.R);
    in.beforeT = cv::Vec3d(engine.calibParam.t);
    return in;
}
