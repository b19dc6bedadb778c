// The robust calibration in one run, on the 24 target views of the accuracy test's front rig
// rendered under each of a line's conditions (tests/engine/conditionsets.h):
// - the table: each condition with the checks and the robust solve off and on, through the
//   offline pipeline (every pair unguided, the solve, the verdict): the verdict, the rotation and
//   baseline errors against the rig's truth, the RMS, and what was removed; then the clean set of
//   every rig of the accuracy test, and the clean set calibrated with a board believed 26 %
//   smaller than it is, which must still be refused;
// - what each view measures: the worst marker distance from the board's fit and the edge width,
//   per condition, against the bounds the checks use;
// - speed: a guided capture of the clean set with the checks against one without (goal 1.1x),
//   and the offline driver on it with the robust solve against one without (goal 1.1x).
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "accuracyrigs.h"
#include "bench_support.h"
#include "calibsteps.h"
#include "conditionsets.h"
#include "halvocalib.h"
#include "halvooffline/testoff.h"
#include "halvoverdict/enginequality.h"
#include "ocuquality/quality_run.h"
#include "sharpness.h"
#include "sim_render/rig_pose.h"
#include "viewcheck.h"

namespace fs = std::filesystem;
using namespace benchsupport;
using namespace enginetest;

namespace {

// Highest accepted ratio of a figure to its floor: printGoals prints "met" or "NOT MET" by it, and
// the exit code does not depend on it.
constexpr double kRatioGoal = 1.1;
// Judged only on the robust-on rows of the conditions table; the robust-off rows, the other rigs
// and the wrong board are printed without being held to them.
constexpr double kRotationGoalDeg = 0.01, kBaselineGoalPercent = 0.1;

// Filled by the benchmarks under fixed names and read back under the same names by printGoals, so
// a renamed figure must change in both places.
Figures g_figures;

// The tables, kept until the end of the run: the engines print their set-up as they go, and the
// figures must not drown in it.
std::string g_report;

// printf-style, so that the compiler checks every call's arguments against its format.
__attribute__((format(printf, 1, 2))) void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // This first pass writes nothing and only returns the length. It uses up args, which is why
    // the second pass needs the copy taken above.
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        // One byte more than the length, because vsnprintf also writes a terminating null; the
        // resize then cuts it off. "met\n" gives n = 4, a buffer of 5 and 4 characters appended.
        std::string text(static_cast<size_t>(n) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(n));
        g_report += text;
    }
    va_end(again);
}

