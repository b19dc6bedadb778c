// The engine's speed figures, each next to its goal, over the committed self-test set of the
// front sensor (theme/selftest/front):
// - processFrame on one 1280 x 400 pair against the raw marker detection and refinement it runs
//   on both halves, interleaved in the same iterations (goal: within 1.15x);
// - calibrate on 24 kept pairs, split into the stereo solve (with rectification and the epipolar
//   figures), the remap tables and the result file;
// - TestOff in benchmark mode, as the environment check runs it (goal: under 1000 ms; the check
//   itself accepts up to 5000 ms).
#include <benchmark/benchmark.h>

#include <opencv2/aruco.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "calibsteps.h"
#include "halvocalib.h"
#include "selftest_set.h"

namespace fs = std::filesystem;
using namespace benchsupport;

namespace {

constexpr double kFrameRatioGoal = 1.15;
constexpr double kSelfTestGoalMs = 1000, kSelfTestThresholdMs = 5000;

Figures g_figures;  // written by the benchmarks, printed after the run

// What processFrame itself calls on one view, nothing more.
size_t rawDetection(const HalvoCalibRt& engine, const cv::Mat& view) {
    std::vector<std::vector<cv::Point2f>> corners, rejected;
    std::vector<int> ids;
    cv::aruco::detectMarkers(view, engine.dictionary, corners, ids, engine.detectorParams,
                             rejected);
    cv::aruco::refineDetectedMarkers(view, engine.board, corners, ids, rejected, cv::noArray(),
                                     cv::noArray(), 10.f, 3.f, true, cv::noArray(),
                                     cv::aruco::DetectorParameters::create());
    return ids.size();
}

void BM_ProcessFrame(benchmark::State& state) {
    const CalibParam record = selfTestRecord();
    HalvoCalibRt engine;
    initFullAnalysisEngine(engine);
    const cv::Mat pair = selfTestPair(1);
    if (pair.empty()) {
        state.SkipWithError("no self-test set");
        return;
    }
    double frameMs = 0, rawMs = 0;
    FrameResult result;
    for (auto _ : state) {
        const auto start = Clock::now();
        engine.processFrame(pair, result, false, true);
        const auto analysed = Clock::now();
        state.PauseTiming();
        const auto rawStart = Clock::now();
        benchmark::DoNotOptimize(rawDetection(engine, pair.colRange(0, record.srcCols)));
        benchmark::DoNotOptimize(rawDetection(engine, pair.colRange(record.srcCols, pair.cols)));
        rawMs += millis(Clock::now() - rawStart);
        state.ResumeTiming();
        frameMs += millis(analysed - start);
    }
    if (result.state != TooNear)
        state.SkipWithError("the pair did not reach the guidance tests");
    const double n = static_cast<double>(state.iterations());
    g_figures.setAndCount(state, "raw_ms", rawMs / n);
    state.counters["ratio"] = frameMs / rawMs;
    g_figures.set("frame_ms", frameMs / n);
    g_figures.set("frame_ratio", frameMs / rawMs);
}
BENCHMARK(BM_ProcessFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// An engine holding the 24 pairs the offline driver keeps from the self-test set.
HalvoCalibRt& keptPairs() {
    static HalvoCalibRt* engine = [] {
        auto* e = new HalvoCalibRt;
        initSelfTestEngine(*e, fs::temp_directory_path().string());
        FrameResult result;
        for (int n = 1; n <= 30 && e->curIdx < 24; ++n) {
            cv::Mat pair = selfTestPair(n);
            if (!pair.empty())
                e->processFrame(pair, result, false, false);
        }
        return e;
    }();
    return *engine;
}

void BM_CalibrateSteps(benchmark::State& state) {
    HalvoCalibRt& engine = keptPairs();
    if (engine.curIdx < 24) {
        state.SkipWithError("fewer than 24 usable self-test pairs");
        return;
    }
    const std::string path = (fs::temp_directory_path() / "bench_engine_reproResult.yml").string();
    double solveMs = 0, mapsMs = 0, fileMs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const StereoIntrinsics in = intrinsicsOf(engine.calibParam);
        const StereoExtrinsics ex =
            solveExtrinsics(in, engine.objectPoints, engine.imagePoints1, engine.imagePoints2);
        const StereoRectification rect = rectifyPair(in, ex);
        const EpipolarFigures epi =
            measureEpipolar(in, rect, engine.imagePoints1, engine.imagePoints2);
        const auto solved = Clock::now();
        const RemapTables maps = buildRemapTables(in, rect);
        const auto mapped = Clock::now();
        const std::string failure = writeCalibResultFile(
            path, {&engine.calibParam, &in, &ex, &rect, &epi, &maps, &engine.imagePoints1,
                   &engine.imagePoints2, &engine.objectPoints});
        const auto written = Clock::now();
        if (!failure.empty())
            state.SkipWithError(failure.c_str());
        solveMs += millis(solved - start);
        mapsMs += millis(mapped - solved);
        fileMs += millis(written - mapped);
    }
    fs::remove(path);
    const double n = static_cast<double>(state.iterations());
    g_figures.setAndCount(state, "solve_ms", solveMs / n);
    g_figures.setAndCount(state, "maps_ms", mapsMs / n);
    g_figures.setAndCount(state, "file_ms", fileMs / n);
}
BENCHMARK(BM_CalibrateSteps)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Calibrate(benchmark::State& state) {
    HalvoCalibRt& engine = keptPairs();
    double totalMs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (engine.calibrate().empty())
            state.SkipWithError("calibrate failed");
        totalMs += millis(Clock::now() - start);
    }
    fs::remove(engine.calibDir + "/reproResult.yml");
    g_figures.set("calibrate_ms", totalMs / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Calibrate)->Unit(benchmark::kMillisecond)->Iterations(3);

// The driver writes its marked-up pairs beside the set: it runs on a copy.
void BM_SelfTestBenchmark(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / "bench_engine_selftest";
    fs::remove_all(folder);
    fs::copy(selfTestFolder(), folder);
    double reported = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(folder / "draw");
        state.ResumeTiming();
        const int ms = HalvoCalibRt::TestOff(0, folder.string(), kPixSide, kPixGap, kCmSide, kCmGap,
                                             -1, 0, nullptr);
        if (ms < 0)
            state.SkipWithError("the self-test run failed");
        reported += ms;
    }
    fs::remove_all(folder);
    const double n = static_cast<double>(state.iterations());
    state.counters["reported_ms"] = reported / n;
    g_figures.set("selftest_ms", reported / n);
}
BENCHMARK(BM_SelfTestBenchmark)->Unit(benchmark::kMillisecond)->Iterations(5);

