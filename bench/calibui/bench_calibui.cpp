// The calibration dialog's speed figures, each next to its goal:
// - the vision thread's work per frame (decoding the streamed picture, processFrame, the hint,
//   the board composition and the two camera images) against processFrame alone, interleaved in
//   the same iterations, over a 1280 x 400 pair of the committed self-test set (goal: within
//   1.3x);
// - a live run, `Ocutool --calibrate front` against ocusim at its default 30 frames per second:
//   the frames the dialog analysed per second against the frames the stream delivered (goal:
//   every frame of the 30 per second), once with each corner refinement, edges (the default) and
//   subpix, set through the program's settings file: frame rate and frame age p95 side by side
//   (goal: the same within the noise of a live run, 1 fps and 10 ms).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "bench_support.h"
#include "caliguide/FrameGuidance.h"
#include "calirender/GuideMarks.h"
#include "frame_maker.h"
#include "halvocalib.h"
#include "selftest_set.h"
#include "uibase/InternationalTextSupport.h"

#ifdef OCU_BENCH_LIVE_RUN
#include "ocusim_process.h"
#include "program_run.h"
#endif

using namespace benchsupport;

namespace {

constexpr double kFrameRatioGoal = 1.3;
constexpr double kStreamFps = 30;
// What two live runs of the same build differ by on a shared machine.
constexpr double kLiveFpsNoise = 1;
constexpr double kLiveAgeNoiseMs = 10;
constexpr double kPixPerCm = 1920.0 / 508 * 10;  // 1920 px at 96 dpi

Figures g_figures;  // written by the benchmarks, printed after the run

// A pair as the stream carries it: the picture of both cameras, encoded as ocusim sends it
// (PNG, stored without compression).
std::vector<uint8_t> streamedPicture() {
    const cv::Mat pair = selfTestPair(1, cv::IMREAD_GRAYSCALE);
    std::vector<uint8_t> bytes;
    if (!pair.empty() && !ocusim::encodePicture(pair, ocusim::PictureFormat{}, bytes))
        bytes.clear();
    return bytes;
}

void BM_VisionFrame(benchmark::State& state) {
    HalvoCalibRt engine;
    initFullAnalysisEngine(engine);
    const std::vector<uint8_t> picture = streamedPicture();
    if (picture.empty()) {
        state.SkipWithError("no self-test set");
        return;
    }
    const QImage board = calirender::boardToImage(engine.getBoardImage());
    const calirender::BoardGeometry geometry{engine.pixBoardWidth, engine.pixBoardHeight, kPixPerCm,
                                             kPixSide};
    caliguide::CFrameGuidance guidance([](int id) { return LanguageText(id, 2); }, {});
    guidance.Reset(4);  // a sensor held unrolled: the position tests run as well
    calirender::CGuideMarks marks;
    const calirender::MarkView everyMark{true, true};
    cv::Mat decodedOnce;
    cv::cvtColor(cv::imdecode(picture, cv::IMREAD_GRAYSCALE), decodedOnce, cv::COLOR_GRAY2BGR);

    double decodeMs = 0, analyseMs = 0, hintMs = 0, drawMs = 0, aloneMs = 0;
    FrameResult result{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const cv::Mat encoded(1, static_cast<int>(picture.size()), CV_8UC1,
                              const_cast<uint8_t*>(picture.data()));
        const cv::Mat grey = cv::imdecode(encoded, cv::IMREAD_GRAYSCALE);
        cv::Mat frame;
        cv::cvtColor(grey, frame, cv::COLOR_GRAY2BGR);
        const auto t1 = Clock::now();
        result = FrameResult{};
        const int index = engine.processFrame(frame, result, false, true);
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(guidance.UpdateGuideHint(result, index, engine.poses));
        benchmark::DoNotOptimize(caliguide::PoseProgressText(index));
        benchmark::DoNotOptimize(guidance.CaptureBeep(result, index));
        const auto t3 = Clock::now();
        const QImage composed =
            marks.ComposeBoardFrame(board, geometry, engine.poses, result, index, everyMark);
        benchmark::DoNotOptimize(composed.constBits());
        const int half = grey.cols / 2;
        for (int i = 0; i < 2; ++i) {
            QImage view(half, grey.rows, QImage::Format_Grayscale8);
            for (int r = 0; r < grey.rows; ++r)
                std::memcpy(view.scanLine(r), grey.ptr(r) + i * half, static_cast<size_t>(half));
            benchmark::DoNotOptimize(view.constBits());
        }
        const auto t4 = Clock::now();
        state.PauseTiming();
        FrameResult alone{};
        const auto a0 = Clock::now();
        engine.processFrame(decodedOnce, alone, false, true);
        aloneMs += millis(Clock::now() - a0);
        state.ResumeTiming();
        decodeMs += millis(t1 - t0);
        analyseMs += millis(t2 - t1);
        hintMs += millis(t3 - t2);
        drawMs += millis(t4 - t3);
    }
    if (result.state != TooNear)
        state.SkipWithError("the pair did not reach the guidance tests");
    const double n = static_cast<double>(state.iterations());
    const double frameMs = decodeMs + analyseMs + hintMs + drawMs;
    state.counters["alone_ms"] = aloneMs / n;
    state.counters["ratio"] = frameMs / aloneMs;
    g_figures.set("decode_ms", decodeMs / n);
    g_figures.set("analyse_ms", analyseMs / n);
    g_figures.set("hint_ms", hintMs / n);
    g_figures.set("draw_ms", drawMs / n);
    g_figures.set("frame_ms", frameMs / n);
    g_figures.set("alone_ms", aloneMs / n);
}
BENCHMARK(BM_VisionFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

#ifdef OCU_BENCH_LIVE_RUN
// The program's settings file with [ENGINE] CornerRefinement set to `word` for the object's
// life; the file as it was (or its absence) comes back afterwards.
class RefinementSetting {
  public:
    explicit RefinementSetting(const std::string& word) {
        std::ifstream in(kPath);
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            m_previous = text.str();
            m_existed = true;
        }
        std::string kept;
        std::istringstream lines(m_previous);
        bool engine = false;
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line[0] == '[')
                engine = line == "[ENGINE]";
            if (line == "[ENGINE]" || (engine && line.rfind("CornerRefinement=", 0) == 0))
                continue;
            kept += line + "\n";
        }
        std::ofstream(kPath) << kept << "[ENGINE]\nCornerRefinement=" << word << "\n";
    }
    ~RefinementSetting() {
        if (m_existed)
            std::ofstream(kPath) << m_previous;
        else
            std::filesystem::remove(kPath);
    }
    RefinementSetting(const RefinementSetting&) = delete;
    RefinementSetting& operator=(const RefinementSetting&) = delete;

  private:
    static constexpr const char* kPath = OCU_BINARY_DIR "/bin/Ocuvane.ini";
    std::string m_previous;
    bool m_existed = false;
};

