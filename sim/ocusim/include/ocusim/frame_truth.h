// The image part with bit 4 of the virtual aircraft's frames (sent when the subscription's
// required parts include it): where the pair really was when the frame was rendered.
//
// Board-centred frame, cm and degrees: origin at the centre of the marker area, x right, y down
// the screen, z into it (the pair in front of the screen has z < 0). The mean pose is the pair's
// pose as the engine forms it (the two cameras' board-to-camera rotation vectors and translations
// averaged); its focus point is where its optical axis meets the screen, its Euler angles those
// of the RQ decomposition of its orientation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ocusim {

// Little-endian, laid out without padding (checked below), so it goes out as it is in memory.
struct FrameTruth {
    int32_t sensorBit;
    int32_t target;   // index of the target pose being flown to or held; -1 without the autopilot
    int32_t holding;  // 1 while held still at that target
    int32_t tour;     // passes over the targets completed before this one
    double meanPosition[3];
    double meanFocus[2];
    double meanEuler[3];
    double cam1Position[3];
    double cam1Rotation[9];  // camera 1's axes in board coordinates, row-major (R_board_cam)
};

static_assert(sizeof(FrameTruth) == 16 + 20 * 8);
static_assert(offsetof(FrameTruth, meanPosition) == 16);
static_assert(offsetof(FrameTruth, cam1Rotation) == 16 + 11 * 8);

}  // namespace ocusim
