// The guide animation and help text of each sensor and guide stage.
#pragma once

#include <QString>

namespace calirender {

// "theme/front_init.gif", "theme/front_rotate.gif", "theme/front_second.gif", ... relative to
// the program folder; empty for a mask other than the six or a stage other than 1, 2 and 3.
QString GuideAnimationFile(int camMask, int stage);

// Text id of the stage's help: the sensor's 39..44 in stage 1, 45 in stage 2, 46 in stage 3;
// 0 where the animation file is empty.
int GuideHelpTextId(int camMask, int stage);

}  // namespace calirender
