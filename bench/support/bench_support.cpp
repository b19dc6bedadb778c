/*
 * Runs the registered benchmarks and keeps named figures in a map, so that a summary printed
 * afterwards can compare what separate benchmarks stored.
 */
#include "bench_support.h"

namespace benchsupport {

double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

bool runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken out the flags it knows, so anything left besides the program
    // name is reported and no benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return true;
}

int benchmarkMain(int argc, char** argv, void (*summary)()) {
    if (!runBenchmarks(argc, argv))
        return 1;
    summary();
    return 0;
}

void Figures::set(const std::string& name, double value) {
    m_values[name] = value;
}

void Figures::setAndCount(benchmark::State& state, const std::string& name, double value) {
    state.counters[name] = value;
    set(name, value);
}

void Figures::setPerIteration(benchmark::State& state, const std::string& name, double total) {
    setAndCount(state, name, total / static_cast<double>(state.iterations()));
}

bool Figures::has(const std::string& name) const {
    return m_values.count(name) != 0;
}

// -1 means that the figure was never stored, so it suits only figures that cannot be negative,
// such as times.
double Figures::get(const std::string& name) const {
    const auto found = m_values.find(name);
    return found == m_values.end() ? -1.0 : found->second;
}

}  // namespace benchsupport
