#include "caliguide/CaliSensorTable.h"

#include "halvobase.h"
#include "textids/TextIds.h"

namespace caliguide {

namespace {

// Each sensor's texts by the place its name gives it (TextIds.h); the text table numbers them
// front, rear, upward, downward, left, right, the camera ids run front, rear, downward, right,
// left, upward.
constexpr CaliSensorInfo kSensors[] = {
#define CALI_SENSOR_TEXTS(place)                                                 \
    kText##place##Title, kText##place##InitHelp, kText##place##LensHint, {       \
        kText##place##Calibrating, kText##place##Succeeded, kText##place##Failed \
    }
    {1, 0, CALI_SENSOR_TEXTS(Front), 90.0, HalvoBase::sensorWord(0)},
    {2, 1, CALI_SENSOR_TEXTS(Rear), -90.0, HalvoBase::sensorWord(1)},
    {4, 2, CALI_SENSOR_TEXTS(Downward), 0.0, HalvoBase::sensorWord(2)},
    {8, 3, CALI_SENSOR_TEXTS(Right), 0.0, HalvoBase::sensorWord(3)},
    {16, 4, CALI_SENSOR_TEXTS(Left), 0.0, HalvoBase::sensorWord(4)},
    {32, 5, CALI_SENSOR_TEXTS(Upward), 0.0, HalvoBase::sensorWord(5)},
#undef CALI_SENSOR_TEXTS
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
