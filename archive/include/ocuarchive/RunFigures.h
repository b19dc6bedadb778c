// The figures of a calibration run as its history row keeps them (column "figures"): every
// judged figure and its limit from the verdict's report.json, and the baseline's length before
// (set 1) and after, so that the fleet's statistics read rows, not reports.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ocuarchive {

struct RunFigures {
    std::map<std::string, double> figures;  // report.json "figures": name -> value
    std::map<std::string, double> limits;   // report.json "thresholds": name -> limit
    double baselineBeforeMm = -1;           // set 1's; negative: unknown
    double baselineAfterMm = -1;            // the result's
    // The result's extrinsics (camera 1 to camera 2, t in cm), row-major; empty when unknown.
    std::vector<double> afterR, afterTCm;
    // Signed: (after - before) / before x 100; NaN when unknown. A screen larger than the tool
    // believes makes every baseline a station measures shorter by about the same fraction.
    double baselineLengthChangePercent() const;
};

// The compact JSON text the row keeps, from a report.json; empty when it is not a verdict's.
std::string FiguresOfReport(const std::vector<uint8_t>& reportJson);
std::string FiguresText(const RunFigures& figures);

// The row's text back; false (and `out` empty) when it is empty or not figures.
bool ParseFigures(const std::string& text, RunFigures& out);

}  // namespace ocuarchive
