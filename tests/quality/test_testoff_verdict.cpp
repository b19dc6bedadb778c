// The offline driver's verdict on the shipped self-test set (made with 150 px = 3.96875 cm
// markers): with the board it was made with it passes; with the board values of the driver's
// usage text it calibrates a baseline about a quarter short, writes every output and the report
// for inspection, logs the refusal and returns -1.
#include <gtest/gtest.h>

#include <filesystem>

#include "build_paths.h"
#include "enginetest.h"
#include "halvooffline/testoff.h"

using namespace enginetest;
namespace fs = std::filesystem;

namespace {

struct Board {
    const char* name;
    int pixSide, pixGap;
    float cmSide, cmGap;
    int result;
    const char* verdict;
};

std::string engineLogs(const std::string& folder) {
    std::string text;
    for (const std::string& name : filesIn(folder + "/HalvoCalibRtLOG"))
        text += readText(folder + "/HalvoCalibRtLOG/" + name);
    return text;
}

TEST(OfflineVerdict, TheSelfTestSetPassesWithItsBoardAndIsRefusedWithAnother) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const Board boards[] = {
        {"right", SelfTestBoard::pixMarkerSide, SelfTestBoard::pixMarkerGap,
         SelfTestBoard::cmMarkerSide, SelfTestBoard::cmMarkerGap, 0, "\"verdict\": \"pass\""},
        {"wrong", 100, 20, 5.0f, 1.0f, -1, "\"verdict\": \"fail\""},
    };
    for (const Board& b : boards) {
        ScratchDir dir(std::string("offline_verdict_") + b.name);
        const std::string folder = dir.path() + "/front";
        fs::copy(buildpaths::SourceDir() + "/theme/selftest/front", folder);
        EXPECT_EQ(
            halvooffline::TestOff(0, folder, b.pixSide, b.pixGap, b.cmSide, b.cmGap, 1, 0, nullptr),
            b.result)
            << b.name;
        const std::string json = readText(folder + "/report.json");
        EXPECT_NE(json.find(b.verdict), std::string::npos) << b.name;
        EXPECT_NE(json.find("\"sensor\": \"front\""), std::string::npos) << b.name;
        EXPECT_NE(json.find("\"aircraft\": null"), std::string::npos) << "offline: " << b.name;
        EXPECT_NE(readText(folder + "/report.html").find("<!DOCTYPE html>"), std::string::npos)
            << b.name;
        // The files for inspection are written whatever the verdict.
        EXPECT_TRUE(fs::exists(folder + "/halvo/reproParam.dat")) << b.name;
        EXPECT_FALSE(filesIn(folder + "/rect").empty()) << b.name;
        const std::string log = engineLogs(dir.path());
        if (b.result == 0) {
            EXPECT_NE(log.find("Quality passed: RMS "), std::string::npos);
            EXPECT_EQ(log.find("failed: quality:"), std::string::npos);
        } else {
            EXPECT_NE(log.find("failed: quality: baseline_change_percent "), std::string::npos)
                << log;
            EXPECT_NE(json.find("\"reasons\": [\"baseline_change_percent "), std::string::npos);
        }
    }
}

}  // namespace
