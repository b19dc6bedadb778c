// The offline driver's argument checks and its command-line form; none of these reach an image.
#include <gtest/gtest.h>

#include <filesystem>

#include "enginetest.h"

namespace fs = std::filesystem;
using namespace enginetest;

namespace {

// Runs the command-line form with `args` after the program name.
int runCommandLine(std::vector<std::string> args) {
    args.insert(args.begin(), "TestOff");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    return HalvoCalibRt::TestOff(0, "", 0, 0, 0, 0, 0, static_cast<int>(argv.size()), argv.data());
}

// The shared log's text written since construction.
class SharedLogWatch {
  public:
    SharedLogWatch() : start_(readText(sharedLogFile()).size()) {}
    std::string text() const { return readText(sharedLogFile()).substr(start_); }

  private:
    size_t start_;
};

}  // namespace

class OfflineArguments : public ::testing::Test {
  protected:
    bool engineLogCreated() const { return fs::exists(dir.path() + "/HalvoCalibRtLOG"); }

    ScratchDir dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    SharedLogWatch shared;
};

TEST_F(OfflineArguments, CameraIdOutsideTheSixSensors) {
    for (int camId : {6, -1, 100}) {
        EXPECT_EQ(testOffOnTestBoard(dir.path(), -1, camId), 0);
    }
    const std::vector<std::string> lines = linesWith(shared.text(), "camId range: 0~5");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("[err][", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" HalvoCalibRt::TestOff "), std::string::npos) << lines[0];
    EXPECT_FALSE(engineLogCreated());
}

TEST_F(OfflineArguments, MissingFolder) {
    const std::string missing = dir.path() + "/no_such_folder";
    EXPECT_EQ(HalvoCalibRt::TestOff(0, missing, 150, 30, 3.96875f, 0.79375f, -1, 0, nullptr), 0);
    EXPECT_EQ(linesWith(shared.text(), "Create the path " + missing +
                                           " and copy test images with the prefix "
                                           "halvobase_robotvision_src_*.png into it")
                  .size(),
              1u);
    EXPECT_FALSE(engineLogCreated());
}

TEST_F(OfflineArguments, NeedsExactlyOneRecordFile) {
    struct Case {
        std::vector<std::string> records;
    };
    const Case cases[] = {{{}}, {{"a.dat", "b.dat"}}, {{"front.dat", "rear.dat", "x.dat"}}};
    for (const Case& c : cases) {
        const std::string folder = dir.path() + "/records" + std::to_string(c.records.size());
        fs::create_directories(folder);
        for (const std::string& name : c.records)
            writeRecord(folder + "/" + name, frontRig().record);
        for (int msShow : {-1, 1}) {
            EXPECT_EQ(testOffOnTestBoard(folder, msShow), -1);
        }
        EXPECT_FALSE(fs::exists(folder + "/draw"));
    }
    std::string engineLogs;
    for (const std::string& name : filesIn(dir.path() + "/HalvoCalibRtLOG"))
        engineLogs += readText(dir.path() + "/HalvoCalibRtLOG/" + name);
    for (const char* count : {"0", "2", "3"}) {
        EXPECT_EQ(linesWith(engineLogs, fmt::format("There must be one and only one calib.dat in "
                                                    "{}/records{}",
                                                    dir.path(), count))
                      .size(),
                  2u)
            << count;
    }
}

TEST_F(OfflineArguments, ShortCommandLinesGiveTheUsage) {
    for (int extra = 0; extra <= 6; ++extra) {
        const std::vector<std::string> args(extra, "1");
        EXPECT_EQ(runCommandLine(args), 0) << extra;
    }
    EXPECT_EQ(linesWith(shared.text(),
                        "]: appName camId(0~5) calibDir pixMarkerSide0(100) pixMarkerGap(20) "
                        "cmMarkerSide(5) cmMarkerGap(1) msShow(30)")
                  .size(),
              7u);
    EXPECT_FALSE(engineLogCreated());
}

TEST_F(OfflineArguments, FullCommandLineRunsTheDirectFormAndLogsItsResult) {
    const std::string folder = dir.path() + "/two_records";
    fs::create_directories(folder);
    writeRecord(folder + "/a.dat", frontRig().record);
    writeRecord(folder + "/b.dat", frontRig().record);
    struct Case {
        std::vector<std::string> args;
        int result;
    };
    const Case cases[] = {
        {{"0", folder, "100", "20", "5", "1", "-1"}, -1},
        {{"zero", folder, "100", "20", "5", "1", "30", "extra"}, -1},  // text reads as 0
        {{"6", folder, "100", "20", "5", "1", "-1"}, 0},
        {{"0", dir.path() + "/missing", "100", "20", "5", "1", "-1"}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runCommandLine(c.args), c.result) << c.args[0] << " " << c.args[1];
    const std::vector<std::string> done = linesWith(shared.text(), "Done and detection timecost: ");
    ASSERT_EQ(done.size(), 4u);
    const char* expected[] = {"-1", "-1", "0", "0"};
    for (size_t i = 0; i < done.size(); ++i) {
        EXPECT_EQ(done[i].rfind("[info][", 0), 0u);
        EXPECT_TRUE(done[i].ends_with(std::string("Done and detection timecost: ") + expected[i]))
            << done[i];
    }
}
