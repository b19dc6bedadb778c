// A camera whose lens has moved since the factory: the images are rendered with its focal
// lengths or principal point off the stored set 1, which the aircraft still holds and serves.
#pragma once

#include <string>

#include "ocusim_rigs/sensor_rigs.h"

namespace ocusim {

struct MovedLens {
    int camId = 0;
    int camera = 2;             // 1 or 2 of the pair
    double focalPercent = 0;    // fx and fy rendered this much longer (negative: shorter)
    double cxPx = 0, cyPx = 0;  // principal point rendered this far off the stored one
};

// Parses "SENSOR:CAMERA:FOCAL_PERCENT[:CX_PX[:CY_PX]]", SENSOR a sensor word ("front", ...),
// CAMERA 1 or 2, FOCAL_PERCENT within +-20, CX_PX and CY_PX within +-50. False, with `error`, on
// anything else.
bool parseMovedLens(const std::string& text, MovedLens& lens, std::string& error);

// Renders `lens.camera` of `lens.camId` moved: changes that rig's `lens` record only.
void applyMovedLens(const MovedLens& lens, SensorRigs& rigs);

}  // namespace ocusim
