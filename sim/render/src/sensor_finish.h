// From the light a camera's pixels receive to the 8-bit numbers its sensor reports.
#pragma once

#include <opencv2/core.hpp>

#include "ray_table.h"
#include "sim_render/sensor_model.h"

namespace sim {

bool sensorModelValid(const SensorModel& sensor);

// The motion during the exposure and the lens's defocus, in place on a camera's CV_32F screen grey.
void defocus(cv::Mat& radiance, const SensorModel& sensor);

// Rows [begin, end) of one camera: vignetting, gain, offset, noise and rounding of `radiance`
// (CV_32F screen grey per pixel) into `out` (CV_8UC1, same size). `rays`: the camera's ray table,
// for the off-axis angle; `camera`: 0 or 1, so the two cameras get independent noise. A pixel's
// noise depends on the seed, the camera and the pixel only, so the result is the same however
// the rows are split between threads.
void finishRows(const cv::Mat& radiance, const RayTable& rays, const SensorModel& sensor,
                int camera, cv::Mat& out, int begin, int end);

}  // namespace sim
