// What the benchmark programs share: their clock, running the benchmarks the command line
// selects, and the figures kept for the summary each program prints against its goals after the
// run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

namespace benchsupport {

using Clock = std::chrono::steady_clock;

// The duration in milliseconds.
double millis(Clock::duration d);

// Runs the benchmarks the command line selects and shuts the library down; false, after
// naming it, on an argument the benchmark library does not know (nothing has run then).
bool runBenchmarks(int argc, char** argv);

// A benchmark program's main: runBenchmarks, then `summary` (each figure beside its floor or
// goal). The exit code: 1 on an argument the benchmark library does not know (nothing ran and
// nothing is summed up), else 0, whether goals were met or not (the summary says).
int benchmarkMain(int argc, char** argv, void (*summary)());

// Figures by name, written by the benchmarks while they run and read by the summary; a
// benchmark that runs again replaces its figures.
class Figures {
  public:
    void set(const std::string& name, double value);
    // Kept and also shown as the benchmark's own counter of that name.
    void setAndCount(benchmark::State& state, const std::string& name, double value);
    // `total` over the iterations the benchmark ran, kept and shown as setAndCount does.
    void setPerIteration(benchmark::State& state, const std::string& name, double total);
    bool has(const std::string& name) const;
    // -1 when no benchmark set it (not run, or failed before measuring).
    double get(const std::string& name) const;

  private:
    std::map<std::string, double> m_values;
};

}  // namespace benchsupport
