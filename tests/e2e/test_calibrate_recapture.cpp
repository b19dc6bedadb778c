// The main job on a line that shakes: ocusim streams sensor noise of 6 grey levels, and its pair
// shakes at poses 7 and 15 of the first pass (each picture smeared 3 px, camera 2 exposed right
// after camera 1, 3 px further on). The smear is below what the capture refuses, so both
// poses are captured; the robust solve finds their cameras disagreeing and removes them, the
// tool asks for each again, the autopilot's next pass brings them steady, and the run verifies
// with the truth.
#include <gtest/gtest.h>

#include <filesystem>

#include "HalvoClientWin.h"
#include "dialog_run.h"
#include "ocusim_process.h"
#include "program_run.h"
#include "test_text.h"

using namespace e2etest;
using ocutest::countOf;
using ocutest::readText;

namespace {

TEST(CalibrateOnAShakingLine, AsksForTheShakenPosesAgainAndVerifies) {
    const std::string scratch = std::filesystem::current_path().string();
    std::filesystem::remove_all("temp_calidata");
    const std::string truthPath = scratch + "/truth.yml";
    std::vector<std::string> args = plainFlightWithTruth(truthPath);
    args.insert(args.end(), {"--noise", "6", "--shake", "7:3", "--shake", "15:3"});
    ocusimtest::OcusimProcess sim(args);
    ASSERT_TRUE(sim.started());

    const ProgramRun run =
        runOcutoolHeadless({"--aircraft", sim.hostPort(), "--calibrate", "front"}, 420000);
    const std::string output = joinedLines(run);
    ASSERT_FALSE(run.timedOut) << output;
    EXPECT_EQ(run.status, 0) << output << run.errors.substr(0, 4000);

    // All 24 captured once, then the two shaken poses asked for again, then the verdict.
    int at = findLine(run.lines, "capture 24/24");
    EXPECT_GE(at, 0) << output;
    for (const char* prefix :
         {"recapture 7/24: ", "recapture 15/24: ", "computing:", "quality passed:", "verified:"}) {
        at = findLine(run.lines, prefix, at);
        EXPECT_GE(at, 0) << prefix << "\n" << output;
    }
    int recaptures = 0;
    for (const std::string& l : run.lines)
        recaptures += l.rfind("recapture ", 0) == 0;
    EXPECT_EQ(recaptures, 2) << output;
    // The reason is the solve's: the view's RMS against the others'.
    const int first = findLine(run.lines, "recapture 7/24: ");
    ASSERT_GE(first, 0);
    EXPECT_NE(run.lines[static_cast<size_t>(first)].find("RMS"), std::string::npos) << output;

    // The report names both poses in the operator's words.
    const std::string json = readText("temp_calidata/report.json");
    for (const char* words : {"Pose 7 was shaken or moved while captured (its RMS ",
                              "Pose 15 was shaken or moved while captured (its RMS "})
        EXPECT_NE(json.find(words), std::string::npos) << words << "\n" << json.substr(0, 3000);
    EXPECT_EQ(countOf(json, "; it was captured again."), 2u);

    // Set 2 as the aircraft holds it afterwards is the truth.
    ASSERT_TRUE(HalvoClientWin::SetAircraftOverride(sim.hostPort()));
    HalvoClientWin client;
    ASSERT_TRUE(client.ConvertUSB2NET(5000));
    HalvoBase::CalibParam param{};
    HalvoBase::CalibRemap remap{};
    HalvoBase::CaIMUParam imu{};
    ASSERT_TRUE(client.GetCalib(2, HalvoBase::sensorBit(0), &param, &remap, &imu, 3000));
    HalvoClientWin::SetAircraftOverride("");
    PairTruth truth;
    ASSERT_TRUE(readTruth(truthPath, "front", truth));
    const double rotation = rotationErrorDeg(cv::Matx33d(param.R), truth.R);
    const double baseline = baselineErrorPercent(cv::Vec3d(param.t), truth.t);
    std::printf("front pair on a shaking line: rotation error %.4f deg, baseline error %.3f %%\n",
                rotation, baseline);
    EXPECT_LT(rotation, kMaxRotationErrorDeg);
    EXPECT_LT(baseline, kMaxBaselineErrorPercent);
}

}  // namespace
