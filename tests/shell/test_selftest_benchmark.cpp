#include <gtest/gtest.h>

#include <filesystem>

#include "build_paths.h"
#include "shellcore/EnvironmentCheck.h"

namespace {

namespace fs = std::filesystem;

// The engine's offline driver as the benchmark, over a copy of the shipped self-test set (the
// run writes its marked-up images beside the pictures).
TEST(SelfTestBenchmark, ShippedSetRuns) {
    const fs::path program = fs::current_path() / "benchmark_program";
    fs::remove_all(program);
    fs::create_directories(program / "theme" / "selftest");
    fs::copy(fs::path(buildpaths::SourceDir()) / "theme" / "selftest" / "front",
             program / "theme" / "selftest" / "front", fs::copy_options::recursive);
    const int elapsedMs = RunSelfTestBenchmark(SelfTestFolder(program.string()));
    EXPECT_GE(elapsedMs, 0);
    EXPECT_TRUE(fs::is_directory(program / "theme" / "selftest" / "front" / "draw"));
}

// A program folder without its self-test set has measured nothing: the benchmark fails, and the
// check proper leaves the state as it was instead of passing the machine as a fast one.
TEST(SelfTestBenchmark, MissingSetFailsTheCheck) {
    const fs::path program = fs::current_path() / "program_without_set";
    fs::remove_all(program);
    fs::create_directories(program / "theme");
    EXPECT_EQ(RunSelfTestBenchmark(SelfTestFolder(program.string())), -1);

    EnvironmentSetup setup;
    setup.screenWidth = 1920;
    setup.screenHeight = 1080;
    setup.programFolder = program.string();
    setup.benchmark = RunSelfTestBenchmark;
    AircraftState state;
    state.checkState = CHECK_NONE;
    EXPECT_EQ(CheckEnvironment(setup, state), CHECK_NONE);
    EXPECT_EQ(state.checkState.load(), CHECK_NONE);
}

}  // namespace
