// The offline driver over folders of rendered pairs: normal and benchmark mode, the program.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "enginetest.h"

namespace fs = std::filesystem;
using namespace enginetest;

namespace {

std::string pairName(int n) {
    return fmt::format("halvobase_robotvision_src_{}.png", n);
}

// Runs a command in `folder`; returns its exit status and its standard output.
int runIn(const std::string& folder, const std::string& command, std::string& output) {
    FILE* pipe = popen(("cd '" + folder + "' && " + command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    output.clear();
    while (size_t n = fread(buffer, 1, sizeof(buffer), pipe))
        output.append(buffer, n);
    return pclose(pipe);
}

}  // namespace

class OfflineRun : public ::testing::Test {
  protected:
    // 30 usable pairs (the 24 target poses, then 6 more) and the record, rendered once.
    static void SetUpTestSuite() {
        ScratchDir scratch("rendering");
        cache = new std::string(scratch.path() + "/pairs");
        fs::create_directories(*cache);
        const Rig rig = frontRig();
        HalvoCalibRt engine;
        initOnTestBoard(engine, *cache, rig.record);
        PairCamera camera(engine, rig);
        std::vector<sim::CameraPose> views = targetViews(engine, rig);
        for (int k = 0; k < 6; ++k)
            views.push_back(pairPose(rig, {-4.0 + 2 * k, 2.0 - k, -40.0 - k}, {3.0 - k, 1}, 5 * k));
        for (size_t i = 0; i < views.size(); ++i)
            cv::imwrite(*cache + "/" + pairName(static_cast<int>(i) + 1),
                        camera.shoot(views[i], i + 1));
        writeRecord(*cache + "/frontCalib.dat", rig.record);
    }
    static void TearDownTestSuite() { delete cache; }

    OfflineRun() {
        // Window calls are skipped without a desktop session; these runs have none.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
    }

    // A calibration folder with the record and the cached pairs 1..count (renumbered from 1).
    std::string folderWith(int count, const std::string& name = "calib") {
        const std::string folder = dir.path() + "/" + name;
        fs::create_directories(folder);
        fs::copy_file(*cache + "/frontCalib.dat", folder + "/frontCalib.dat");
        for (int n = 1; n <= count; ++n)
            fs::copy_file(*cache + "/" + pairName(n), folder + "/" + pairName(n));
        return folder;
    }

    // Every engine log written in the scratch folder so far.
    std::string engineLogs() const {
        std::string text;
        for (const std::string& name : filesIn(dir.path() + "/HalvoCalibRtLOG"))
            text += readText(dir.path() + "/HalvoCalibRtLOG/" + name);
        return text;
    }

    static std::string* cache;
    ScratchDir dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};
};
std::string* OfflineRun::cache = nullptr;

TEST_F(OfflineRun, ProgramProducesEveryOutput) {
    const std::string folder = folderWith(30);
    std::string output;
    const std::string program = std::string(OCU_BINARY_DIR) + "/bin/TestOff";
    ASSERT_EQ(runIn(dir.path(), program + " 0 '" + folder + "' 100 20 5 1 1", output), 0);
    EXPECT_TRUE(output.ends_with("\n0\n"))
        << output.substr(output.size() > 200 ? output.size() - 200 : 0);

    // The first 24 pairs were kept; the loop never reached the last 6.
    std::vector<std::string> drawn = filesIn(folder + "/draw");
    EXPECT_EQ(drawn.size(), 24u);
    for (int n = 1; n <= 30; ++n)
        EXPECT_EQ(fs::exists(folder + "/draw/" + pairName(n)), n <= 24) << n;
    const std::string logs = engineLogs();
    EXPECT_EQ(countOf(logs, "Collect calib images done"), 1u);
    for (const char* step : {"ReadCalib done", "InitCalibRt done", "DetectMarkers done",
                             "CalibrateRt done", "CalibRst2calibBin done", "RectifyImages done"})
        EXPECT_EQ(countOf(logs, step), 1u) << step;

    cv::FileStorage result(folder + "/reproResult.yml", cv::FileStorage::READ);
    ASSERT_TRUE(result.isOpened());
    cv::Mat each;
    result["errReprEach"] >> each;
    EXPECT_EQ(each.rows, 24);

    EXPECT_EQ(filesIn(folder + "/halvo"),
              (std::vector<std::string>{"reproCalib.dat", "reproCalib.txt", "reproLut1.dat",
                                        "reproLut2.dat", "reproParam.dat", "reproParam.txt",
                                        "reproRemap1.dat", "reproRemap2.dat"}));
    EXPECT_EQ(fs::file_size(folder + "/halvo/reproParam.dat"), 2168u);
    EXPECT_EQ(fs::file_size(folder + "/halvo/reproCalib.dat"), 2168u);
    EXPECT_EQ(fs::file_size(folder + "/halvo/reproRemap1.dat"), 8u * 640 * 400);
    EXPECT_EQ(fs::file_size(folder + "/halvo/reproLut2.dat"), 20u + 4 * 640 * 400);

    // Rectification covers every stored pair, kept or not.
    EXPECT_EQ(filesIn(folder + "/rect").size(), 30u);
    const cv::Mat rectified =
        cv::imread(folder + "/rect/rectified_" + pairName(30), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(rectified.size(), cv::Size(1280, 400));
}

TEST_F(OfflineRun, TooFewUsablePairsFailTheCalibration) {
    const std::string folder = folderWith(11);
    for (int n = 12; n <= 30; ++n)  // 19 pictures without a board
        cv::imwrite(folder + "/" + pairName(n), testPair(640, 400));
    // A delay of 0 waits for a key where windows can be shown; here none are, so nothing waits.
    EXPECT_EQ(testOffOnTestBoard(folder, 0), -1);
    EXPECT_EQ(filesIn(folder + "/draw").size(), 30u);  // every pair was looked at
    EXPECT_EQ(countOf(engineLogs(), "Calibration cannot be started because of too few match pairs"),
              1u);
    EXPECT_FALSE(fs::exists(folder + "/reproResult.yml"));
    EXPECT_FALSE(fs::exists(folder + "/halvo"));
    EXPECT_FALSE(fs::exists(folder + "/rect"));
}

TEST_F(OfflineRun, BenchmarkNeedsTwentyFourPairs) {
    struct Case {
        int pairs;
        bool timed;
        size_t drawn;
    };
    for (const Case c : {Case{23, false, 23}, Case{24, true, 24}, Case{30, true, 24}}) {
        const std::string folder = folderWith(c.pairs, "pairs" + std::to_string(c.pairs));
        const int result = testOffOnTestBoard(folder, -1);
        if (c.timed) {
            EXPECT_GE(result, 0) << c.pairs;
        } else {
            EXPECT_EQ(result, -1) << c.pairs;
        }
        EXPECT_EQ(filesIn(folder + "/draw").size(), c.drawn) << c.pairs;
        EXPECT_FALSE(fs::exists(folder + "/reproResult.yml"));
        EXPECT_FALSE(fs::exists(folder + "/halvo"));
        EXPECT_FALSE(fs::exists(folder + "/rect"));
    }
}

TEST_F(OfflineRun, UnusableFilesAreSkippedAsLostBoards) {
    const std::string folder = folderWith(24);
    // Renumber pairs 2 and 5 out of the way and put bad files in their places.
    fs::rename(folder + "/" + pairName(2), folder + "/" + pairName(25));
    fs::rename(folder + "/" + pairName(5), folder + "/" + pairName(26));
    writeText(folder + "/" + pairName(2), "not a picture");
    cv::imwrite(folder + "/" + pairName(5), testPair(320, 400).colRange(0, 640));
    const int result = testOffOnTestBoard(folder, -1);
    EXPECT_GE(result, 0);
    const std::string logs = engineLogs();
    EXPECT_EQ(linesWith(logs, pairName(2) + ": cannot be decoded").size(), 1u);
    EXPECT_EQ(linesWith(logs, pairName(5) + ": 640 columns hold no pair").size(), 1u);
    EXPECT_EQ(countOf(logs, "Collect calib images done"), 1u);  // 24 good ones of the 26
    EXPECT_FALSE(fs::exists(folder + "/draw/" + pairName(2)));
    EXPECT_FALSE(fs::exists(folder + "/draw/" + pairName(5)));
    EXPECT_EQ(filesIn(folder + "/draw").size(), 24u);
}

TEST_F(OfflineRun, SelfTestSetPassesTheEnvironmentCheck) {
    // A copy, since the run writes its marked-up pairs beside the set.
    const std::string folder = dir.path() + "/front";
    fs::copy(std::string(OCU_SOURCE_DIR) + "/theme/selftest/front", folder);
    ASSERT_EQ(listPaths(folder, "*.dat", 0, false).size(), 1u);
    EXPECT_EQ(fs::file_size(listPaths(folder, "*.dat", 0, false)[0]), 2168u);
    EXPECT_EQ(listPaths(folder, "halvobase_robotvision_src_*", 0, false).size(), 30u);
    const int ms = HalvoCalibRt::TestOff(0, folder, 150, 30, 3.96875f, 0.79375f, -1, 0, nullptr);
    EXPECT_GE(ms, 0);
    EXPECT_EQ(filesIn(folder + "/draw").size(), 24u);
    EXPECT_EQ(countOf(engineLogs(), "Collect calib images done"), 1u);
}
