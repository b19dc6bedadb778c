// The fleet page for a history of 1000 runs: 12 aircraft x 6 sensors x 14 rounds (1008 runs)
// at 3 stations, one station's screen 0.4 % large, recorded into one SQLite history as the
// tool records them (rows with their figures). Figures: reading every row back (the floor a
// page cannot beat), the station test, drift and the page's data, and the whole
// `ocuctl fleet-report` (history, statistics, renderer process, Qt Charts offscreen) against the
// goal of 5 s.
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "bench_support.h"
#include "ocuarchive/History.h"
#include "ocufleet/FleetReport.h"
#include "ocufleet/SyntheticFleet.h"

namespace fs = std::filesystem;
using namespace benchsupport;

namespace {

constexpr double kPageGoalMs = 5000;
// Multiplies the 12 aircraft and 6 sensors: 12 x 6 x 14 = 1008 runs. The closing line of
// printGoals spells out 1008 as text, so a change here needs that text changed too.
constexpr int kRounds = 14;

// Filled by the benchmarks, each under its own key, and read by printGoals, which looks the
// figures up by the same strings.
Figures g_figures;

// The static makes the first caller build the history and gives later callers the same folder, so
// the benchmarks in one process share one set of rows.
const std::string& archive() {
    static const std::string folder = [] {
        const std::string f = (fs::temp_directory_path() / "ocu-bench-fleet").string();
        // The folder name is fixed, so what an earlier run left is removed first; its rows would
        // otherwise add to the count.
        fs::remove_all(f);
        fs::create_directories(f);
        std::string error;
        auto history = ocuarchive::OpenSqliteHistory(ocuarchive::SqlitePath(f), error);
        ocufleet::SyntheticFleetOptions o;
        o.rounds = kRounds;
        o.biasedStation = 1;
        o.screenScalePercent = 0.4;
        for (const auto& row : ocufleet::SyntheticFleet(o)) {
            // A history that did not open and a row that was not recorded end the same way: the
            // program exits, since figures over a partial history would not compare with the goal.
            if (history == nullptr || !history->Record(row, error)) {
                std::fprintf(stderr, "bench_fleet: %s\n", error.c_str());
                std::exit(1);
            }
        }
        return f;
    }();
    return folder;
}

// Opens the history anew on each call, so a timed read includes the opening. A failure is only
// printed, and the caller gets the rows read so far, none if the opening failed.
std::vector<ocuarchive::HistoryRow> readAll() {
    std::string error;
    auto history = ocuarchive::OpenSqliteHistory(ocuarchive::SqlitePath(archive()), error);
    std::vector<ocuarchive::HistoryRow> rows;
    if (history == nullptr || !history->List({}, rows, error))
        std::fprintf(stderr, "bench_fleet: %s\n", error.c_str());
    return rows;
}

void BM_ReadRows(benchmark::State& state) {
    size_t rows = 0;
    const auto start = Clock::now();
    for (auto _ : state)
        rows = readAll().size();
    g_figures.setPerIteration(state, "read_ms", millis(Clock::now() - start));
    state.counters["runs"] = static_cast<double>(rows);
}
BENCHMARK(BM_ReadRows)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_Statistics(benchmark::State& state) {
    // Read and converted before the clock starts, which keeps the reading out of statistics_ms.
    const std::vector<ocufleet::FleetRun> runs = ocufleet::FleetRunsOf(readAll());
    const auto start = Clock::now();
    for (auto _ : state) {
        const auto bias = ocufleet::EstimateStationBias(runs);
        const auto drift = ocufleet::LatestDrift(runs, ocufleet::DriftLimits{});
        // The JSON is otherwise unused; this keeps the compiler from dropping the work that makes
        // it.
        benchmark::DoNotOptimize(
            ocufleet::FleetJson(runs, bias, drift, ocufleet::DriftLimits{}, "bench", "now"));
    }
    g_figures.setPerIteration(state, "statistics_ms", millis(Clock::now() - start));
}
BENCHMARK(BM_Statistics)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_FleetReport(benchmark::State& state) {
    // Calling archive() ahead of the clock keeps the recording of the history out of page_ms.
    const std::string page = archive() + "/fleet.html";
    const std::string command = std::string("'") + OCU_BINARY_DIR + "/bin/ocuctl' --archive '" +
                                archive() + "' fleet-report '" + page + "' > /dev/null 2>&1";
    const auto start = Clock::now();
    for (auto _ : state) {
        const int status = std::system(command.c_str());
        // The order matters: -1 means no child was started, and the exit status only has a meaning
        // once WIFEXITED holds. Returning here leaves page_ms unset.
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("ocuctl fleet-report failed");
            return;
        }
    }
    g_figures.setPerIteration(state, "page_ms", millis(Clock::now() - start));
    state.counters["page_bytes"] = static_cast<double>(fs::file_size(page));
    state.SetLabel("ocuctl fleet-report: history, statistics, ocureport with Qt Charts");
}
// A fixed count, because a minimum time is by default measured in this process's CPU time, and
// waiting for a child uses hardly any.
BENCHMARK(BM_FleetReport)->Unit(benchmark::kMillisecond)->Iterations(3);

void printGoals() {
    const double read = g_figures.get("read_ms");
    const double page = g_figures.get("page_ms");
    if (read > 0)
        std::printf("\nreading the %d-round history back (the floor): %.1f ms\n", kRounds, read);
    if (g_figures.has("statistics_ms"))
        std::printf("station test, drift and the page's data: %.1f ms\n",
                    g_figures.get("statistics_ms"));
    // With a page of 1200 ms and a read of 40 ms this prints 30.0 times the floor. A negative page
    // counts as not measured and is tested first, as it would otherwise pass for met.
    std::printf("the fleet page of 1008 runs: %.0f ms (%.1f times the floor), goal %.0f ms: %s\n",
                page, read > 0 ? page / read : 0.0, kPageGoalMs,
                page < 0              ? "not measured"
                : page <= kPageGoalMs ? "met"
                                      : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    return benchmarkMain(argc, argv, printGoals);
}
