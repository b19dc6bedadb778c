// The fleet's statistics on made-up histories that carry what real runs record: a station whose
// screen shows the board 0.4 % larger is named, with its bias, in a fleet of 12 aircraft x 6
// sensors x 3 stations; no station is named in a fleet without one; odd runs do not make one;
// a sensor that moved since its previous calibration is listed.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

#include "ocufleet/FleetReport.h"
#include "ocufleet/FleetRuns.h"
#include "ocufleet/StationBias.h"
#include "ocufleet/SyntheticFleet.h"

using namespace ocufleet;

namespace {

// The biased test uses seeds 1 to 10 and the unbiased one 101 to 110, so the two share no seed.
constexpr int kSeeds = 10;

// The pointer goes into `all`, so the vector must outlive it and stay unchanged. Null when the
// station has no entry.
const StationBias* find(const std::vector<StationBias>& all, const std::string& station) {
    for (const StationBias& b : all) {
        if (b.station == station)
            return &b;
    }
    return nullptr;
}

// `biased` counts stations from 0, while their names count from 1: 1 is station-2, and -1 is a
// fleet with no station off. 12 aircraft with 6 sensors each make the 72 sensors that the tests
// below count on.
SyntheticFleetOptions lineOf(uint32_t seed, int biased, double scalePercent) {
    SyntheticFleetOptions o;
    o.aircraft = 12;
    o.sensors = 6;
    o.stations = 3;
    o.rounds = 4;
    o.biasedStation = biased;
    o.screenScalePercent = scalePercent;
    o.seed = seed;
    return o;
}

TEST(StationBias, AScreenFourTenthsOfAPercentLargeIsNamedWithItsBias) {
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        const std::vector<FleetRun> runs = FleetRunsOf(SyntheticFleet(lineOf(seed, 1, 0.4)));
        const std::vector<StationBias> bias = EstimateStationBias(runs);
        ASSERT_EQ(bias.size(), 3u) << seed;
        const StationBias* biased = find(bias, "station-2");
        ASSERT_NE(biased, nullptr);
        EXPECT_TRUE(biased->named) << seed << ": p " << biased->pValue;
        // The screen's scale back from the baselines, within 0.1 % of the truth.
        EXPECT_NEAR(ScreenScalePercent(biased->biasPercent), 0.4, 0.1) << seed;
        // A board 0.4 % larger gives 1 / 1.004 - 1, about -0.4 %. The bias is therefore negative,
        // while ScreenScalePercent above turns it back into a positive scale.
        EXPECT_LT(biased->biasPercent, 0) << "a larger board makes baselines shorter";
        for (const char* other : {"station-1", "station-3"})
            EXPECT_FALSE(find(bias, other)->named) << seed << " " << other;
        const int after = RunsUntilNamed(runs, "station-2");
        // 72 is 12 aircraft x 6 sensors, the length of the first round. A station can be compared
        // only through sensors that another station saw too, so the earliest possible naming is at
        // run 73.
        EXPECT_GT(after, 72) << "the first round gives no sensor two stations";
        EXPECT_LE(after, static_cast<int>(runs.size()));
        std::printf("seed %u: station-2 named after %d of %zu runs, screen %+.3f %%, p %.2g\n",
                    seed, after, runs.size(), ScreenScalePercent(biased->biasPercent),
                    biased->pValue);
    }
}

TEST(StationBias, NoStationIsNamedInAFleetWithoutBias) {
    for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
        const std::vector<FleetRun> runs = FleetRunsOf(SyntheticFleet(lineOf(100 + seed, -1, 0)));
        for (const StationBias& b : EstimateStationBias(runs)) {
            EXPECT_FALSE(b.named) << seed << " " << b.station << " bias " << b.biasPercent << " p "
                                  << b.pValue;
            // Checked apart from `named`, so an estimate that drifts over the limit fails here
            // even when its p value keeps the station from being named.
            EXPECT_LT(std::abs(b.biasPercent), kMinBiasPercent) << seed << " " << b.station;
        }
    }
}

