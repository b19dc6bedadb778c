// Table conversion throughput (MB/s of remap input) next to a memcpy of the same bytes, measured
// interleaved in the same run, and the CRC-32 in GB/s. The goal for the conversion is to stay
// within 3x the memcpy time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "bench_support.h"
#include "dputool/dputable.h"

namespace {

constexpr double kFloorRatio = 3.0;

struct Ratios {
    double conversion;  // whole table (entries and CRC) / memcpy of the input
    double crc;         // the CRC of the finished table alone / the same memcpy
};

// Per table size, for the summary after the run.
std::map<std::pair<uint32_t, uint32_t>, Ratios> g_ratios;

std::vector<float> remapPairs(uint32_t width, uint32_t height) {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> jitter(-3.0f, 3.0f);
    std::vector<float> pairs(2 * static_cast<size_t>(width) * height);
    size_t k = 0;
    for (uint32_t r = 0; r < height; ++r) {
        for (uint32_t c = 0; c < width; ++c) {
            pairs[k++] = c + jitter(random);
            pairs[k++] = r + jitter(random);
        }
    }
    return pairs;
}

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Each iteration builds the whole table (entries and CRC) and, untimed for the benchmark's
// own figure, copies the same input bytes once and runs the CRC over the table once more, so
// all three see the same caches and clock. zlib's CRC sets a floor under the conversion.
void BM_BuildTable(benchmark::State& state) {
    const auto width = static_cast<uint32_t>(state.range(0));
    const auto height = static_cast<uint32_t>(state.range(1));
    const std::vector<float> pairs = remapPairs(width, height);
    const size_t inputBytes = pairs.size() * sizeof(float);
    std::vector<unsigned char> table(dpu::tableSize(width, height));
    std::vector<unsigned char> copy(inputBytes);
    double convertSeconds = 0;
    double copySeconds = 0;
    double crcSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        dpu::buildTable(pairs.data(), width, height, table.data());
        benchmark::DoNotOptimize(table.data());
        benchmark::ClobberMemory();
        const auto converted = std::chrono::steady_clock::now();
        state.PauseTiming();
        const auto copyStart = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), pairs.data(), inputBytes);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        const auto copied = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(dpu::crc32Of(table.data() + 4, table.size() - 4));
        copySeconds += seconds(copied - copyStart);
        crcSeconds += seconds(std::chrono::steady_clock::now() - copied);
        state.ResumeTiming();
        convertSeconds += seconds(converted - start);
    }
    const double ratio = convertSeconds / copySeconds;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * inputBytes));
    state.counters["memcpy_MB/s"] = state.iterations() * inputBytes / copySeconds / 1e6;
    state.counters["ratio_vs_memcpy"] = ratio;
    state.counters["crc_vs_memcpy"] = crcSeconds / copySeconds;
    g_ratios[{width, height}] = {ratio, crcSeconds / copySeconds};
}
BENCHMARK(BM_BuildTable)->Args({640, 480})->Args({1280, 720})->Args({1920, 1080});

void BM_Crc32(benchmark::State& state) {
    std::vector<unsigned char> bytes(static_cast<size_t>(state.range(0)));
    std::mt19937 random(2);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(random());
    for (auto _ : state)
        benchmark::DoNotOptimize(dpu::crc32Of(bytes.data(), bytes.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["GB/s"] = benchmark::Counter(static_cast<double>(bytes.size()) / 1e9,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Crc32)->Arg(1228820)->Arg(8294420);

void printGoals() {
    for (const auto& [size, ratio] : g_ratios) {
        std::printf(
            "table conversion %ux%u: %.2fx memcpy of the same bytes (goal: within %.0fx) %s; "
            "the CRC alone takes %.2fx\n",
            size.first, size.second, ratio.conversion, kFloorRatio,
            ratio.conversion <= kFloorRatio ? "ok" : "SLOWER", ratio.crc);
    }
}

}  // namespace

int main(int argc, char** argv) {
    return benchsupport::benchmarkMain(argc, argv, printGoals);
}
