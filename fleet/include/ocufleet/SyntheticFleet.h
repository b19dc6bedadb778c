// A fleet's history made up, row for row as real runs record it (the verdict's figures and
// limits, the baseline before and after, the result's extrinsics), for the statistics' tests,
// the fleet page's benchmark and a quick look at the page. The line it plays: in each round
// every aircraft comes to one station (chosen at random) and has each of its sensors
// calibrated there, one day per round.
#pragma once

#include <cstdint>
#include <vector>

#include "ocuarchive/History.h"

namespace ocufleet {

struct SyntheticFleetOptions {
    int aircraft = 12;
    int sensors = 6;  // the first n sensor words
    int stations = 3;
    int rounds = 4;
    int biasedStation = -1;          // index of the station whose screen is off; -1: none
    double screenScalePercent = 0;   // how much larger that screen shows the board
    double noisePercent = 0.1;       // one calibration's scatter of the baseline (1 sigma, %)
    double driftPercent = 0.05;      // a sensor's own change between rounds (1 sigma, %)
    double sensorOffsetPercent = 3;  // each sensor's true offset from set 1: up to this
    // The first aircraft's first sensor knocked in the last round: its baseline that much longer
    // (%), as a sensor that drifted since its previous calibration.
    double knockPercent = 0;
    uint32_t seed = 1;
};

// Station names are "station-1" ..., aircraft names 16 hex digits; rows in time order.
std::vector<ocuarchive::HistoryRow> SyntheticFleet(const SyntheticFleetOptions& options);

}  // namespace ocufleet
