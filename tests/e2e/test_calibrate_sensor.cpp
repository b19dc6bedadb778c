// The operator's main job for the sensor that OCU_E2E_SENSOR names: `Ocutool --aircraft HOST:PORT
// --calibrate SENSOR` against ocusim's autopilot, headless, reaches 24/24, computes, uploads and
// verifies, exits 0; what set 2 holds afterwards is ocusim's truth for that pair.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "HalvoClientWin.h"
#include "dialog_run.h"
#include "ocusim_process.h"
#include "program_run.h"

using namespace e2etest;

namespace {

TEST(CalibrateFromTheCommandLine, ReachesAVerifiedUploadOfTheTruth) {
    const char* sensorWord = std::getenv("OCU_E2E_SENSOR");
    ASSERT_NE(sensorWord, nullptr) << "OCU_E2E_SENSOR names the sensor";
    const std::string sensor = sensorWord;
    const std::string scratch = std::filesystem::current_path().string();
    std::filesystem::remove_all("temp_calidata");
    std::filesystem::remove_all("shots");
    const std::string truthPath = scratch + "/truth.yml";
    ocusimtest::OcusimProcess sim(plainFlightWithTruth(truthPath));
    ASSERT_TRUE(sim.started());

    const ProgramRun run = runOcutoolHeadless(
        {"--aircraft", sim.hostPort(), "--calibrate", sensor, "--screenshots", "shots"}, 420000);
    const std::string output = joinedLines(run);
    ASSERT_FALSE(run.timedOut) << output;
    EXPECT_EQ(run.status, 0) << output << run.errors.substr(0, 4000);

    // One line per stage, in order.
    int at = 0;
    for (const std::string prefix :
         {"calibrating the", "connected:", "checks passed", "run started:"}) {
        at = findLine(run.lines, prefix, at);
        EXPECT_GE(at, 0) << prefix << "\n" << output;
    }
    for (int n = 1; n <= 24; ++n) {
        at = findLine(run.lines, "capture " + std::to_string(n) + "/24", at);
        EXPECT_GE(at, 0) << n << "\n" << output;
    }
    for (const std::string prefix :
         {"computing:", "quality passed:", "uploaded to calibration set 2", "verified:"}) {
        at = findLine(run.lines, prefix, at);
        EXPECT_GE(at, 0) << prefix << "\n" << output;
    }
    // The collection's figures: every frame received was analysed or skipped for a newer one
    // (or did not decode), and the analysed ones were young.
    const int computing = findLine(run.lines, "computing:");
    ASSERT_GE(computing, 0) << output;
    std::smatch figures;
    const std::string& computingLine = run.lines[static_cast<size_t>(computing)];
    ASSERT_TRUE(std::regex_match(
        computingLine, figures,
        std::regex(R"(computing: (\d+) frames analysed of (\d+) received in [0-9.]+ s \(.*\), )"
                   R"((\d+) skipped for a newer one; frame age median (\d+) ms, p95 (\d+) ms)")))
        << computingLine;
    const int analysed = std::stoi(figures[1]), received = std::stoi(figures[2]);
    const int skipped = std::stoi(figures[3]);
    EXPECT_GE(analysed, 24) << computingLine;
    EXPECT_LE(analysed + skipped, received) << computingLine;
    EXPECT_LE(std::stoi(figures[4]), std::stoi(figures[5])) << computingLine;
    // Nothing but stage lines on standard output.
    const std::regex stageLine(
        R"((calibrating|connected|checks passed|run started|guide stage|capture|screenshot|computing|quality passed|uploaded|archived|verified)\b.*)");
    for (const std::string& l : run.lines)
        EXPECT_TRUE(std::regex_match(l, stageLine)) << l;

    for (const char* picture :
         {"start", "capture-01", "capture-12", "capture-13", "capture-24", "result"})
        EXPECT_TRUE(std::filesystem::exists(std::string("shots/") + picture + ".png")) << picture;
    // The last near capture's picture shows the far half's guide: it comes right after the
    // stage change that capture causes, whatever the UI thread's queue did with the two events.
    const int lastNear = findLine(run.lines, "capture 12/24");
    ASSERT_GE(lastNear, 0) << output;
    EXPECT_EQ(findLine(run.lines, "guide stage 3", lastNear), lastNear + 1) << output;
    EXPECT_EQ(findLine(run.lines, "screenshot shots/capture-12.png"), lastNear + 2) << output;

    // Set 2 read back from the aircraft after the program has gone.
    ASSERT_TRUE(HalvoClientWin::SetAircraftOverride(sim.hostPort()));
    HalvoClientWin client;
    ASSERT_TRUE(client.ConvertUSB2NET(5000));
    int camId = 0;
    while (camId < 6 && std::string(HalvoBase::sensorWord(camId)) != sensor)
        ++camId;
    ASSERT_LT(camId, 6) << sensor;
    HalvoBase::CalibParam param{};
    HalvoBase::CalibRemap remap{};
    HalvoBase::CaIMUParam imu{};
    ASSERT_TRUE(client.GetCalib(2, HalvoBase::sensorBit(camId), &param, &remap, &imu, 3000));
    HalvoClientWin::SetAircraftOverride("");
    PairTruth truth;
    ASSERT_TRUE(readTruth(truthPath, sensor.c_str(), truth));
    const double rotation = rotationErrorDeg(cv::Matx33d(param.R), truth.R);
    const double baseline = baselineErrorPercent(cv::Vec3d(param.t), truth.t);
    std::printf("%s pair: rotation error %.4f deg, baseline error %.3f %%, reprojection %.3f px\n",
                sensor.c_str(), rotation, baseline, param.errRepr[0][0]);
    RecordProperty("rotationErrorDeg", std::to_string(rotation));
    RecordProperty("baselineErrorPercent", std::to_string(baseline));
    EXPECT_LT(rotation, kMaxRotationErrorDeg);
    EXPECT_LT(baseline, kMaxBaselineErrorPercent);
}

}  // namespace
