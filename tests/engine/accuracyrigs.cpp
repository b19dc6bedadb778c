/*
 * Defines three rigs of known truth and four rendered sets drawn from them, and builds the stereo
 * rig a definition stands for by altering the result of frontRig().
 */
#include "accuracyrigs.h"

#include <opencv2/calib3d.hpp>

#include <cmath>

namespace enginetest {

namespace {
const AccuracyRig kFront10{"front10", 10.0, {0.0021, -0.0043, 0.0016}, 1.0};
const AccuracyRig kNarrow6{"narrow6", 6.0, {-0.0035, 0.0052, 0.0024}, 1.25};
const AccuracyRig kBase12{"base12", 12.0, {0.0042, 0.0018, -0.0031}, 1.0};
}  // namespace

const std::vector<AccuracyRig>& accuracyRigs() {
    static const std::vector<AccuracyRig> rigs{kFront10, kNarrow6, kBase12};
    return rigs;
}

const std::vector<AccuracySet>& accuracySets() {
    static const std::vector<AccuracySet> sets{
        {"front10", kFront10, 0.8, 2.0, 100},
        {"front10sharp", kFront10, 0.5, 1.5, 300},
        {"narrow6", kNarrow6, 0.8, 2.0, 500},
        {"base12", kBase12, 0.8, 2.0, 700},
    };
    return sets;
}

Rig rigOf(const AccuracyRig& c) {
    Rig rig = frontRig(c.baselineCm);
    // M1 and M2 hold fx, fy, cx, cy; scaling the first two alone keeps the principal point, so
    // 331.2 becomes 414 at a scale of 1.25.
    for (double* m : {rig.record.M1, rig.record.M2}) {
        m[0] *= c.focalScale;
        m[1] *= c.focalScale;
    }
    // Replaces the rotation that frontRig() set; the true translation stays.
    cv::Rodrigues(c.trueRotation, rig.truth.R_cam2_cam1);
    return rig;
}

}  // namespace enginetest
