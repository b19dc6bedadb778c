/*
 * Runs the benchmarks picked on the command line and keeps their named results in a map, so that a
 * program can print its summary once the run is over.
 */
#include "bench_support.h"

namespace benchsupport {

double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

bool runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so whatever is left is unknown.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return true;
}

void Figures::set(const std::string& name, double value) {
    m_values[name] = value;
}

void Figures::setAndCount(benchmark::State& state, const std::string& name, double value) {
    state.counters[name] = value;
    set(name, value);
}

bool Figures::has(const std::string& name) const {
    return m_values.count(name) != 0;
}

double Figures::get(const std::string& name) const {
    const auto found = m_values.find(name);
    return found == m_values.end() ? -1.0 : found->second;
}

}  // namespace benchsupport
