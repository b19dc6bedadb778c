// The virtual aircraft's truth on disk, so a calibration can be judged against it.
//
// An OpenCV YAML file with one map per sensor, named by its file-name word ("front", "rear",
// "bottom", "right", "left", "top"), each holding:
//   R        3 x 3 double, the true rotation from camera 1 to camera 2
//   t        3 x 1 double, the true translation from camera 1 to camera 2, cm
//   M1, M2   3 x 3 double camera matrices, D1, D2 1 x 5 distortion (k1 k2 p1 p2 k3): the
//            intrinsics the images are rendered with (set 1's, unless a lens was moved)
//   srcCols, srcRows   the size of one camera image
//   lensMoved          1 when a camera of the pair was rendered with a moved lens, else 0;
//                      then also storedM1, storedM2: set 1's camera matrices, which the
//                      aircraft serves
#pragma once

#include <string>

#include "ocusim_rigs/sensor_rigs.h"

namespace ocusim {

// false when the file cannot be written.
bool writeTruthFile(const std::string& path, const SensorRigs& rigs);

}  // namespace ocusim
