// The fleet's history as its statistics read it: each calibration run's station, aircraft,
// sensor, time and figures, in time order. Built from history rows, whichever database or
// generator they came from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ocuarchive/History.h"
#include "ocuarchive/RunFigures.h"

namespace ocufleet {

struct FleetRun {
    int64_t id = 0;
    std::string timeIso;
    std::string station, aircraft, sensor, kind, verdict;
    bool uploaded = false, verified = false;
    bool hasFigures = false;
    ocuarchive::RunFigures figures;
    // Signed baseline length change from set 1 in %, NaN when unknown.
    double baselineChangePercent = 0;
};

// The rows in time order (then by run number); figures parsed where the row has them.
std::vector<FleetRun> FleetRunsOf(const std::vector<ocuarchive::HistoryRow>& rows);

}  // namespace ocufleet
