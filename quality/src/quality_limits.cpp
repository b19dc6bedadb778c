/*
 * Supplies the limits for the quality figures and judges measured values against them. Limits
 * start as the table's defaults, loading an INI file overwrites single ones, and the verdict walks
 * the same table, so its failures come out in table order. A refused or absent setting leaves the
 * limit that was there before.
 */
#include "ocuquality/quality_limits.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

namespace ocuquality {

namespace {

// Stripping \r lets files with Windows line ends match section names and keys.
std::string trimmed(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const size_t last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// A settings line longer than this is not one of ours.
constexpr size_t kMaxLine = 4096;

}  // namespace

QualityLimits::QualityLimits() {
    for (const FigureInfo& info : kFigures)
        value[static_cast<int>(info.figure)] = info.defaultLimit;
}

bool loadLimits(const std::string& path, QualityLimits& limits, std::vector<std::string>& refused) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (line.size() > kMaxLine)
            continue;
        line = trimmed(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[') {
            // Any other heading ends the section. When a key occurs twice, the last accepted value
            // stays.
            inSection = line == "[QUALITY]";
            continue;
        }
        const size_t equals = line.find('=');
        if (!inSection || equals == std::string::npos)
            continue;
        const std::string key = trimmed(line.substr(0, equals));
        const std::string text = trimmed(line.substr(equals + 1));
        for (const FigureInfo& info : kFigures) {
            if (key != info.iniKey)
                continue;
            size_t used = 0;
            double v = std::numeric_limits<double>::quiet_NaN();
            try {
                v = std::stod(text, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            // The whole text must be a number: "3.5px" stops after 3 of 5 characters. Empty text
            // gives used == size == 0, and only the NaN that `v` starts with refuses it.
            if (used == text.size() && std::isfinite(v) && v > 0)
                limits[info.figure] = v;
            else
                refused.push_back(key + "=" + text);
        }
    }
    return true;
}

std::string settingsPathBesideProgram() {
    char buffer[4096];
    // readlink does not terminate the string, so its length is taken from `n`.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return {};
    const std::string program(buffer, static_cast<size_t>(n));
    const size_t slash = program.rfind('/');
    if (slash == std::string::npos)
        return {};
    return program.substr(0, slash) + "/Ocuvane.ini";
}

std::string formatValue(double value) {
    if (!std::isfinite(value))
        return "n/a";
    char text[64];
    std::snprintf(text, sizeof(text), "%.3f", value);
    return text;
}

Verdict judge(const QualityFigures& figures, const QualityLimits& limits) {
    Verdict verdict;
    for (const FigureInfo& info : kFigures) {
        const double v = figures[info.figure];
        // A value equal to its limit passes. One that is not finite fails and reads like
        // "epipolar_mean_px n/a over 0.500".
        if (std::isfinite(v) && v <= limits[info.figure])
            continue;
        verdict.failed.push_back(info.figure);
        verdict.reasons.push_back(std::string(info.jsonName) + " " + formatValue(v) + " over " +
                                  formatValue(limits[info.figure]));
    }
    verdict.passed = verdict.failed.empty();
    return verdict;
}

}  // namespace ocuquality
