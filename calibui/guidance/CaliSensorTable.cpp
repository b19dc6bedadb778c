#include "CaliSensorTable.h"

#include "halvobase.h"

namespace caliguide {

namespace {

// The text table numbers its per-sensor texts front, rear, upward, downward, left, right; the
// camera ids run front, rear, downward, right, left, upward.
constexpr CaliSensorInfo kSensors[] = {
    {1, 0, 32, 39, 48, {80, 86, 92}, 90.0, HalvoBase::sensorWord(0)},
    {2, 1, 33, 40, 49, {81, 87, 93}, -90.0, HalvoBase::sensorWord(1)},
    {4, 2, 35, 42, 51, {83, 89, 95}, 0.0, HalvoBase::sensorWord(2)},
    {8, 3, 37, 44, 53, {85, 91, 97}, 0.0, HalvoBase::sensorWord(3)},
    {16, 4, 36, 43, 52, {84, 90, 96}, 0.0, HalvoBase::sensorWord(4)},
    {32, 5, 34, 41, 50, {82, 88, 94}, 0.0, HalvoBase::sensorWord(5)},
};

constexpr bool tableInCameraOrder() {
    int id = 0;
    for (const CaliSensorInfo& s : kSensors) {
        if (s.camId != id || s.camMask != HalvoBase::sensorBit(id))
            return false;
        ++id;
    }
    return id == HalvoBase::kSensorCount;
}
static_assert(tableInCameraOrder());

}  // namespace

const CaliSensorInfo* caliSensorInfo(int camMask) {
    const int camId = HalvoBase::camIdOfBit(camMask);
    if (camId < 0)
        return nullptr;
    return &kSensors[camId];
}

}  // namespace caliguide
