// What the fleet page shows, computed once from the history's runs: each aircraft's sensors
// over time, the sensors that drifted beyond the limits since their previous calibration, each
// station's runs, refusals, baseline changes and screen bias. Written as fleet.json, which the
// report renderer (ocureport --fleet) draws.
#pragma once

#include <QByteArray>

#include <string>
#include <vector>

#include "ocufleet/FleetRuns.h"
#include "ocufleet/StationBias.h"

namespace ocufleet {

// Between a sensor's last two calibrations that went up and were verified: how far its
// baseline length moved (% of the earlier one) or its cameras turned against each other.
struct DriftLimits {
    double baselinePercent = 1.0;
    double rotationDeg = 0.5;
};

struct SensorDrift {
    std::string aircraft, sensor;
    std::string fromTime, toTime, fromStation, toStation;
    double baselinePercent = 0;  // signed
    double rotationDeg = -1;     // negative: unknown (a run without its extrinsics)
    bool beyond = false;
};

std::vector<SensorDrift> LatestDrift(const std::vector<FleetRun>& runs, const DriftLimits& limits);

// fleet.json: `source` names the history, `generated` the time of the page.
QByteArray FleetJson(const std::vector<FleetRun>& runs, const std::vector<StationBias>& bias,
                     const std::vector<SensorDrift>& drift, const DriftLimits& limits,
                     const std::string& source, const std::string& generated);

// The words of the station test, for the page and the README.
const char* StationTestWords();

}  // namespace ocufleet