std::string scratch() {
    // The static initializer runs once, so every caller gets the same folder, and the process id
    // keeps two benches running at once apart. After main has removed the folder, a further call
    // would return the path without creating it again.
    static const std::string folder = [] {
        const fs::path p =
            fs::temp_directory_path() / ("bench_robust_" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p.string();
    }();
    return folder;
}

// One calibration's result as printed. The errors start as NAN, so a run without a solution shows
// "nan" and REFUSED rather than a perfect zero error.
struct Row {
    bool solved = false, passed = false;
    std::string failure;
    double rotationDeg = NAN, baselinePercent = NAN, rmsPx = NAN;
    int cornersRemoved = 0, cornersBefore = 0, markersDropped = 0;
    int viewsRemoved = 0, pairsSkipped = 0;
};

// The offline pipeline as the driver runs it, in process so that what was removed can be read.
Row calibrateSet(const std::string& folder, const Rig& rig, bool robust,
                 float cmSide = kCmMarkerSide, float cmGap = kCmMarkerGap,
                 const std::vector<int>& leftOut = {}) {
    Row row;
    HalvoCalibRt engine;
    engine.init(0, folder, rig.record, kPixMarkerSide, kPixMarkerGap, cmSide, cmGap, false);
    // Set before the first frame, because the flag governs the checks at capture as well as the
    // solve in calibrate().
    engine.robustCalibration = robust;
    ocuquality::ReportContext context;
    context.sensor = "front";
    for (int n = 1; n <= 24; ++n) {
        // leftOut counts views from 0 while the file names count from 1: an entry of 0 leaves out
        // the image ending in _1.png.
        if (std::find(leftOut.begin(), leftOut.end(), n - 1) != leftOut.end())
            continue;
        const std::string path =
            folder + "/halvobase_robotvision_src_" + std::to_string(n) + ".png";
        cv::Mat pair = cv::imread(path, cv::IMREAD_COLOR);
        // Added for each view handed to the engine, also when the engine then refuses the pair, so
        // the list follows the frames processed and not the pairs kept.
        context.imagePaths.push_back(path);
        FrameResult result;
        engine.processFrame(pair, result, false, false);
        row.pairsSkipped += !engine.lastRefusal.empty();
    }
    // Read before calibrate(), so the count covers what was left out at capture and not the work
    // of the solve.
    row.markersDropped = static_cast<int>(engine.markersRemoved.size());
    const std::string resultPath = engine.calibrate();
    // The outcome is copied before the result path is tested, so a run that ends in "no solution"
    // still reports what the solve had removed.
    const RobustSolveOutcome& o = engine.robustOutcome;
    row.cornersRemoved = o.removedCorners;
    row.cornersBefore = o.cornersBefore;
    row.viewsRemoved = static_cast<int>(o.views.size());
    if (resultPath.empty()) {
        row.failure = "no solution";
        return row;
    }
    row.solved = true;
    const cv::Matx33d r(engine.solution.R);
    const cv::Vec3d t(engine.solution.T), tTrue = rig.truth.t_cam2_cam1_cm;
    // A rotation's transpose is its inverse, so the product is what is left between the solved and
    // the true rotation: the identity, and 0 degrees, when they agree.
    row.rotationDeg = sim::rotationAngleDeg(r * rig.truth.R_cam2_cam1.t());
    // The length of the difference vector, not the difference of the lengths, so a baseline of the
    // right length in the wrong direction counts as an error too. A difference of 0.01 cm on a
    // true baseline of 10 cm gives 0.1 %.
    row.baselinePercent = cv::norm(t - tTrue) / cv::norm(tTrue) * 100;
    row.rmsPx = engine.solution.errReprAll;
    // Must come before the assessment, which receives this context along with the engine's quality
    // inputs.
    addRemovals(engine, context);
    const ocuquality::Assessment a = ocuquality::assessCalibration(
        qualityInputsOf(engine), ocuquality::QualityLimits{}, context, folder);
    row.passed = a.passed();
    if (!row.passed)
        row.failure = a.failureLine();
    return row;
}

// Rig name and condition name together are the key of a rendered set; two pairs with the same
// names would share one folder and the second would never be rendered.
std::string setFolder(const AccuracyRig& rig, const ConditionInfo& c) {
    return scratch() + "/" + rig.name + "_" + c.name;
}

// Renders a set on first use and reuses it for the rest of the run, so the tables and the
// benchmarks can be called in any order. The file of view 24 stands for the whole set. Returns
// false when rendering fails, and callers then skip the set or report it.
bool ensureSet(const AccuracyRig& rig, const ConditionInfo& c) {
    const std::string folder = setFolder(rig, c);
    if (fs::exists(folder + "/halvobase_robotvision_src_24.png"))
        return true;
    return renderConditionSet(folder, rigOf(rig), c.condition);
}

// The widths must match the header line in printTable: the corner columns take 6 + 1 + 5 = 12
// characters, the header's %12s.
void printRow(const char* name, const char* robust, const Row& r) {
    say("%-34s %-4s %-8s %9.5f %9.4f %7.3f %6d/%-5d %4d %4d %4d  %s\n", name, robust,
        r.passed ? "passed" : "REFUSED", r.rotationDeg, r.baselinePercent, r.rmsPx,
        r.cornersRemoved, r.cornersBefore, r.markersDropped, r.pairsSkipped, r.viewsRemoved,
        r.failure.c_str());
}

void printTable() {
    say("\nThe conditions, on rig front10 (24 target views rendered with its truth)\n"
        "%-34s %-4s %-8s %9s %9s %7s %12s %4s %4s %4s\n",
        "condition", "rob", "verdict", "rot deg", "base %", "RMS px", "corners rm", "mk", "skip",
        "view");
    say("(corners rm: removed by the solve / captured; mk: markers left out at capture; skip: "
        "pairs "
        "not kept; view: views removed by the solve; errors against the rig's truth)\n");
    // One failure is enough to lose the goal: a condition that cannot be rendered, or a robust-on
    // row that is refused or exceeds either error limit.
    bool goalsMet = true;
    for (const ConditionInfo& c : kLineConditions) {
        if (!ensureSet(accuracyRigs()[0], c)) {
            say("%-34s cannot be rendered\n", c.words);
            goalsMet = false;
            continue;
        }
        const Rig rig = rigOf(accuracyRigs()[0]);
        // Off runs first as the comparison; both runs read the same images, so the flag is the
        // only difference between the two rows.
        for (const bool robust : {false, true}) {
            const Row r = calibrateSet(setFolder(accuracyRigs()[0], c), rig, robust);
            printRow(c.words, robust ? "on" : "off", r);
            if (robust)
                goalsMet = goalsMet && r.passed && r.rotationDeg <= kRotationGoalDeg &&
                           r.baselinePercent <= kBaselineGoalPercent;
        }
    }
    say("goal with robust on: every condition passes, rotation <= %.2f deg, baseline <= "
        "%.1f %%: %s\n",
        kRotationGoalDeg, kBaselineGoalPercent, goalsMet ? "met" : "NOT MET");

    say("\nClean sets of the accuracy test's rigs, robust on\n");
    Row worst;
    // Row's NAN defaults would stick here: std::max(NAN, x) returns its first argument, because
    // every comparison with NAN is false.
    worst.rotationDeg = worst.baselinePercent = worst.rmsPx = 0;
    for (const AccuracyRig& rc : accuracyRigs()) {
        // The first entry of kLineConditions serves as the clean set here, in printViewCounts and
        // in both benchmarks, so it has to stay first.
        if (!ensureSet(rc, kLineConditions[0]))
            continue;
        const Row r = calibrateSet(setFolder(rc, kLineConditions[0]), rigOf(rc), true);
        printRow(rc.name, "on", r);
        worst.rotationDeg = std::max(worst.rotationDeg, r.rotationDeg);
        worst.baselinePercent = std::max(worst.baselinePercent, r.baselinePercent);
        worst.rmsPx = std::max(worst.rmsPx, r.rmsPx);
    }
    say("worst: rotation %.5f deg, baseline %.4f %%, RMS %.3f px (today's: 0.0025 deg, "
        "0.048 %%, 0.285 px)\n",
        worst.rotationDeg, worst.baselinePercent, worst.rmsPx);

    say("\nThe wrong board: the clean front10 set with markers believed 3.7 cm, gaps 0.74\n");
    for (const bool robust : {false, true}) {
        // Marker and gap shrink together, which only changes the scale: the solved baseline comes
        // out about 26 % short while the reprojection error stays the same. The RMS therefore
        // cannot reveal the wrong board, and the verdict column is the one to read.
        const Row r = calibrateSet(setFolder(accuracyRigs()[0], kLineConditions[0]),
                                   rigOf(accuracyRigs()[0]), robust, 3.7f, 0.74f);
        printRow("wrong board", robust ? "on" : "off", r);
    }
}

// How many views a calibration needs: the clean sets of every rig with views left out, a whole
// stage's worth or spread over the stages.
void printViewCounts() {
    say("\nViews left out of the clean sets (worst over the rigs): rotation deg, baseline %%\n");
    struct Leave {
        const char* name;
        std::vector<int> views;
    };
    // View numbers count from 0, as calibrateSet expects, and the number in each name is how many
    // views are left out.
    const Leave leaves[] = {
        {"none", {}},
        {"6: near left half", {1, 2, 3, 4, 10, 11}},
        {"6: far right half", {12, 17, 18, 19, 20, 21}},
        {"6: one in four", {0, 4, 8, 12, 16, 20}},
        {"9: near and far", {0, 2, 4, 6, 8, 12, 14, 16, 18}},
        {"12: every other", {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}},
    };
    for (const Leave& l : leaves) {
        double rot = 0, base = 0;
        for (const AccuracyRig& rc : accuracyRigs()) {
            if (!ensureSet(rc, kLineConditions[0]))
                continue;
            const Row r = calibrateSet(setFolder(rc, kLineConditions[0]), rigOf(rc), true,
                                       kCmMarkerSide, kCmMarkerGap, l.views);
            rot = std::max(rot, r.rotationDeg);
            base = std::max(base, r.baselinePercent);
        }
        // Assumes that no list repeats a view: a repeated one would be subtracted twice here but
        // skipped once in calibrateSet. Six distinct entries leave 18 views.
        say("%-24s %2zu views  %9.5f %9.4f\n", l.name, 24 - l.views.size(), rot, base);
    }
}

// Per condition, over its views: the worst kept marker's distance from the board's fit and the
// edge width, each camera, before any check drops anything.
void printViewMeasures() {
    say("\nWhat each view measures (front10): worst marker off the fit, px (median / max "
        "over views), edge width px (median / max; shaken views apart)\n");
    for (const ConditionInfo& c : kLineConditions) {
        if (!ensureSet(accuracyRigs()[0], c))
            continue;
        const Rig rig = rigOf(accuracyRigs()[0]);
        HalvoCalibRt engine;
        // This engine processes no frame; it is set up only for its dictionary, detector
        // parameters and board, so that detection here uses the same settings as a calibration.
        engine.init(0, setFolder(accuracyRigs()[0], c), rig.record, kPixMarkerSide, kPixMarkerGap,
                    kCmMarkerSide, kCmMarkerGap, false);
        const StereoIntrinsics in = intrinsicsOf(rig.record);
        std::vector<double> off, keptOff, width, shakenWidth;
        for (int n = 1; n <= 24; ++n) {
            const cv::Mat pair =
                cv::imread(setFolder(accuracyRigs()[0], c) + "/halvobase_robotvision_src_" +
                               std::to_string(n) + ".png",
                           cv::IMREAD_GRAYSCALE);
            const int split = rig.record.srcCols;
            for (int camera = 0; camera < 2; ++camera) {
                // Both cameras lie side by side in one image. With srcCols = 640, camera 0 takes
                // columns 0 to 639 and camera 1 columns 640 to 1279; the view shares the pair's
                // pixels without a copy.
                const cv::Mat view = pair(cv::Rect(camera * split, 0, split, pair.rows));
                std::vector<std::vector<cv::Point2f>> corners, rejected;
                std::vector<int> ids;
                cv::aruco::detectMarkers(view, engine.dictionary, corners, ids,
                                         engine.detectorParams, rejected);
                const ViewCheck check = keepMarkersOnTheBoard(
                    corners, ids, *engine.board, camera ? in.K2 : in.K1, camera ? in.D2 : in.D1);
                // Starts from the worst kept marker and is raised by the dropped ones, so it
                // covers them all. With 0.4 px kept and 3.0 px dropped, "off fit all" gets 3.0 and
                // "kept" gets 0.4.
                double worstDropped = check.worstKept_px;
                for (const DroppedMarker& d : check.dropped)
                    worstDropped = std::max(worstDropped, d.offBy_px);
                off.push_back(worstDropped);
                keptOff.push_back(check.worstKept_px);
                const Sharpness s = measureSharpness(view, corners, 0.2, 1.0 / 7);
                // A view counts as shaken only under the two conditions that apply kShakes, and
                // only if it is listed there, counting from 0. Its widths are kept apart so that
                // they do not hide in, or distort, the figures of the steady views.
                const bool shaken =
                    (c.condition == LineCondition::Shaken2 || c.condition == LineCondition::All) &&
                    std::any_of(std::begin(kShakes), std::end(kShakes),
                                [&](const Shake& k) { return k.view == n - 1; });
                (shaken ? shakenWidth : width).push_back(s.edgeWidthPx);
            }
        }
        // Takes its vector by value, so sorting leaves the caller's order alone. For an even count
        // the median is the upper of the two middle values: of 48 entries, index 24. An empty
        // list, such as the shaken widths of a condition without shakes, gives "-".
        const auto medMax = [](std::vector<double> v) {
            if (v.empty())
                return std::string("-");
            std::sort(v.begin(), v.end());
            char text[48];
            std::snprintf(text, sizeof text, "%.2f / %.2f", v[v.size() / 2], v.back());
            return std::string(text);
        };
        say("%-34s off fit all %-14s kept %-14s width %-14s shaken %s\n", c.words,
            medMax(off).c_str(), medMax(keptOff).c_str(), medMax(width).c_str(),
            medMax(shakenWidth).c_str());
    }
    say("bounds: marker %.1f px off the fit, edge width %.1f px\n", kMarkerFitBound_px,
        kMaxEdgeWidth_px);
}

void BM_GuidedCapture(benchmark::State& state) {
    const bool robust = state.range(0) != 0;
    if (!ensureSet(accuracyRigs()[0], kLineConditions[0])) {
        state.SkipWithError("the clean set cannot be rendered");
        return;
    }
    const std::string folder = setFolder(accuracyRigs()[0], kLineConditions[0]);
    const Rig rig = rigOf(accuracyRigs()[0]);
    // All images are decoded before the loop, so that disk reads and PNG decoding stay out of the
    // measured time.
    std::vector<cv::Mat> pairs;
    for (int n = 1; n <= 24; ++n)
        pairs.push_back(cv::imread(
            folder + "/halvobase_robotvision_src_" + std::to_string(n) + ".png", cv::IMREAD_COLOR));
    double ms = 0;
    int64_t frames = 0;
    int kept = 0;
    for (auto _ : state) {
        HalvoCalibRt engine;
        // The engine gets the scratch folder rather than the set's, so what it writes to its own
        // folder does not mix with the images other runs read. A new engine per iteration starts
        // without kept pairs, and its set-up falls outside ms.
        engine.init(0, scratch(), rig.record, kPixMarkerSide, kPixMarkerGap, kCmMarkerSide,
                    kCmMarkerGap, false);
        engine.robustCalibration = robust;
        const auto start = Clock::now();
        // Each pose held for the hold rule's frames and one more, as the operator holds it.
        for (const cv::Mat& pair : pairs) {
            // Both bounds count, so each pose is shown holdFrames + 2 times: 12 frames if
            // holdFrames were 10.
            for (int hold = 0; hold <= engine.holdFrames + 1; ++hold) {
                // A fresh copy per call, so that nothing drawn into one frame can reach the next.
                // Its cost is in the time of both runs alike.
                cv::Mat frame = pair.clone();
                FrameResult result;
                engine.processFrame(frame, result, true, true);
                ++frames;
            }
        }
        ms += millis(Clock::now() - start);
        kept = engine.curIdx;
    }
    // Averaged over every frame of all iterations, including those on which no pair is kept, since
    // the checks' cost has to be borne by the live stream.
    const double perFrame = ms / static_cast<double>(frames);
    g_figures.setAndCount(state, robust ? "guided_checks_ms" : "guided_plain_ms", perFrame);
    state.counters["kept"] = kept;
    state.SetLabel(robust ? "with the checks" : "floor: without");
}
BENCHMARK(BM_GuidedCapture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OfflineRun(benchmark::State& state) {
    const bool robust = state.range(0) != 0;
    if (!ensureSet(accuracyRigs()[0], kLineConditions[0])) {
        state.SkipWithError("the clean set cannot be rendered");
        return;
    }
    const std::string source = setFolder(accuracyRigs()[0], kLineConditions[0]);
    double ms = 0;
    int failures = 0;
    // The driver is called through TestOff, which hands out no engine to set a flag on, so the
    // switch goes through the environment. It is cleared after the loop so that it does not carry
    // over to later code.
    setenv("OCU_ROBUST_CALIBRATION", robust ? "on" : "off", 1);
    for (auto _ : state) {
        state.PauseTiming();
        const std::string run = scratch() + "/offline_run";
        // Each iteration starts from an empty folder, so no result of an earlier one is there to
        // be picked up. The copying is kept out of both the library's timing and ms.
        fs::remove_all(run);
        fs::create_directories(run);
        for (const auto& entry : fs::directory_iterator(source)) {
            const std::string name = entry.path().filename().string();
            // rfind with position 0 tests for the prefix. Only the source images and the camera
            // record are copied; results that earlier calibrations left in the set's folder stay
            // behind.
            if (name.rfind("halvobase_robotvision_src_", 0) == 0 || name == "frontCalib.dat")
                fs::copy_file(entry.path(), run + "/" + name);
        }
        state.ResumeTiming();
        const auto start = Clock::now();
        // A non-zero return counts as a failure, and one failure in any iteration marks the whole
        // benchmark as failed.
        failures += halvooffline::TestOff(0, run, kPixMarkerSide, kPixMarkerGap, kCmMarkerSide,
                                          kCmMarkerGap, 1, 0, nullptr) != 0;
        ms += millis(Clock::now() - start);
    }
    unsetenv("OCU_ROBUST_CALIBRATION");
    if (failures > 0)
        state.SkipWithError("the offline run failed");
    g_figures.setPerIteration(state, robust ? "offline_robust_ms" : "offline_plain_ms", ms);
    state.SetLabel(robust ? "with the robust solve" : "floor: without");
}
BENCHMARK(BM_OfflineRun)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void printGoals() {
    say("\nSpeed, each against its floor in this run\n");
    const auto ratio = [](const char* what, const std::string& a, const std::string& floor) {
        const double x = g_figures.get(a), f = g_figures.get(floor);
        // get() returns -1 for a figure that was not stored, for example when a benchmark filter
        // left it out. Testing the floor for zero as well keeps the division valid. 12.5 ms
        // against 11 ms gives 1.136x, which is not met.
        if (x < 0 || f <= 0) {
            say("%-48s not measured\n", what);
            return;
        }
        say("%-48s %8.2f ms against %8.2f ms: %.3fx (goal <= %.1fx) %s\n", what, x, f, x / f,
            kRatioGoal, x / f <= kRatioGoal ? "met" : "NOT MET");
    };
    ratio("guided capture per frame, checks on", "guided_checks_ms", "guided_plain_ms");
    ratio("offline run of the clean set, robust solve on", "offline_robust_ms", "offline_plain_ms");
}

}  // namespace

int main(int argc, char** argv) {
    // Done before any engine exists, so that code looking for a display through these variables
    // finds none.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const fs::path previous = fs::current_path();
    fs::current_path(scratch());  // the engines' log folders land there
    bool tableOnly = false, benchOnly = false;
    // The bench's own two flags are held back, because runBenchmarks refuses arguments that the
    // library does not know.
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--table-only")
            tableOnly = true;
        else if (a == "--bench-only")
            benchOnly = true;
        else
            rest.push_back(argv[i]);
    }
    if (!benchOnly) {
        printViewMeasures();
        printTable();
        printViewCounts();
    }
    bool ok = true;
    if (!tableOnly) {
        ok = runBenchmarks(static_cast<int>(rest.size()), rest.data());
        if (ok)
            printGoals();
    }
    // The report goes out last, after all engine output, and also when the benchmarks were
    // refused.
    std::fflush(stdout);
    std::fputs(g_report.c_str(), stdout);
    // Leaves the scratch folder before deleting it, since it is still the working directory. The
    // error_code overload keeps a failed removal from throwing and changing the exit code.
    fs::current_path(previous);
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    return ok ? 0 : 1;
}
