// A calibration the verdict refuses is not uploaded: `Ocutool --calibrate front` must end with
// the quality line naming the failed figure and its cause and exit 1, set 2 must hold what it
// held before, and the report must say why. Two causes: a wrong board size, and a lens that
// moved since the factory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "HalvoClientWin.h"
#include "dialog_run.h"
#include "ocusim_process.h"
#include "program_run.h"
#include "test_text.h"

using namespace e2etest;
using ocutest::readText;

namespace {

struct Set2 {
    std::vector<uint8_t> param, remap;
};

bool readSet2(const std::string& hostPort, Set2& out) {
    if (!HalvoClientWin::SetAircraftOverride(hostPort))
        return false;
    bool ok = false;
    {
        HalvoClientWin client;
        HalvoBase::CalibParam param{};
        HalvoBase::CalibRemap remap{};
        HalvoBase::CaIMUParam imu{};
        if (client.ConvertUSB2NET(5000) &&
            client.GetCalib(2, HalvoBase::sensorBit(0), &param, &remap, &imu, 3000)) {
            const auto* p = reinterpret_cast<const uint8_t*>(&param);
            out.param.assign(p, p + sizeof param);
            out.remap.assign(remap.data, remap.data + remap.size);
            ok = true;
        }
    }
    HalvoClientWin::SetAircraftOverride("");
    return ok;
}

// Each case: what ocusim is told, and how the refusal must read.
struct Refusal {
    const char* name;
    std::vector<std::string> ocusimArgs;
    const char* figure;  // the first failed figure, which the last line starts with
    const char* cause;   // what the last line and report.json must say of it
    const char* page;    // and report.html, in the operator's words
};

class CalibrateRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(CalibrateRefusal, IsRefusedNamingItsCauseAndNothingIsUploaded) {
    const Refusal& c = GetParam();
    std::filesystem::remove_all("temp_calidata");
    std::vector<std::string> args = plainFlight();
    args.insert(args.end(), c.ocusimArgs.begin(), c.ocusimArgs.end());
    ocusimtest::OcusimProcess sim(args);
    ASSERT_TRUE(sim.started());
    Set2 before, after;
    ASSERT_TRUE(readSet2(sim.hostPort(), before));

    const ProgramRun run =
        runOcutoolHeadless({"--aircraft", sim.hostPort(), "--calibrate", "front"}, 420000);
    const std::string output = joinedLines(run);
    ASSERT_FALSE(run.timedOut) << output;
    EXPECT_EQ(run.status, 1) << output;
    ASSERT_FALSE(run.lines.empty());
    const std::string figure = c.figure;
    EXPECT_EQ(run.lines.back().rfind("failed: quality: " + figure + " ", 0), 0u) << output;
    EXPECT_NE(run.lines.back().find(c.cause), std::string::npos) << output;
    EXPECT_GE(findLine(run.lines, "quality failed: quality: " + figure), 0) << output;
    EXPECT_LT(findLine(run.lines, "uploaded to calibration set 2"), 0) << output;

    ASSERT_TRUE(readSet2(sim.hostPort(), after));
    EXPECT_EQ(after.param, before.param) << "set 2's record changed";
    EXPECT_EQ(after.remap, before.remap) << "set 2's tables changed";

    const std::string report = readText("temp_calidata/report.json");
    EXPECT_NE(report.find("\"verdict\": \"fail\""), std::string::npos);
    EXPECT_NE(report.find("\"reasons\": [\"" + figure + " "), std::string::npos);
    EXPECT_NE(report.find(c.cause), std::string::npos);
    const std::string page = readText("temp_calidata/report.html");
    EXPECT_NE(page.find("was not uploaded"), std::string::npos);
    EXPECT_NE(page.find(c.page), std::string::npos) << c.page;
    // Nothing was converted for the aircraft either.
    EXPECT_FALSE(std::filesystem::exists("temp_calidata/halvo"));
}

// The tool believes the board 26 % smaller than ocusim shows it (as with a wrongly reported
// screen size): the solved baseline comes out short with a normal-looking reprojection error.
// Camera 2's lens moved since the factory (focal lengths 0.3 % longer, principal point 1.5 px
// off): the stored intrinsics no longer fit, and the refusal names the camera.
INSTANTIATE_TEST_SUITE_P(Runs, CalibrateRefusal,
                         ::testing::Values(Refusal{"WrongBoard",
                                                   {"--marker-cm", "5.0", "--gap-cm", "1.0"},
                                                   "baseline_change_percent",
                                                   "baseline_change_percent",
                                                   "Baseline length change from set 1 is "},
                                           Refusal{"MovedLens",
                                                   {"--moved-lens", "front:2:0.3:1.5"},
                                                   "intrinsics_test_chi2",
                                                   "camera 2's focal length fits the images",
                                                   "Camera 2's focal length fits the images"}),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
