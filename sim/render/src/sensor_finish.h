// From the light a camera's pixels receive to the 8-bit numbers its sensor reports.
#pragma once

#include <opencv2/core.hpp>

#include "ray_table.h"
#include "sensor_model.h"

namespace sim {

bool sensorModelValid(const SensorModel& sensor);

// `radiance`: CV_32F screen grey per pixel (blurred in place); `rays`: the camera's ray table, for
// the off-axis angle; `camera`: 0 or 1, so the two cameras get independent noise. Writes `out`
// (CV_8UC1, same size). Every pixel's noise depends on the seed, the camera and the pixel only,
// so the result is the same however the rows are split between threads.
void finishCamera(cv::Mat& radiance, const RayTable& rays, const SensorModel& sensor, int camera,
                  cv::Mat out, bool parallel);

}  // namespace sim
