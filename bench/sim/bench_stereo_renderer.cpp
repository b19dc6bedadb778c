// Frames per second of one 640 x 400 pair, each against its goal in the same run:
// - streaming quality: the virtual aircraft renders and sends at least 60 pairs/s for one sensor
//   (twice its default 30), so one core must render 60 with time left for encoding and sending;
// - test quality: accuracy tests render a few dozen pairs each, 10 pairs/s keeps them to seconds;
// - rig set-up (the per-pixel lens inverse) runs once per rig; under a second keeps ocusim's start
//   and a sensor switch unnoticeable.
// "cores": the threads a render uses (1 for the serial renders); "x_goal" above 1 meets the goal.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <chrono>

#include "sim_render/stereo_renderer.h"
#include "sim_scene.h"

namespace {

constexpr int kSide_px = 100, kGap_px = 20;
constexpr double kCmPerPixel = 0.05;

sim::StereoRenderer& sharedRenderer() {
    static sim::StereoRenderer renderer = [] {
        sim::StereoRenderer r;
        r.setBoard(simtest::makeBoardImage(kSide_px, kGap_px), kCmPerPixel);
        r.setRig(simtest::sensorRecord(), simtest::trueExtrinsics());
        return r;
    }();
    return renderer;
}

// samplesPerAxis, parallel (0/1), goal in pairs per second.
void BM_RenderPair(benchmark::State& state) {
    sim::StereoRenderer& renderer = sharedRenderer();
    const bool parallel = state.range(1) != 0;
    renderer.setQuality({static_cast<int>(state.range(0)), parallel});
    // A near target pose as the autopilot flies it, with the blur and noise it streams with.
    const sim::CameraPose pose = *sim::poseLookingAt({0.4, -0.3, -41.5}, {9, 0}, 0.5);
    sim::SensorModel sensor;
    sensor.defocusSigma_px = 0.6;
    sensor.vignetting = 0.3;
    sensor.gain = 0.85;
    sensor.offset_dn = 8;
    sensor.noiseSigma_dn = 1.5;
    cv::Mat pair;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ++sensor.noiseSeed;
        renderer.render(pose, sensor, pair);
        benchmark::DoNotOptimize(pair.data);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double goal = static_cast<double>(state.range(2));
    const double perSecond = static_cast<double>(state.iterations()) / seconds;
    state.counters["pairs_per_s"] = perSecond;
    state.counters["goal_per_s"] = goal;
    state.counters["x_goal"] = perSecond / goal;
    state.counters["cores"] = renderer.renderThreads();
    state.SetLabel(renderer.pairSize() == cv::Size(1280, 400) ? "1280x400" : "no rig");
}

void BM_SetRig(benchmark::State& state) {
    const HalvoBase::CalibParam record = simtest::sensorRecord();
    sim::StereoRenderer renderer;
    double totalMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(renderer.setRig(record, simtest::trueExtrinsics()));
        totalMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
    }
    const double perRig = totalMs / static_cast<double>(state.iterations());
    state.counters["ms_per_rig"] = perRig;
    state.counters["goal_ms"] = 1000;
    state.counters["x_goal"] = 1000 / perRig;
}

}  // namespace

BENCHMARK(BM_RenderPair)
    ->ArgNames({"samples", "parallel", "goal"})
    ->Args({sim::kStreamingQuality.samplesPerAxis, 0, 60})
    ->Args({sim::kStreamingQuality.samplesPerAxis, 1, 60})
    ->Args({sim::kTestQuality.samplesPerAxis, 0, 10})
    ->Args({sim::kTestQuality.samplesPerAxis, 1, 10})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SetRig)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
