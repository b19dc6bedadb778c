/*
 * Turns history rows into runs for the statistics, parsing each row's figures once and putting the
 * result in time order.
 */
#include "ocufleet/FleetRuns.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ocufleet {

std::vector<FleetRun> FleetRunsOf(const std::vector<ocuarchive::HistoryRow>& rows) {
    std::vector<FleetRun> runs;
    runs.reserve(rows.size());
    for (const ocuarchive::HistoryRow& r : rows) {
        FleetRun run;
        run.id = r.id;
        run.timeIso = r.timeIso;
        run.station = r.station;
        run.aircraft = r.aircraft;
        run.sensor = r.sensor;
        run.kind = r.kind;
        run.verdict = r.verdict;
        run.uploaded = r.uploaded;
        run.verified = r.verified;
        run.hasFigures = ocuarchive::ParseFigures(r.figures, run.figures);
        // NaN marks an unknown change, which the station statistics skip; a zero would count as a
        // measured one.
        run.baselineChangePercent = run.hasFigures ? run.figures.baselineLengthChangePercent()
                                                   : std::numeric_limits<double>::quiet_NaN();
        runs.push_back(std::move(run));
    }
    // Times are compared as text, which matches time order only while the stamps share one format
    // and zone.
    std::stable_sort(runs.begin(), runs.end(), [](const FleetRun& a, const FleetRun& b) {
        return a.timeIso != b.timeIso ? a.timeIso < b.timeIso : a.id < b.id;
    });
    return runs;
}

}  // namespace ocufleet
