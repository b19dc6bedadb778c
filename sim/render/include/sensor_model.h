// What a camera's optics and sensor do to the light of the screen, beyond the geometry.
#pragma once

#include <cstdint>

namespace sim {

// Applied to each camera's image in this order; a value that is not finite makes the render fail,
// a negative blur or noise counts as none, vignetting is clamped to 0..1.
struct SensorModel {
    double defocusSigma_px = 0;  // Gaussian blur standard deviation; 0 = in focus
    double vignetting = 0;       // 0 = none, 1 = the full cos^4 fall-off of the off-axis angle
    double gain = 1;             // digital numbers per screen grey level
    double offset_dn = 0;        // added after the gain (the dark level)
    double noiseSigma_dn = 0;    // zero-mean, near-Gaussian noise per pixel
    // The same seed gives the same noise; a streamer passes a new seed per frame.
    uint64_t noiseSeed = 0;
};

}  // namespace sim
