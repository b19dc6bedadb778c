// The station test on the rows of real fleets: every calibration that scripts/make-fleet.sh made
// against ocusim (Ocutool --calibrate of 12 aircraft, each its own --ident, x 6 sensors at 3
// stations, 3 rounds), once with station-2's screen showing the board 0.4 % larger and once with
// no station off. The rows are what the station test reads from the history (station, aircraft,
// sensor, signed baseline change from set 1), in time order, as make-fleet.sh writes them to
// runs.csv. Beside them, fleets drawn from the measured spread of those runs: each calibration's
// change is its sensor's fitted offset plus a residual drawn from the real runs' residuals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "ocufleet/FleetRuns.h"
#include "ocufleet/StationBias.h"

using namespace ocufleet;

namespace {

constexpr int kSeeds = 10;
constexpr double kScreenPercent = 0.4;
constexpr int kFirstRound = 72;  // 12 aircraft x 6 sensors, each seen by one station only

std::string dataFile(const char* name) {
    return buildpaths::SourceDir() + "/tests/fleet/data/" + name;
}

// runs.csv: a header, then time,id,station,aircraft,sensor,baseline_change_percent.
std::vector<FleetRun> readRuns(const std::string& path) {
    std::vector<FleetRun> runs;
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line))
        return runs;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');)
            f.push_back(cell);
        if (f.size() != 6)
            return {};
        FleetRun r;
        r.timeIso = f[0];
        r.id = std::stoll(f[1]);
        r.station = f[2];
        r.aircraft = f[3];
        r.sensor = f[4];
        r.kind = "calibration";
        r.baselineChangePercent = f[5].empty() ? NAN : std::stod(f[5]);
        runs.push_back(r);
    }
    return runs;
}

const StationBias* find(const std::vector<StationBias>& all, const std::string& station) {
    for (const StationBias& b : all) {
        if (b.station == station)
            return &b;
    }
    return nullptr;
}

std::string blockOf(const FleetRun& r) {
    return r.aircraft + "/" + r.sensor;
}

// Each sensor's changes once each station's fitted bias is taken off.
std::map<std::string, std::vector<double>> correctedChanges(const std::vector<FleetRun>& runs) {
    const std::vector<StationBias> bias = EstimateStationBias(runs);
    std::map<std::string, std::vector<double>> changes;
    for (const FleetRun& r : runs)
        changes[blockOf(r)].push_back(r.baselineChangePercent - find(bias, r.station)->biasPercent);
    return changes;
}

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (const double x : v)
        sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

std::map<std::string, double> blockOffsets(const std::vector<FleetRun>& runs) {
    std::map<std::string, double> offsets;
    for (const auto& [block, v] : correctedChanges(runs))
        offsets[block] = mean(v);
    return offsets;
}

// One calibration's scatter as the real runs show it: each corrected change less its sensor's
// mean, widened by sqrt(n / (n - 1)) because the mean was taken from the same n runs.
std::vector<double> residuals(const std::vector<FleetRun>& runs) {
    std::vector<double> out;
    for (const auto& [block, v] : correctedChanges(runs)) {
        if (v.size() < 2)
            continue;
        const double n = static_cast<double>(v.size()), m = mean(v);
        for (const double x : v)
            out.push_back((x - m) * std::sqrt(n / (n - 1)));
    }
    return out;
}

// The real fleet's schedule and sensor offsets with fresh noise drawn from `pool`; the
// station `biased` sees a board `screenPercent` larger, so its baselines come out that much
// shorter.
std::vector<FleetRun> drawnFleet(const std::vector<FleetRun>& real, const std::vector<double>& pool,
                                 uint32_t seed, const std::string& biased, double screenPercent) {
    const std::map<std::string, double> offsets = blockOffsets(real);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
    std::vector<FleetRun> runs = real;
    for (FleetRun& r : runs) {
        double change = offsets.at(blockOf(r)) + pool[pick(rng)];
        if (r.station == biased)
            change = ((1 + change / 100) / (1 + screenPercent / 100) - 1) * 100;
        r.baselineChangePercent = change;
    }
    return runs;
}

