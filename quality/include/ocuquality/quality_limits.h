// The limits a calibration must keep to be uploaded, and the verdict against them. The limits
// live in section [QUALITY] of "Ocuvane.ini" in the program folder, one key per figure
// (quality_figures.h); a key that is missing or not a positive number keeps its default.
#pragma once

#include <string>
#include <vector>

#include "ocuquality/quality_figures.h"

namespace ocuquality {

struct QualityLimits {
    double value[kFigureCount];
    QualityLimits();  // the defaults

    double& operator[](Figure f) { return value[static_cast<int>(f)]; }
    double operator[](Figure f) const { return value[static_cast<int>(f)]; }
};

// Reads [QUALITY] of the INI file at `path` over `limits`. False when the file cannot be read
// (the limits stay as they were); keys whose values are refused are named in `refused`.
bool loadLimits(const std::string& path, QualityLimits& limits, std::vector<std::string>& refused);

// "<folder of the running program>/Ocuvane.ini", empty when the folder cannot be found.
std::string settingsPathBesideProgram();

struct Verdict {
    bool passed = false;
    std::vector<Figure> failed;  // in table order
    // "<figure> <value> over <limit>" for each failed figure, e.g.
    // "baseline_change_percent 20.7 over 3".
    std::vector<std::string> reasons;
};

// A figure fails when it is above its limit or cannot be measured (not finite).
Verdict judge(const QualityFigures& figures, const QualityLimits& limits);

// A figure's value as the verdict and the report print it: three decimals, "n/a" when not finite.
std::string formatValue(double value);

}  // namespace ocuquality
