// What a camera's optics and sensor do to the light of the screen, beyond the geometry.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>

namespace sim {

// Applied to each camera's image in this order (the motion with the defocus); a value that is not
// finite makes the render fail, a negative blur, motion or noise counts as none, vignetting is
// clamped to 0..1.
struct SensorModel {
    double defocusSigma_px = 0;  // Gaussian blur standard deviation; 0 = in focus
    double vignetting = 0;       // 0 = none, 1 = the full cos^4 fall-off of the off-axis angle
    double gain = 1;             // digital numbers per screen grey level
    double offset_dn = 0;        // added after the gain (the dark level)
    double noiseSigma_dn = 0;    // zero-mean, near-Gaussian noise per pixel
    // The same seed gives the same noise; a streamer passes a new seed per frame.
    uint64_t noiseSeed = 0;
    // The pair moving while the shutter is open: the picture slides motionBlur_px along
    // motionAngle_deg (from the image's x axis towards its y axis) from where the pose puts it,
    // so each pixel averages what lies on that line behind it. 0 = held still.
    double motionBlur_px = 0;
    double motionAngle_deg = 0;
};

// The kernel of motionBlur_px along motionAngle_deg for cv::filter2D (anchor at its centre): the
// line from the centre backwards, drawn with bilinear weights, summing to 1. Empty for a length
// below a hundredth of a pixel; lengths beyond 200 px count as 200.
cv::Mat motionKernel(double length_px, double angle_deg);

}  // namespace sim