const char* const kLiveRefinements[] = {"edges", "subpix"};

// What Ocutool's log says of the corners: the pairs whose refinement by `word` it names, or -1
// when its summary of that method is missing or a pair was refined by another method (the
// setting did not reach the engine). The log is the engine's files under `folder`, or the
// program's output when it wrote none there.
int pairsRefinedInLog(const std::string& folder, const std::vector<std::string>& output,
                      const std::string& word) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->path().extension() != ".log")
            continue;
        std::ifstream in(it->path());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    if (lines.empty())
        lines = output;
    const std::regex pair("Corners of pair \\d+ by (\\w+):");
    const std::string summary =
        word == "edges" ? "Corners refined by edges: " : "Corners refined to sub-pixel positions: ";
    int pairs = 0;
    bool summarised = false, other = false;
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_search(line, m, pair)) {
            if (m[1] == word)
                ++pairs;
            else
                other = true;
        }
        summarised = summarised || line.find(summary) != std::string::npos;
    }
    return summarised && !other ? pairs : -1;
}

void BM_LiveRun(benchmark::State& state) {
    const std::string word = kLiveRefinements[state.range(0)];
    for (auto _ : state) {
        const std::string scratch =
            (std::filesystem::temp_directory_path() / "bench_calibui_live").string();
        std::filesystem::remove_all(scratch);
        std::filesystem::create_directories(scratch + "/runtime");
        std::filesystem::permissions(scratch + "/runtime", std::filesystem::perms::owner_all);
        const auto previous = std::filesystem::current_path();
        std::filesystem::current_path(scratch);
        {
            const RefinementSetting setting(word);
            ocusimtest::OcusimProcess sim({"--fps", "30"});
            if (!sim.started()) {
                state.SkipWithError("ocusim did not start");
                std::filesystem::current_path(previous);
                return;
            }
            const e2etest::ProgramRun run = e2etest::runProgram(
                OCU_BINARY_DIR "/bin/Ocutool",
                {"--aircraft", sim.hostPort(), "--calibrate", "front"},
                {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "HALVO_AIRCRAFT=",
                 "XDG_RUNTIME_DIR=" + scratch + "/runtime", "TMPDIR=" + scratch + "/runtime"},
                300000);
            const int at = e2etest::findLine(run.lines, "computing:");
            std::smatch m;
            const std::regex figures(
                R"(computing: (\d+) frames analysed of (\d+) received in ([0-9.]+) s.*)"
                R"(frame age median (\d+) ms, p95 (\d+) ms.*)");
            if (run.status != 0 || at < 0 ||
                !std::regex_match(run.lines[static_cast<size_t>(at)], m, figures)) {
                state.SkipWithError("the live run did not complete");
            } else {
                const double seconds = std::stod(m[3]);
                g_figures.set("live_analysed_fps_" + word, std::stod(m[1]) / seconds);
                g_figures.set("live_received_fps_" + word, std::stod(m[2]) / seconds);
                g_figures.set("live_seconds_" + word, seconds);
                g_figures.set("live_age_p95_ms_" + word, std::stod(m[5]));
                g_figures.set("live_age_median_ms_" + word, std::stod(m[4]));
                // The setting reached the engine: Ocutool's own log names the method per pair.
                const int pairs = pairsRefinedInLog(scratch, run.lines, word);
                g_figures.set("live_pairs_refined_by_" + word, pairs);
                if (pairs <= 0) {
                    const std::string why =
                        "Ocutool's log does not show the corners refined by " + word;
                    state.SkipWithError(why.c_str());
                }
            }
        }
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(scratch);
    }
}
BENCHMARK(BM_LiveRun)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);
#endif

