// The rendered rigs of known truth the accuracy test calibrates, for it and for the benchmarks
// that measure on the same rigs: one definition, so that their figures stay comparable.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

#include "enginetest.h"

namespace enginetest {

// A pair: the front rig's record with another baseline, a true rotation and lenses of another
// focal length.
struct AccuracyRig {
    const char* name;
    double baselineCm;
    cv::Vec3d trueRotation;  // Rodrigues vector, camera 1 to camera 2
    double focalScale;       // of the front rig's lenses: a narrower or a wider view
};

// A rendered set: one of the rigs, and the camera's blur and noise with the seed of the first
// view.
struct AccuracySet {
    const char* name;
    AccuracyRig rig;
    double blurPx, noiseDn;
    uint64_t seed;
};

// The distinct rigs: front10, narrow6, base12.
const std::vector<AccuracyRig>& accuracyRigs();
// The sets: front10, front10sharp (the same rig, a sharper camera), narrow6, base12.
const std::vector<AccuracySet>& accuracySets();

Rig rigOf(const AccuracyRig& rig);

}  // namespace enginetest