// Two ways to blame a station wrongly: a few extreme runs at one station, and a real bias with no
// sensor shared between stations to measure it by.
TEST(StationBias, OddRunsDoNotMakeABiasAndTooFewSharedSensorsNameNobody) {
    SyntheticFleetOptions o = lineOf(7, -1, 0);
    std::vector<ocuarchive::HistoryRow> rows = SyntheticFleet(o);
    // A few wild calibrations at one station (a board that slipped): refused runs with 20 %.
    int spoiled = 0;
    // `r` must be a reference, because the edits have to stay in `rows`. Only the first four
    // station-1 rows are changed, and the station's other runs keep their figures.
    for (ocuarchive::HistoryRow& r : rows) {
        if (r.station != "station-1" || spoiled == 4)
            continue;
        // A row keeps its figures as text, so a change takes three steps: parse, alter, write
        // back. Without the last one FleetRunsOf would still see the old baseline.
        ocuarchive::RunFigures f;
        ASSERT_TRUE(ocuarchive::ParseFigures(r.figures, f));
        // The change is measured from before to after: 100 mm before would give 120 mm after, a
        // change of +20 %.
        f.baselineAfterMm = f.baselineBeforeMm * 1.2;
        r.figures = ocuarchive::FiguresText(f);
        ++spoiled;
    }
    for (const StationBias& b : EstimateStationBias(FleetRunsOf(rows)))
        EXPECT_FALSE(b.named) << b.station << " bias " << b.biasPercent;

    // One round: every sensor seen by one station only, so nothing can be compared.
    o = lineOf(8, 1, 2.0);
    // Set after lineOf, which asks for 4 rounds. Even a screen 2 % off, five times the scale of
    // the first test, must stay unnamed with 0 shared sensors.
    o.rounds = 1;
    for (const StationBias& b : EstimateStationBias(FleetRunsOf(SyntheticFleet(o)))) {
        EXPECT_EQ(b.blocks, 0) << b.station;
        EXPECT_FALSE(b.named) << b.station;
    }
}

// 2 aircraft x 2 sensors give 4 drift entries, each from a sensor's two rounds. One is stretched
// by hand and must come out first, ahead of three that hold only the made-up fleet's scatter.
TEST(FleetDrift, ASensorThatMovedSinceItsPreviousCalibrationIsListedFirst) {
    SyntheticFleetOptions o = lineOf(3, -1, 0);
    o.aircraft = 2;
    o.sensors = 2;
    o.rounds = 2;
    std::vector<ocuarchive::HistoryRow> rows = SyntheticFleet(o);
    // The second aircraft's second sensor: its last calibration 1.5 % longer than the one before.
    const std::string aircraft = rows.back().aircraft, sensor = rows.back().sensor;
    ocuarchive::RunFigures previous, last;
    for (const ocuarchive::HistoryRow& r : rows) {
        // Comparing addresses leaves out the last row itself, so `previous` ends up with the same
        // sensor's earlier calibration.
        if (r.aircraft == aircraft && r.sensor == sensor && &r != &rows.back()) {
            ASSERT_TRUE(ocuarchive::ParseFigures(r.figures, previous));
        }
    }
    ASSERT_TRUE(ocuarchive::ParseFigures(rows.back().figures, last));
    // Drift compares the after baseline of one calibration with the after baseline of the one
    // before, so the factor goes on previous.baselineAfterMm and not on this run's own before
    // value.
    last.baselineAfterMm = previous.baselineAfterMm * 1.015;
    rows.back().figures = ocuarchive::FiguresText(last);
    const std::vector<SensorDrift> drift = LatestDrift(FleetRunsOf(rows), DriftLimits{});
    ASSERT_EQ(drift.size(), 4u);
    EXPECT_TRUE(drift[0].beyond);
    EXPECT_EQ(drift[0].aircraft, aircraft);
    EXPECT_EQ(drift[0].sensor, sensor);
    // The narrow tolerance also holds the figures' text form to account: rounding the baseline
    // coarsely on the way through FiguresText would fail here.
    EXPECT_NEAR(drift[0].baselinePercent, 1.5, 1e-9);
    EXPECT_GE(drift[0].rotationDeg, 0);
    for (size_t i = 1; i < drift.size(); ++i) {
        EXPECT_FALSE(drift[i].beyond) << i;
        EXPECT_LT(std::abs(drift[i].baselinePercent), 1.0) << i;
        EXPECT_LT(drift[i].rotationDeg, 0.5) << i;
    }
}

TEST(FleetJson, ThePagesDataNamesEveryStationSensorAndLimit) {
    // Station index 0 is the biased one here, so exactly one station should be marked as named on
    // the page.
    const std::vector<FleetRun> runs = FleetRunsOf(SyntheticFleet(lineOf(5, 0, 0.4)));
    const auto bias = EstimateStationBias(runs);
    const auto drift = LatestDrift(runs, DriftLimits{});
    const QJsonObject page =
        QJsonDocument::fromJson(FleetJson(runs, bias, drift, DriftLimits{}, "SQLite x", "now"))
            .object();
    EXPECT_EQ(page["runs"].toInt(), static_cast<int>(runs.size()));
    EXPECT_EQ(page["stations"].toArray().size(), 3);
    EXPECT_EQ(page["sensors"].toArray().size(), 72);
    EXPECT_DOUBLE_EQ(page["limits"].toObject()["baseline_change_percent"].toDouble(), 5.0);
    int named = 0;
    for (const QJsonValue& s : page["stations"].toArray()) {
        named += s.toObject()["named"].toBool();
        // One change per run: a station's list has to be as long as the run count shown beside it.
        EXPECT_EQ(s.toObject()["baseline_changes_percent"].toArray().size(),
                  s.toObject()["runs"].toInt());
    }
    EXPECT_EQ(named, 1);
}

}  // namespace
