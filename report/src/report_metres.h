// The parts of report.html that say what the calibration means in metres and how it checks
// against itself: the depth error at working range, the map of the across-line disparity's
// uncertainty over the rectified image, the uncertainty of R and t, the odd-against-even
// cross-check and the test of the stored intrinsics. Drawn from the members "uncertainty",
// "depth_error", "cross_check" and "intrinsics_test" of report.json; a member that is missing or
// null draws a line saying so.
#pragma once

#include <QJsonObject>
#include <QString>

namespace ocureport {

// The sections, as HTML.
QString metresSections(const QJsonObject& report);

// For a failed verdict: the sentence naming the camera whose stored intrinsics no longer fit
// ("Camera 2's focal length fits the images 0.42 % longer than stored ..."), or empty.
QString movedLensAdvice(const QJsonObject& report);

}  // namespace ocureport
