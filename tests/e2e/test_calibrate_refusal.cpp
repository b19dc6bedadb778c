// A calibration the verdict refuses is not uploaded: ocusim shows the tool's board 26 % larger
// than the tool believes (as with a wrongly reported screen size), so the solved baseline comes
// out short with a normal-looking reprojection error. `Ocutool --calibrate front` must end with
// the quality line naming the baseline and exit 1, set 2 must hold what it held before, and the
// report must say why.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "HalvoClientWin.h"
#include "dialog_run.h"
#include "ocusim_process.h"
#include "program_run.h"

using namespace e2etest;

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

std::string readText(const std::string& path) {
    std::stringstream s;
    s << std::ifstream(path).rdbuf();
    return s.str();
}

TEST(CalibrateRefusal, AWrongBoardSizeIsRefusedAndNothingIsUploaded) {
    std::filesystem::remove_all("temp_calidata");
    std::vector<std::string> args = plainFlight();
    args.insert(args.end(), {"--marker-cm", "5.0", "--gap-cm", "1.0"});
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
    EXPECT_EQ(run.lines.back().rfind("failed: quality: baseline_change_percent ", 0), 0u) << output;
    EXPECT_GE(findLine(run.lines, "quality failed: quality: baseline_change_percent"), 0) << output;
    EXPECT_LT(findLine(run.lines, "uploaded to calibration set 2"), 0) << output;

    ASSERT_TRUE(readSet2(sim.hostPort(), after));
    EXPECT_EQ(after.param, before.param) << "set 2's record changed";
    EXPECT_EQ(after.remap, before.remap) << "set 2's tables changed";

    const std::string report = readText("temp_calidata/report.json");
    EXPECT_NE(report.find("\"verdict\": \"fail\""), std::string::npos);
    EXPECT_NE(report.find("\"reasons\": [\"baseline_change_percent "), std::string::npos);
    EXPECT_NE(readText("temp_calidata/report.html").find("was not uploaded"), std::string::npos);
    // Nothing was converted for the aircraft either.
    EXPECT_FALSE(std::filesystem::exists("temp_calidata/halvo"));
}

}  // namespace