void printGoals() {
    const auto figure = [](const char* name) { return g_figures.get(name); };
    std::printf("\n== engine figures against their goals\n");
    std::printf(
        "processFrame 1280x400: %.2f ms; raw detection + refinement of both halves: "
        "%.2f ms; ratio %.3f (goal <= %.2f) %s\n",
        figure("frame_ms"), figure("raw_ms"), figure("frame_ratio"), kFrameRatioGoal,
        figure("frame_ratio") > 0 && figure("frame_ratio") <= kFrameRatioGoal ? "met" : "MISSED");
    std::printf(
        "calibrate, 24 pairs: %.0f ms in all; stereo solve %.1f ms, remap tables %.1f ms, "
        "result file %.1f ms\n",
        figure("calibrate_ms"), figure("solve_ms"), figure("maps_ms"), figure("file_ms"));
    std::printf(
        "TestOff benchmark mode over the self-test set: %.0f ms (goal < %.0f ms, the "
        "environment check's threshold %.0f ms) %s\n",
        figure("selftest_ms"), kSelfTestGoalMs, kSelfTestThresholdMs,
        figure("selftest_ms") >= 0 && figure("selftest_ms") < kSelfTestGoalMs ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    if (!runBenchmarks(argc, argv))
        return 1;
    printGoals();
    return 0;
}