double spread(const std::vector<double>& v) {
    double sum = 0, squares = 0;
    for (const double x : v) {
        sum += x;
        squares += x * x;
    }
    const double n = static_cast<double>(v.size());
    return std::sqrt(std::max(0.0, squares / n - (sum / n) * (sum / n)));
}

class RealFleet : public ::testing::Test {
  protected:
    void SetUp() override {
        biased = readRuns(dataFile("real-fleet-biased.csv"));
        plain = readRuns(dataFile("real-fleet-plain.csv"));
        ASSERT_EQ(biased.size(), 216u) << "12 aircraft x 6 sensors x 3 rounds";
        ASSERT_EQ(plain.size(), 216u);
        pool = residuals(biased);
        const std::vector<double> more = residuals(plain);
        pool.insert(pool.end(), more.begin(), more.end());
    }
    std::vector<FleetRun> biased, plain;
    std::vector<double> pool;
};

TEST_F(RealFleet, AScreenFourTenthsOfAPercentLargeIsNamedWithItsBias) {
    const std::vector<StationBias> bias = EstimateStationBias(biased);
    ASSERT_EQ(bias.size(), 3u);
    const StationBias* two = find(bias, "station-2");
    ASSERT_NE(two, nullptr);
    EXPECT_TRUE(two->named) << "p " << two->pValue << " over " << two->blocks;
    EXPECT_NEAR(ScreenScalePercent(two->biasPercent), kScreenPercent, 0.1);
    EXPECT_LT(two->biasPercent, 0) << "a larger board makes baselines shorter";
    for (const char* other : {"station-1", "station-3"}) {
        EXPECT_FALSE(find(bias, other)->named) << other;
        EXPECT_LT(std::abs(find(bias, other)->biasPercent), kMinBiasPercent) << other;
    }
    const int after = RunsUntilNamed(biased, "station-2");
    EXPECT_GT(after, kFirstRound) << "the first round gives no sensor two stations";
    EXPECT_LE(after, static_cast<int>(biased.size()));
    std::printf(
        "real fleet: station-2 named after %d of %zu runs, bias %+.3f %%, screen %+.3f %%, "
        "p %.2g over %d shared sensors; residual spread %.4f %%\n",
        after, biased.size(), two->biasPercent, ScreenScalePercent(two->biasPercent), two->pValue,
        two->blocks, spread(pool));
}

TEST_F(RealFleet, NoStationIsNamedInTheRealFleetWithoutBias) {
    for (const StationBias& b : EstimateStationBias(plain)) {
        EXPECT_FALSE(b.named) << b.station << " bias " << b.biasPercent << " p " << b.pValue;
        EXPECT_LT(std::abs(b.biasPercent), kMinBiasPercent) << b.station;
        std::printf("real fleet without bias: %s bias %+.4f %%, p %.2g over %d shared sensors\n",
                    b.station.c_str(), b.biasPercent, b.pValue, b.blocks);
    }
}

TEST_F(RealFleet, FleetsDrawnFromItsSpreadNameTheBiasedStationAndNoOtherOne) {
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        const std::vector<FleetRun> withBias =
            drawnFleet(biased, pool, seed, "station-2", kScreenPercent);
        const std::vector<StationBias> bias = EstimateStationBias(withBias);
        const StationBias* two = find(bias, "station-2");
        EXPECT_TRUE(two->named) << seed;
        EXPECT_NEAR(ScreenScalePercent(two->biasPercent), kScreenPercent, 0.1) << seed;
        const int after = RunsUntilNamed(withBias, "station-2");
        EXPECT_GT(after, kFirstRound) << seed;

        const std::vector<FleetRun> without = drawnFleet(plain, pool, 100 + seed, "", 0);
        int named = 0;
        double largest = 0;
        for (const StationBias& b : EstimateStationBias(without)) {
            EXPECT_FALSE(b.named) << seed << " " << b.station << " bias " << b.biasPercent;
            named += b.named;
            largest = std::max(largest, std::abs(b.biasPercent));
        }
        std::printf(
            "drawn seed %u: station-2 named after %d runs, screen %+.3f %%, p %.2g; "
            "without bias: %d named, largest |bias| %.4f %%\n",
            seed, after, ScreenScalePercent(two->biasPercent), two->pValue, named, largest);
    }
}

}  // namespace
