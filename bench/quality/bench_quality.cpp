// The verdict's speed figures over the committed self-test set of the front sensor, in one run:
// - the stereo solve alone (the floor: what calibrate spends on the extrinsics);
// - the verdict: figures, epipolar error, the covariance of the extrinsics and every check made
//   from the solve's own problem (leave-one-out, odd against even views, the stored intrinsics,
//   depth error at range), on every processor and on one thread;
// - the verdict with report.json written: every figure and the file, against the solve: goal at
//   most 3 times the solve;
// - report.json, and report.html drawn by the renderer program (a process of its own);
// - the whole verdict as the dialog runs it (figures, judgement, both report files);
// - an upload of the converted files to ocusim with read-back, as the dialog then does.
// Goals: the verdict with report.json within 3 times the solve, the whole verdict within
// 1000 ms, and under the upload's time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "calibsteps.h"
#include "halvocalib.h"
#include "halvoverdict/enginequality.h"
#include "ocuquality/quality_run.h"
#include "selftest_set.h"

#ifdef OCU_BENCH_UPLOAD
#include "HalvoClientWin.h"
#include "caliupload/CaliUpload.h"
#include "halvobase.h"
#include "ocusim_process.h"
#endif

namespace fs = std::filesystem;
using namespace benchsupport;

namespace {

constexpr double kVerdictGoalMs = 1000;
constexpr double kVerdictJsonGoalTimesSolve = 3;

Figures g_figures;  // written by the benchmarks, printed after the run

// An engine with the self-test set's 24 pairs kept and calibrated, in a folder of its own.
struct Calibrated {
    // Outlives the destructor's body, since members are destroyed after it, so the folder is
    // already gone when the engine itself is torn down.
    HalvoCalibRt engine;
    std::string folder, resultPath;
    bool ok = false;