void printGoals() {
    if (g_figures.has("frame_ms")) {
        const double ratio = g_figures.get("frame_ms") / g_figures.get("alone_ms");
        std::printf(
            "vision thread per frame: %.2f ms (decode %.2f, processFrame %.2f, hint %.3f, "
            "composition %.2f) against processFrame alone %.2f ms: %.2fx (goal: within %.1fx) %s\n",
            g_figures.get("frame_ms"), g_figures.get("decode_ms"), g_figures.get("analyse_ms"),
            g_figures.get("hint_ms"), g_figures.get("draw_ms"), g_figures.get("alone_ms"), ratio,
            kFrameRatioGoal, ratio <= kFrameRatioGoal ? "ok" : "SLOWER");
    }
    for (const char* word : {"edges", "subpix"}) {
        const std::string w = word;
        if (!g_figures.has("live_analysed_fps_" + w))
            continue;
        const double analysed = g_figures.get("live_analysed_fps_" + w);
        const double received = g_figures.get("live_received_fps_" + w);
        // Every frame the stream delivered was analysed (ocusim itself may stream a little under
        // its 30 per second on a loaded machine).
        const bool keepsUp = analysed >= received * 0.99;
        std::printf(
            "live run, corners %s: %.1f frames analysed per second of %.1f streamed over %.1f s, "
            "frame age median %.0f ms, p95 %.0f ms (goal: keeps up with the stream's %.0f fps) "
            "%s\n",
            word, analysed, received, g_figures.get("live_seconds_" + w),
            g_figures.get("live_age_median_ms_" + w), g_figures.get("live_age_p95_ms_" + w),
            kStreamFps, keepsUp ? "ok" : "FALLS BEHIND");
        const double pairs = g_figures.get("live_pairs_refined_by_" + w);
        std::printf(
            "live run, corners %s: Ocutool's log names %.0f pairs refined by %s (goal: "
            "the method set ran, at least one pair) %s\n",
            word, pairs, word, pairs > 0 ? "ok" : "NOT SEEN");
    }
    if (g_figures.has("live_analysed_fps_edges") && g_figures.has("live_analysed_fps_subpix")) {
        const double fps =
            g_figures.get("live_analysed_fps_edges") - g_figures.get("live_analysed_fps_subpix");
        const double age =
            g_figures.get("live_age_p95_ms_edges") - g_figures.get("live_age_p95_ms_subpix");
        std::printf(
            "live run, edges against subpix: %+.1f fps analysed, %+.0f ms frame age p95 (goal: "
            "within %.0f fps and %.0f ms, a live run's noise) %s\n",
            fps, age, kLiveFpsNoise, kLiveAgeNoiseMs,
            std::abs(fps) <= kLiveFpsNoise && age <= kLiveAgeNoiseMs ? "ok" : "CHANGED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);  // the composition's painter wants one for its fonts
    return benchmarkMain(argc, argv, printGoals);
}
