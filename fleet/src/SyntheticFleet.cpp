/*
 * Simulates calibrations round by round and writes each as a history row with its figures, limits
 * and verdict. Every sensor gets a fixed starting state first; the rounds then let its offset
 * drift, choose a station per aircraft and derive a noisy measurement from the true baseline. One
 * random generator feeds all of this in sequence, so adding, removing or reordering a draw changes
 * everything after it, even with the same seed.
 */
#include "ocufleet/SyntheticFleet.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <string>

#include "halvobase.h"
#include "ocuarchive/RunFigures.h"
#include "ocuarchive/RunFolder.h"
#include "ocuquality/quality_figures.h"

namespace ocufleet {

namespace {

constexpr std::time_t kStart = 1798761600;  // 2027-01-01T00:00:00Z
constexpr int kDaySeconds = 86400;
// At 240 seconds a run, 360 runs fill a day. More aircraft-sensor pairs than that would make one
// round overlap the next and break the rows' time order.
constexpr int kRunSeconds = 240;

std::string aircraftName(int index, uint32_t seed) {
    // Sixteen hex digits and the terminating zero. The seed is the second half, so fleets of
    // different seeds do not share aircraft: index 0 with seed 1 gives "f1ee700000000001".
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", 0xf1ee7000u + static_cast<unsigned>(index), seed);
    return text;
}

// A small rotation about `axis` (unit) by `deg`, row-major.
std::vector<double> rotation(double deg, const double axis[3]) {
    const double a = deg * M_PI / 180, c = std::cos(a), s = std::sin(a), t = 1 - c;
    const double x = axis[0], y = axis[1], z = axis[2];
    return {t * x * x + c,     t * x * y - s * z, t * x * z + s * y,
            t * x * y + s * z, t * y * y + c,     t * y * z - s * x,
            t * x * z - s * y, t * y * z + s * x, t * z * z + c};
}

}  // namespace

std::vector<ocuarchive::HistoryRow> SyntheticFleet(const SyntheticFleetOptions& o) {
    std::mt19937 random(o.seed);
    std::normal_distribution<double> unit(0, 1);
    std::uniform_real_distribution<double> uniform(0, 1);
    // sensorWord is asked only for indices below kSensorCount, however many sensors the options
    // request.
    const int sensors = std::min(o.sensors, HalvoBase::kSensorCount);
    struct Block {
        double setOneMm, offsetPercent, rotationDeg;
        double axis[3];
    };
    std::vector<Block> blocks;
    for (int a = 0; a < o.aircraft; ++a) {
        for (int s = 0; s < sensors; ++s) {
            Block b{};
            b.setOneMm = 80 + 10 * uniform(random);
            // Maps the draw from 0..1 to -1..1, so the default of 3 spreads the true offsets
            // between -3 % and +3 %.
            b.offsetPercent = o.sensorOffsetPercent * (2 * uniform(random) - 1);
            b.rotationDeg = 0.2 + 0.2 * uniform(random);
            const double ax[3] = {unit(random), unit(random), unit(random)};
            // Three normal draws scaled to length 1 give an axis with no preferred direction; the
            // rotation formula needs that unit length.
            const double n = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
            for (int i = 0; i < 3; ++i)
                b.axis[i] = ax[i] / n;
            blocks.push_back(b);
        }
    }
    // A board shown larger makes baselines shorter: 0.5 % gives a factor of 1 / 1.005, about
    // 0.995.
    const double stationScale = 1.0 / (1.0 + o.screenScalePercent / 100.0);
    std::vector<ocuarchive::HistoryRow> rows;
    for (int round = 0; round < o.rounds; ++round) {
        for (int a = 0; a < o.aircraft; ++a) {
            // Drawn once per aircraft and round, so all its sensors meet the same station. The
            // number of stations must be at least 1 for the remainder to be defined.
            const int station = static_cast<int>(random() % static_cast<unsigned>(o.stations));
            for (int s = 0; s < sensors; ++s) {
                // A reference, because the drift has to add up from round to round in the stored
                // block.
                Block& b = blocks[static_cast<size_t>(a * sensors + s)];
                b.offsetPercent += o.driftPercent * unit(random);
                // The knock enters before the last round's measurement, so with two rounds or more
                // the sensor has earlier runs to be compared against.
                if (round == o.rounds - 1 && a == 0 && s == 0)
                    b.offsetPercent += o.knockPercent;
                // Drift and knock alter the true length and persist; the noise and the screen's
                // scale below touch only this run's measurement.
                const double trueMm = b.setOneMm * (1 + b.offsetPercent / 100);
                double measuredMm = trueMm * (1 + o.noisePercent / 100 * unit(random));
                if (station == o.biasedStation)
                    measuredMm *= stationScale;
                ocuarchive::RunFigures f;
                f.baselineBeforeMm = b.setOneMm;
                f.baselineAfterMm = measuredMm;
                const double rotationDeg = b.rotationDeg + 0.01 * unit(random);
                f.afterR = rotation(rotationDeg, b.axis);
                // The translation is in centimetres, hence the division by 10: 80 mm becomes -8 on
                // the x axis, with slight scatter on the other two.
                f.afterTCm = {-measuredMm / 10, 0.01 * unit(random), 0.01 * unit(random)};
                const double change = std::abs(measuredMm - b.setOneMm) / b.setOneMm * 100;
                // The verdict's figures as good runs give them; a figure this list does not
                // know yet gets a tenth of its limit.
                const std::map<std::string, double> typical = {
                    {"reprojection_rms_px", 0.27 + 0.02 * unit(random)},
                    {"worst_view_rms_px", 0.45 + 0.05 * unit(random)},
                    {"epipolar_mean_px", 0.085 + 0.01 * unit(random)},
                    {"epipolar_p95_px", 0.22 + 0.02 * unit(random)},
                    {"rotation_change_deg", rotationDeg},
                    {"baseline_change_percent", change},
                    {"baseline_direction_change_deg", 0.5 + 0.5 * uniform(random)},
                    {"rotation_sigma_deg", 0.004 + 0.001 * uniform(random)},
                    {"baseline_sigma_mm", 0.03 + 0.01 * uniform(random)},
                };
                bool pass = true;
                for (const auto& info : ocuquality::kFigures) {
                    const auto known = typical.find(info.jsonName);
                    // The normal scatter has no lower bound, so the absolute value keeps a figure
                    // from going negative.
                    const double value =
                        std::abs(known != typical.end() ? known->second : info.defaultLimit / 10);
                    f.figures[info.jsonName] = value;
                    f.limits[info.jsonName] = info.defaultLimit;
                    // One figure above its limit fails the run, while a figure equal to its limit
                    // passes.
                    pass = pass && value <= info.defaultLimit;
                }
                // With 6 sensors, round 1, aircraft 2, sensor 3 is run 15 of its day: 15 * 240 s
                // puts it at 01:00 on the second day.
                const std::time_t when = kStart + static_cast<std::time_t>(round) * kDaySeconds +
                                         static_cast<std::time_t>(a * sensors + s) * kRunSeconds;
                // The row's id is not set here, so the order of the runs rests on their distinct
                // times.
                ocuarchive::HistoryRow row;
                row.timeIso = ocuarchive::IsoStamp(when);
                row.station = "station-" + std::to_string(station + 1);
                row.aircraft = aircraftName(a, o.seed);
                row.sensor = HalvoBase::sensorWord(s);
                row.kind = "calibration";
                row.verdict = pass ? "pass" : "fail";
                row.rmsPx = f.figures["reprojection_rms_px"];
                row.epipolarMeanPx = f.figures["epipolar_mean_px"];
                // A failed run is neither uploaded nor verified, so FleetJson counts it as a
                // refusal and LatestDrift passes over it.
                row.uploaded = pass;
                row.verified = pass;
                row.folder = "/archive/" + row.aircraft + "/" + row.sensor + "/" +
                             ocuarchive::FolderStamp(when);
                row.figures = ocuarchive::FiguresText(f);
                rows.push_back(std::move(row));
            }
        }
    }
    return rows;
}

}  // namespace ocufleet