    Calibrated() {
        folder =
            (fs::temp_directory_path() / ("bench_quality_" + std::to_string(::getpid()))).string();
        fs::create_directories(folder);
        initSelfTestEngine(engine, folder);
        keepSelfTestPairs(engine);
        resultPath = engine.calibrate();
        ok = !resultPath.empty() && engine.imagePoints1.size() == 24;
    }
    ~Calibrated() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

// Built on the first call, by whichever selected benchmark comes first and before its timed loop,
// then shared by the rest. It is destroyed at program exit, so files one benchmark writes into the
// folder are still there for the next.
Calibrated& calibrated() {
    static Calibrated c;
    return c;
}

// True when the set calibrated; otherwise the benchmark is skipped, saying why.
bool calibratedOrSkipped(const Calibrated& c, benchmark::State& state) {
    if (!c.ok)
        state.SkipWithError("the self-test set did not calibrate");
    return c.ok;
}

ocuquality::ReportContext contextOf(const Calibrated& c) {
    ocuquality::ReportContext context;
    context.sensor = "front";
    for (int n = 1; n <= 24; ++n)
        context.imagePaths.push_back(selfTestFolder() + "/halvobase_robotvision_src_" +
                                     std::to_string(n) + ".png");
    (void)c;
    return context;
}

struct Judged {
    ocuquality::QualityInputs in;
    ocuquality::QualityFigures figures;
    ocuquality::Verdict verdict;
};

// The set's figures on every processor and their verdict, as the dialog reaches them; false
// with `why` when the figures could not be measured.
bool judged(const Calibrated& c, const ocuquality::QualityLimits& limits, Judged& out,
            std::string& why) {
    out.in = qualityInputsOf(c.engine);
    if (!ocuquality::measureQuality(out.in, 0, out.figures, why))
        return false;
    out.verdict = ocuquality::judge(out.figures, limits);
    return true;
}

// report.json of `j` written to `path`: empty, or what went wrong.
std::string writeReport(const Judged& j, const ocuquality::QualityLimits& limits,
                        const ocuquality::ReportContext& context, const std::string& path) {
    return ocuquality::writeFileReplacing(
        path, ocuquality::reportJson(j.in, j.figures, limits, j.verdict, context));
}

void BM_StereoSolve(benchmark::State& state) {
    Calibrated& c = calibrated();
    if (!calibratedOrSkipped(c, state))
        return;
    const StereoIntrinsics in = intrinsicsOf(c.engine.calibParam);
    double ms = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const StereoExtrinsics ex = solveExtrinsics(in, c.engine.objectPoints,
                                                    c.engine.imagePoints1, c.engine.imagePoints2);
        benchmark::DoNotOptimize(ex.errReprAll);
        ms += millis(Clock::now() - start);
    }
    g_figures.setPerIteration(state, "solve_ms", ms);
    state.SetLabel("floor");
}
BENCHMARK(BM_StereoSolve)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_Verdict(benchmark::State& state) {
    Calibrated& c = calibrated();
    if (!calibratedOrSkipped(c, state))
        return;
    const ocuquality::QualityInputs in = qualityInputsOf(c.engine);
    ocuquality::QualityFigures figures;
    std::string why;
    for (auto _ : state) {
        if (!ocuquality::measureQuality(in, static_cast<int>(state.range(0)), figures, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
    }
    state.counters["solves"] = figures.leaveOneOutSolves;
    state.SetLabel(state.range(0) == 0 ? "every processor" : "one thread");
}
BENCHMARK(BM_Verdict)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_VerdictAndReportJson(benchmark::State& state) {
    Calibrated& c = calibrated();
    if (!calibratedOrSkipped(c, state))
        return;
    const ocuquality::QualityLimits limits;
    const ocuquality::ReportContext context = contextOf(c);
    const std::string path = c.folder + "/report.json";
    double ms = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        Judged j;
        std::string why;
        if (!judged(c, limits, j, why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        why = writeReport(j, limits, context, path);
        ms += millis(Clock::now() - start);
        if (!why.empty()) {
            state.SkipWithError(why.c_str());
            return;
        }
    }
    g_figures.setPerIteration(state, "verdict_json_ms", ms);
    state.SetLabel("every figure and report.json");
}
BENCHMARK(BM_VerdictAndReportJson)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ReportJson(benchmark::State& state) {
    Calibrated& c = calibrated();
    if (!calibratedOrSkipped(c, state))
        return;
    const ocuquality::QualityLimits limits;
    Judged j;
    std::string why;
    if (!judged(c, limits, j, why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    const ocuquality::ReportContext context = contextOf(c);
    const std::string path = c.folder + "/report.json";
    for (auto _ : state) {
        const std::string failure = writeReport(j, limits, context, path);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
    }
}
BENCHMARK(BM_ReportJson)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Depends on the file BM_ReportJson leaves in the shared folder, so it must stay registered after
// it. A failed calibration needs no test of its own: that benchmark then writes nothing and the
// check below skips this one.
void BM_ReportPage(benchmark::State& state) {
    Calibrated& c = calibrated();
    const std::string json = c.folder + "/report.json";
    if (!fs::exists(json)) {
        state.SkipWithError("no report.json (BM_ReportJson did not run)");
        return;
    }
    for (auto _ : state) {
        const std::string failure = ocuquality::renderHtmlReport(json, c.folder + "/report.html");
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
    }
    state.SetLabel("renderer process, Qt Charts offscreen");
}
BENCHMARK(BM_ReportPage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_WholeVerdict(benchmark::State& state) {
    Calibrated& c = calibrated();
    if (!calibratedOrSkipped(c, state))
        return;
    ocuquality::QualityLimits limits;
    ocuquality::loadLimits(ocuquality::settingsPathBesideProgram(), limits);
    const ocuquality::ReportContext context = contextOf(c);
    double ms = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const ocuquality::Assessment a =
            ocuquality::assessCalibration(qualityInputsOf(c.engine), limits, context, c.folder);
        ms += millis(Clock::now() - start);
        if (!a.measured || a.htmlPath.empty()) {
            state.SkipWithError(a.problem.c_str());
            return;
        }
    }
    g_figures.setPerIteration(state, "verdict_ms", ms);
}
BENCHMARK(BM_WholeVerdict)->Unit(benchmark::kMillisecond)->MinTime(2.0);

#ifdef OCU_BENCH_UPLOAD
// The dialog's next step after a passed verdict: the three device files to set 2 and read back.
void BM_Upload(benchmark::State& state) {
    Calibrated& c = calibrated();
    ocusimtest::OcusimProcess sim({"--no-autopilot"});
    if (!c.ok || !sim.started() || !HalvoClientWin::SetAircraftOverride(sim.hostPort())) {
        state.SkipWithError("no calibration or no ocusim");
        return;
    }
    HalvoClientWin client;
    if (!client.ConvertUSB2NET(5000)) {
        state.SkipWithError("ocusim does not connect");
        return;
    }
    caliupload::DeviceFiles files;
    if (!caliupload::ConvertResult(1, c.resultPath, c.folder, c.engine.calibParam.dstCols,
                                   c.engine.calibParam.dstRows, files)) {
        state.SkipWithError("the result did not convert");
        return;
    }
    double ms = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const int result =
            caliupload::TryUploadVisionCaliParams(client, 1, files.param, files.tables);
        ms += millis(Clock::now() - start);
        if (result != 0) {
            state.SkipWithError("the upload was not confirmed");
            break;
        }
    }
    HalvoClientWin::SetAircraftOverride("");
    g_figures.setPerIteration(state, "upload_ms", ms);
}
BENCHMARK(BM_Upload)->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

void printGoals() {
    const double verdict = g_figures.get("verdict_ms");
    const double solve = g_figures.get("solve_ms");
    const double verdictJson = g_figures.get("verdict_json_ms");
    if (verdictJson > 0 && solve > 0)
        std::printf(
            "\nstereo solve alone: %.1f ms; every figure of the verdict with report.json: %.1f ms, "
            "%.2f times the solve, goal at most %.0f times: %s\n",
            solve, verdictJson, verdictJson / solve, kVerdictJsonGoalTimesSolve,
            verdictJson <= kVerdictJsonGoalTimesSolve * solve ? "met" : "MISSED");
    if (verdict > 0 && solve > 0)
        std::printf(
            "stereo solve alone: %.1f ms; the whole verdict with report.html takes %.1f "
            "times as long\n",
            solve, verdict / solve);
    std::printf(
        "\nwhole verdict (figures, report.json, report.html): "
        "%.1f ms, goal %.0f ms: %s\n",
        verdict, kVerdictGoalMs,
        verdict < 0                 ? "not measured"
        : verdict <= kVerdictGoalMs ? "met"
                                    : "MISSED");
    if (g_figures.has("upload_ms")) {
        const double upload = g_figures.get("upload_ms");
        std::printf("upload with read-back to ocusim: %.1f ms; the verdict takes %.2f of it: %s\n",
                    upload, verdict / upload, verdict < upload ? "met" : "MISSED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    return benchmarkMain(argc, argv, printGoals);
}
