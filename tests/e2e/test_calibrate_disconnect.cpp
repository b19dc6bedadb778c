// The aircraft dropping the link in the middle of `Ocutool --calibrate`: the disconnected notice
// comes up, its OK closes the dialog, and the program ends by itself with 1.
#include <gtest/gtest.h>

#include <filesystem>

#include "dialog_run.h"
#include "ocusim_process.h"
#include "program_run.h"

using namespace e2etest;

namespace {

TEST(CalibrateFromTheCommandLine, AircraftLostMidRunShowsTheNoticeAndEnds) {
    std::filesystem::remove_all("shots");
    // A quarter to a half of a tour's frames: a few captures, then the link goes.
    std::vector<std::string> args = flight(400, 400);
    args.insert(args.end(), {"--fault", "drop-after 75"});
    ocusimtest::OcusimProcess sim(args);
    ASSERT_TRUE(sim.started());
    const ProgramRun run = runOcutoolHeadless(
        {"--aircraft", sim.hostPort(), "--calibrate", "front", "--screenshots", "shots"}, 180000);
    const std::string output = joinedLines(run);
    ASSERT_FALSE(run.timedOut) << output;
    EXPECT_EQ(run.status, 1) << output << run.errors.substr(0, 4000);
    const int started = findLine(run.lines, "run started:");
    const int lost = findLine(run.lines, "failed: the aircraft is disconnected");
    EXPECT_GE(started, 0) << output;
    EXPECT_GT(lost, started) << output;
    EXPECT_EQ(findLine(run.lines, "computing:"), -1) << output;
    EXPECT_EQ(findLine(run.lines, "verified:"), -1) << output;
    // The notice was on screen before the operator's OK closed it.
    EXPECT_TRUE(std::filesystem::exists("shots/disconnected.png"));
}

}  // namespace
