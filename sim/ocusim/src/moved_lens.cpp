/*
 * Reads the description of a moved lens and applies it to the record a sensor's images are
 * rendered with. Parsing fills a local and hands it over only once each part is accepted, so a
 * refused text leaves the caller's lens unchanged. Applying does not check the sensor index, so it
 * needs a lens that parsing accepted.
 */
#include "moved_lens.h"

#include <cstring>
#include <vector>

#include "option_text.h"

namespace ocusim {

bool parseMovedLens(const std::string& text, MovedLens& lens, std::string& error) {
    const std::vector<std::string> parts = splitAt(text, ':');
    if (parts.size() < 3 || parts.size() > 5) {
        error = "a moved lens is SENSOR:CAMERA:FOCAL_PERCENT[:CX_PX[:CY_PX]]";
        return false;
    }
    MovedLens l;
    // The default 0 is a real sensor, so -1 stands for no match.
    l.camId = -1;
    for (int id = 0; id < HalvoBase::kSensorCount; ++id) {
        if (parts[0] == HalvoBase::sensorWord(id))
            l.camId = id;
    }
    if (l.camId < 0) {
        error = "no sensor \"" + parts[0] + "\" (front, rear, bottom, right, left, top)";
        return false;
    }
    if (parts[1] != "1" && parts[1] != "2") {
        error = "the camera is 1 or 2";
        return false;
    }
    l.camera = parts[1] == "1" ? 1 : 2;
    // Parts left out keep a shift of 0: "front:2:0.3:1.5" moves cx by 1.5 px and cy not at all.
    if (!parseNumber(parts[2], -20, 20, l.focalPercent) ||
        (parts.size() > 3 && !parseNumber(parts[3], -50, 50, l.cxPx)) ||
        (parts.size() > 4 && !parseNumber(parts[4], -50, 50, l.cyPx))) {
        error = "the focal change is a percentage within 20, the principal point's within 50 px";
        return false;
    }
    lens = l;
    return true;
}

void applyMovedLens(const MovedLens& lens, SensorRigs& rigs) {
    SensorRig& rig = rigs[lens.camId];
    // The record is packed: its doubles are read and written byte-wise.
    unsigned char* pinhole =
        reinterpret_cast<unsigned char*>(lens.camera == 1 ? rig.lens.M1 : rig.lens.M2);
    double m[4];
    std::memcpy(m, pinhole, sizeof m);
    // A change of 0.3 percent turns 500 px into 501.5; applied twice to one camera, the changes
    // add up on top of each other.
    m[0] *= 1 + lens.focalPercent / 100;
    m[1] *= 1 + lens.focalPercent / 100;
    m[2] += lens.cxPx;
    m[3] += lens.cyPx;
    std::memcpy(pinhole, m, sizeof m);
    rig.lensMoved = true;
}

}  // namespace ocusim
