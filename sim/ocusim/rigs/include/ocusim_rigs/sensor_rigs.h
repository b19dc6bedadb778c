// The six stereo pairs of the virtual aircraft: what its flash holds from the factory and what
// the cameras really are.
//
// Each pair's true intrinsics are its factory ones; its true rotation and translation between
// the cameras differ from the factory values by a few tenths of a degree and a few millimetres,
// as on an aircraft that needs recalibration. R, t take points from camera 1's frame to camera
// 2's, t in cm (the record's convention).
//
// The front and rear pairs read their 640 x 400 chips out a quarter turn round, so their images
// are 400 columns by 640 rows and their baseline runs along the image's y axis: held level in
// front of the screen, camera 2 to the right of camera 1, they see the board rolled by the 90 or
// -90 degrees that the tool expects of them, and the board fits their view at every target pose
// the engine derives.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "halvobase.h"
#include "sim_render/rig_pose.h"

namespace ocusim {

struct SensorRig {
    int camId = 0;
    // Set 1 as delivered, with its rectification. The record is packed; aligned here, so code
    // that reads its doubles through pointers reads them from aligned addresses.
    alignas(8) HalvoBase::CalibParam factory{};
    // What the images are rendered with: set 1, unless a moved lens was asked for (its focal
    // lengths or principal point then differ from the record the aircraft serves).
    alignas(8) HalvoBase::CalibParam lens{};
    bool lensMoved = false;
    sim::StereoExtrinsics truth;  // what the cameras really are
    HalvoBase::CaIMUParam imu{};  // opaque to the tool; the same for every set
};

using SensorRigs = std::array<SensorRig, HalvoBase::kSensorCount>;

// Builds all six. Deterministic.
SensorRigs makeSensorRigs();

// The factory remap tables of a pair, as the tool's conversion writes them from set 1's
// rectification: camera 1's "DPU_1.0" table, then camera 2's. A few milliseconds each.
std::vector<uint8_t> makeFactoryTables(int camId);

// The roll about the viewing axis, in degrees, that the tool's guidance expects of a sensor:
// 90 front, -90 rear, 0 for the others.
double expectedRollDeg(int camId);

}  // namespace ocusim
