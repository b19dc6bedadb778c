// The limits a calibration must keep to be uploaded, and the verdict against them. The limits
// live in section [QUALITY] of "Ocuvane.ini" in the program folder, one key per figure
// (quality_figures.h). The file is read as an operator writes it: a UTF-8 byte-order mark, the
// section's name in any case, keys in any case, comments after ';' or '#' on their own line or
// after a section name or value. A key that is missing keeps its default; every line of
// [QUALITY] that is not taken (a key this tool does not know, a value that is not a number or is
// outside the limit's range, a key given again) is kept in `ignored`, which the run's output,
// report.json and the report page repeat.
#pragma once

#include <string>
#include <vector>

#include "ocuquality/quality_figures.h"

namespace ocuquality {

// A line of [QUALITY] whose value was not taken, and why.
struct IgnoredLimit {
    std::string entry;   // as written, trimmed, shown printable (shownText), at most 120 bytes
    std::string reason;  // e.g. "outside its range 0.5 to 15 %; the limit stays 5 %"
    std::string line() const { return entry + ": " + reason; }
    bool operator==(const IgnoredLimit&) const = default;
};

struct QualityLimits {
    double value[kFigureCount];
    std::vector<IgnoredLimit> ignored;  // what the settings file said that was not taken
    QualityLimits();                    // the defaults, nothing ignored

    double& operator[](Figure f) { return value[static_cast<int>(f)]; }
    double operator[](Figure f) const { return value[static_cast<int>(f)]; }
};

// Reads [QUALITY] of the INI file at `path` over `limits`, adding what it does not take to
// `limits.ignored`. False when there is no file there (the limits stay as they were, nothing is
// ignored: the defaults are meant); a file that is there but cannot be read, or is not UTF-8,
// returns false too and is named in `ignored`.
bool loadLimits(const std::string& path, QualityLimits& limits);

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
