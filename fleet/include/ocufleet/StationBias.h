// A station's screen bias, found across the fleet. With the intrinsics held fixed, a board
// shown a fraction larger than the tool believes gives the same pictures as the true board that
// fraction nearer, so every baseline that station measures comes out shorter by about that
// fraction; no single run can see it, the fleet can.
//
// The model: a calibration's signed baseline change from set 1 (%) is the sensor's own offset
// (per aircraft and sensor: a block) plus its station's bias plus noise. The blocks' offsets and
// the stations' biases are fitted by median polish (robust to odd runs), the biases centred on
// the fleet's median station. Then each station is tested against the rest of the fleet: for
// every block it shares with another station, d = the median of its own changes minus the
// median of the others' (each corrected by its station's fitted bias). The station's bias is
// the median of d; the test is Wilcoxon's signed-rank test of d against 0 (normal
// approximation, two-sided). A station is named when it shares at least kMinBlocks blocks, the
// test's p is below kAlpha divided by the number of stations, and the bias is at least
// kMinBiasPercent: smaller biases are within what a board's printing and a screen's pixels give.
#pragma once

#include <string>
#include <vector>

#include "ocufleet/FleetRuns.h"

namespace ocufleet {

inline constexpr int kMinBlocks = 6;
inline constexpr double kAlpha = 0.001;
inline constexpr double kMinBiasPercent = 0.1;

struct StationBias {
    std::string station;
    int runs = 0;            // calibrations with a baseline change
    int blocks = 0;          // aircraft-sensor pairs it shares with other stations
    double biasPercent = 0;  // its baselines against the fleet's (%); negative: they run short
    double pValue = 1;       // Wilcoxon signed-rank, two-sided
    bool named = false;
};

// One entry per station that has calibrations, sorted by name.
std::vector<StationBias> EstimateStationBias(const std::vector<FleetRun>& runs);

// The number of runs (in time order) after which `station` is named and stays named to the
// end; 0 when it is not named at the end.
int RunsUntilNamed(const std::vector<FleetRun>& runs, const std::string& station);

// How much larger (%) than the tool believes the station's screen shows the board, from its
// baseline bias: a board k times larger gives baselines 1/k as long.
inline double ScreenScalePercent(double biasPercent) {
    return (1.0 / (1.0 + biasPercent / 100.0) - 1.0) * 100.0;
}

}  // namespace ocufleet
