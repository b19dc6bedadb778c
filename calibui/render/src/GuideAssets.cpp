/*
 * Maps a sensor mask and a guide stage to the animation's relative path and the help text id,
 * using the sensor table and a suffix for each stage.
 */
#include "calirender/GuideAssets.h"

#include "caliguide/CaliSensorTable.h"
#include "textids/TextIds.h"

namespace calirender {

namespace {

const char* stageSuffix(int stage) {
    switch (stage) {
        case 1:
            return "_init.gif";
        case 2:
            return "_rotate.gif";
        case 3:
            return "_second.gif";
        default:
            return nullptr;
    }
}

}  // namespace

QString GuideAnimationFile(int camMask, int stage) {
    const caliguide::CaliSensorInfo* sensor = caliguide::caliSensorInfo(camMask);
    const char* suffix = stageSuffix(stage);
    if (sensor == nullptr || suffix == nullptr)
        return QString();
    return QStringLiteral("theme/") + QLatin1String(sensor->word) + QLatin1String(suffix);
}

int GuideHelpTextId(int camMask, int stage) {
    const caliguide::CaliSensorInfo* sensor = caliguide::caliSensorInfo(camMask);
    // The suffix lookup serves here as the stage check, so both functions reject the same inputs;
    // past it, a stage other than 1 or 2 can only be 3.
    if (sensor == nullptr || stageSuffix(stage) == nullptr)
        return 0;
    return stage == 1 ? sensor->initHelpTextId : stage == 2 ? kTextRotateHelp : kTextSecondHelp;
}

}  // namespace calirender
