// The engine's speed figures, each next to its goal, over the committed self-test set of the
// front sensor (theme/selftest/front):
// - processFrame on one 1280 x 400 pair against the raw marker detection and refinement it runs
//   on both halves, interleaved in the same iterations (goal: within 1.15x);
// - calibrate on 24 kept pairs, split into the stereo solve (with rectification and the epipolar
//   figures), the remap tables and the result file;
// - TestOff in benchmark mode, as the environment check runs it (goal: under 1000 ms; the check
//   itself accepts up to 5000 ms);
// - the peak memory of the TestOff program over the set, and over the set with a 20000 x 20000
//   PNG beside it, which must be skipped unread (goal: under 1.2x the plain run);
// - the cost of the refined corners: a guided capture with the window (subpix) and the edge
//   refinement against the same capture with the detector's corners (goal: within 1.05x; the
//   refinement itself waits for the calibration), and the whole TestOff run, calibration and files
//   included, all three ways (goals: subpix within 1.05x of none, edges at most 2 s more than
//   subpix), interleaved in the same iterations.
#include <benchmark/benchmark.h>

#include <opencv2/aruco.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "calibsteps.h"
#include "halvocalib.h"
#include "halvooffline/testoff.h"
#include "selftest_set.h"

namespace fs = std::filesystem;
using namespace benchsupport;

