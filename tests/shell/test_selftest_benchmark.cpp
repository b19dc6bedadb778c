#include <gtest/gtest.h>

#include <filesystem>

#include "EnvironmentCheck.h"

namespace {

// The engine's offline driver as the benchmark, over a copy of the shipped self-test set (the
// run writes its marked-up images beside the pictures).
TEST(SelfTestBenchmark, ShippedSetRunsAndAMissingFolderReadsAsFast) {
    namespace fs = std::filesystem;
    const fs::path program = fs::current_path() / "benchmark_program";
    fs::remove_all(program);
    EXPECT_EQ(RunSelfTestBenchmark(SelfTestFolder(program.string())), 0);

    fs::create_directories(program / "theme" / "selftest");
    fs::copy(fs::path(OCU_SOURCE_DIR) / "theme" / "selftest" / "front",
             program / "theme" / "selftest" / "front", fs::copy_options::recursive);
    const int elapsedMs = RunSelfTestBenchmark(SelfTestFolder(program.string()));
    EXPECT_GE(elapsedMs, 0);
    EXPECT_TRUE(fs::is_directory(program / "theme" / "selftest" / "front" / "draw"));
}

}  // namespace