namespace {

constexpr double kFrameRatioGoal = 1.15;
constexpr double kRefinementRatioGoal = 1.05;
constexpr double kEdgesExtraGoalMs = 2000;  // the edge refinement over the window's, a whole run
constexpr double kSelfTestGoalMs = 1000, kSelfTestThresholdMs = 5000;
constexpr double kPeakMemoryRatioGoal = 1.2;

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
        const int ms = halvooffline::TestOff(0, folder.string(), kPixSide, kPixGap, kCmSide, kCmGap,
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

void bigEndian(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void pngChunk(std::ofstream& out, const char* type, const std::string& data) {
    std::string chunk;
    bigEndian(chunk, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    chunk += body;
    bigEndian(chunk, static_cast<uint32_t>(
                         crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

// A valid black RGB PNG of side x side pixels: about a megabyte that decodes to side^2 x 3
// bytes.
bool writeBlackPng(const fs::path& path, uint32_t side) {
    z_stream zs{};
    if (deflateInit(&zs, 1) != Z_OK)
        return false;
    std::vector<uint8_t> row(1 + side * 3, 0);  // filter byte, then the pixels
    std::string idat;
    std::vector<uint8_t> out(1 << 16);
    for (uint32_t y = 0; y <= side; ++y) {
        const bool last = y == side;
        zs.next_in = last ? nullptr : row.data();
        zs.avail_in = last ? 0 : static_cast<uInt>(row.size());
        int status;
        do {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            status = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
            idat.append(reinterpret_cast<char*>(out.data()), out.size() - zs.avail_out);
        } while (zs.avail_out == 0 || (last && status != Z_STREAM_END));
    }
    deflateEnd(&zs);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    bigEndian(header, side);
    bigEndian(header, side);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    pngChunk(file, "IHDR", header);
    pngChunk(file, "IDAT", idat);
    pngChunk(file, "IEND", "");
    return static_cast<bool>(file.flush());
}

// The shortest text that reads back as `value` ("3.96875").
std::string shortestText(float value) {
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string();
}

// Runs the TestOff program in benchmark mode over `folder`; its peak resident set in kB, or -1
// when it did not exit 0.
long peakKbOfProgram(const fs::path& folder) {
    const std::string pixSide = std::to_string(kPixSide), pixGap = std::to_string(kPixGap);
    const std::string cmSide = shortestText(kCmSide), cmGap = shortestText(kCmGap);
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        execl(OCU_TESTOFF_PATH, "TestOff", "0", folder.c_str(), pixSide.c_str(), pixGap.c_str(),
              cmSide.c_str(), cmGap.c_str(), "-1", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

// The same run with and without a picture whose header claims 20000 x 20000 pixels, listed
// first so that it is read whatever the loop does.
void BM_SelfTestPeakMemory(benchmark::State& state) {
    const fs::path plain = fs::temp_directory_path() / "bench_engine_memory_plain";
    const fs::path bomb = fs::temp_directory_path() / "bench_engine_memory_bomb";
    for (const fs::path& folder : {plain, bomb}) {
        fs::remove_all(folder);
        fs::copy(selfTestFolder(), folder);
    }
    if (!writeBlackPng(bomb / "halvobase_robotvision_src_0.png", 20000)) {
        state.SkipWithError("cannot write the 20000 x 20000 picture");
        return;
    }
    long plainKb = 0, bombKb = 0;
    for (auto _ : state) {
        for (const fs::path& folder : {plain, bomb}) {
            state.PauseTiming();
            fs::remove_all(folder / "draw");
            state.ResumeTiming();
            const long kb = peakKbOfProgram(folder);
            if (kb < 0)
                state.SkipWithError("a TestOff run failed");
            (folder == plain ? plainKb : bombKb) = std::max(folder == plain ? plainKb : bombKb, kb);
        }
    }
    for (const fs::path& folder : {plain, bomb})
        fs::remove_all(folder);
    state.counters["plain_kb"] = static_cast<double>(plainKb);
    state.counters["with_picture_kb"] = static_cast<double>(bombKb);
    g_figures.set("plain_kb", static_cast<double>(plainKb));
    g_figures.set("bomb_kb", static_cast<double>(bombKb));
}
BENCHMARK(BM_SelfTestPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(2);
// An engine whose current target is where self-test pair 1 was taken, one frame short of a
// capture: each processFrame of that pair then captures it.
void aimAtPair(HalvoCalibRt& engine, const cv::Mat& pair) {
    FrameResult result;
    engine.processFrame(pair, result, false, false);
    for (TargetPose& p : engine.poses) {
        p.camX = result.camX;
        p.camY = result.camY;
        p.camZ = -result.camZ;
        p.fcsX = result.fcsX;
        p.fcsY = result.fcsY;
    }
}

// One guided capture: back to the first target, one frame short of the hold.
int captureOnce(HalvoCalibRt& engine, const cv::Mat& pair) {
    engine.imagePoints1.clear();
    engine.imagePoints2.clear();
    engine.objectPoints.clear();
    engine.curIdx = 0;
    engine.holdCount = engine.holdFrames;
    FrameResult result;
    engine.processFrame(pair, result, false, true);
    return result.state;
}

void BM_CaptureRefinement(benchmark::State& state) {
    const cv::Mat pair = selfTestPair(1);
    if (pair.empty()) {
        state.SkipWithError("no self-test set");
        return;
    }
    HalvoCalibRt asDetected, refined, byEdges;
    for (HalvoCalibRt* e : {&asDetected, &refined, &byEdges}) {
        initSelfTestEngine(*e, fs::temp_directory_path().string());
        aimAtPair(*e, pair);
    }
    asDetected.cornerRefinement = CornerRefinement::None;
    refined.cornerRefinement = CornerRefinement::Subpix;
    byEdges.cornerRefinement = CornerRefinement::Edges;
    double plainMs = 0, refinedMs = 0, edgesMs = 0;
    bool captured = true;
    for (auto _ : state) {
        const auto start = Clock::now();
        captured = captureOnce(asDetected, pair) == NiceDone && captured;
        const auto first = Clock::now();
        captured = captureOnce(refined, pair) == NiceDone && captured;
        const auto second = Clock::now();
        captured = captureOnce(byEdges, pair) == NiceDone && captured;
        const auto end = Clock::now();
        plainMs += millis(first - start);
        refinedMs += millis(second - first);
        edgesMs += millis(end - second);
    }
    // What the capture handed on is refined once, outside the timing.
    refined.refineKeptCorners();
    byEdges.refineKeptCorners();
    if (!captured || refined.cornersRefined == 0 || byEdges.cornersRefined == 0)
        state.SkipWithError("the pair was not captured, or not refined");
    const double n = static_cast<double>(state.iterations());
    g_figures.setAndCount(state, "capture_none_ms", plainMs / n);
    g_figures.setAndCount(state, "capture_subpix_ms", refinedMs / n);
    g_figures.setAndCount(state, "capture_edges_ms", edgesMs / n);
    state.counters["ratio"] = refinedMs / plainMs;
    g_figures.set("capture_ratio", refinedMs / plainMs);
    g_figures.set("capture_edges_ratio", edgesMs / plainMs);
}
BENCHMARK(BM_CaptureRefinement)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The whole offline run over a copy of the set, with the corner refinement its environment names.
double offlineRunMs(const fs::path& folder, CornerRefinement refinement, int msShow, bool& ok) {
    for (const char* made : {"draw", "rect", "halvo", "reproResult.yml"})
        fs::remove_all(folder / made);
    setenv("OCU_CORNER_REFINEMENT", std::string(cornerRefinementWord(refinement)).c_str(), 1);
    const auto start = Clock::now();
    const int result = halvooffline::TestOff(0, folder.string(), kPixSide, kPixGap, kCmSide, kCmGap,
                                             msShow, 0, nullptr);
    const double ms = millis(Clock::now() - start);
    unsetenv("OCU_CORNER_REFINEMENT");
    ok = ok && (msShow < 0 ? result >= 0 : result == 0);
    return ms;
}

// Normal mode (msShow 1, no preview without a display) or the benchmark mode of the check.
void BM_OfflineRefinement(benchmark::State& state) {
    const int msShow = static_cast<int>(state.range(0));
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const fs::path folder = fs::temp_directory_path() / "bench_engine_refinement";
    fs::remove_all(folder);
    fs::copy(selfTestFolder(), folder);
    double plainMs = 0, refinedMs = 0, edgesMs = 0;
    bool ok = true;
    int turn = 0;
    for (auto _ : state) {
        // Turning which goes first, so none always finds the files cached.
        for (int k = 0; k < 3; ++k) {
            switch ((turn + k) % 3) {
                case 0:
                    plainMs += offlineRunMs(folder, CornerRefinement::None, msShow, ok);
                    break;
                case 1:
                    refinedMs += offlineRunMs(folder, CornerRefinement::Subpix, msShow, ok);
                    break;
                default:
                    edgesMs += offlineRunMs(folder, CornerRefinement::Edges, msShow, ok);
                    break;
            }
        }
        ++turn;
    }
    fs::remove_all(folder);
    if (!ok)
        state.SkipWithError("an offline run failed");
    const double n = static_cast<double>(state.iterations());
    const std::string mode = msShow < 0 ? "benchmark" : "offline";
    g_figures.setAndCount(state, mode + "_none_ms", plainMs / n);
    g_figures.setAndCount(state, mode + "_subpix_ms", refinedMs / n);
    g_figures.setAndCount(state, mode + "_edges_ms", edgesMs / n);
    state.counters["ratio"] = refinedMs / plainMs;
    g_figures.set(mode + "_ratio", refinedMs / plainMs);
}
// Benchmark mode lasts a quarter of a normal run, so it takes more turns to settle.
BENCHMARK(BM_OfflineRefinement)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_OfflineRefinement)->Arg(-1)->Unit(benchmark::kMillisecond)->Iterations(24);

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
    const double ratio = figure("plain_kb") > 0 ? figure("bomb_kb") / figure("plain_kb") : -1;
    std::printf(
        "TestOff peak memory over the self-test set: %.0f kB; with a 20000 x 20000 PNG: %.0f kB; "
        "ratio %.3f (goal < %.1f) %s\n",
        figure("plain_kb"), figure("bomb_kb"), ratio, kPeakMemoryRatioGoal,
        ratio > 0 && ratio < kPeakMemoryRatioGoal ? "met" : "MISSED");
    const auto ratioLine = [&](const char* what, const char* prefix) {
        const std::string p = prefix;
        const double ratio = figure((p + "_ratio").c_str());
        std::printf(
            "%s: %.2f ms with sub-pixel corners, %.2f ms without; ratio %.3f (goal <= %.2f) %s\n",
            what, figure((p + "_subpix_ms").c_str()), figure((p + "_none_ms").c_str()), ratio,
            kRefinementRatioGoal, ratio > 0 && ratio <= kRefinementRatioGoal ? "met" : "MISSED");
    };
    ratioLine("guided capture of one 1280x400 pair", "capture");
    ratioLine("TestOff over the self-test set, calibration and files included", "offline");
    ratioLine("TestOff benchmark mode over the self-test set", "benchmark");
    const double captureEdges = figure("capture_edges_ratio");
    std::printf(
        "guided capture of one 1280x400 pair: %.2f ms with edge corners (refined later), %.2f "
        "ms without; ratio %.3f (goal <= %.2f) %s\n",
        figure("capture_edges_ms"), figure("capture_none_ms"), captureEdges, kRefinementRatioGoal,
        captureEdges > 0 && captureEdges <= kRefinementRatioGoal ? "met" : "MISSED");
    for (const char* mode : {"offline", "benchmark"}) {
        const std::string p = mode;
        const double more = figure((p + "_edges_ms").c_str()) - figure((p + "_subpix_ms").c_str());
        std::printf(
            "TestOff %s over the self-test set: %.0f ms with edge corners, %.0f ms with "
            "sub-pixel corners; %+.0f ms (goal <= +%.0f ms) %s\n",
            p == "offline" ? "run" : "benchmark mode", figure((p + "_edges_ms").c_str()),
            figure((p + "_subpix_ms").c_str()), more, kEdgesExtraGoalMs,
            figure((p + "_edges_ms").c_str()) > 0 && more <= kEdgesExtraGoalMs ? "met" : "MISSED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    return benchmarkMain(argc, argv, printGoals);
}
