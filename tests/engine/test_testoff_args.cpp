// The offline driver's argument checks and its command-line form; none of these reach an image.
#include <gtest/gtest.h>

#include <filesystem>

#include "enginetest.h"
#include "halvooffline/offlinearguments.h"
#include "halvooffline/testoff.h"

namespace fs = std::filesystem;
using namespace enginetest;

namespace {

// Runs the command-line form with `args` after the program name.
int runCommandLine(std::vector<std::string> args) {
    // The list is taken by value, so putting the program name in front changes only this copy. The
    // count passed on is therefore one more than the caller's: seven arguments arrive as argc 8,
    // and an empty list still arrives as argc 1.
    args.insert(args.begin(), "TestOff");
    std::vector<char*> argv;
    // The pointers lead into the strings' own buffers, so the strings must be taken by reference
    // here, and the list must not grow or be reassigned until the call returns.
    for (std::string& a : args)
        argv.push_back(a.data());
    // The direct parameters are blank, so anything that runs has taken its values from argv. Tests
    // of the direct form do the opposite and end the call with 0 and nullptr.
    return halvooffline::TestOff(0, "", 0, 0, 0, 0, 0, static_cast<int>(argv.size()), argv.data());
}

// The shared log's text written since construction.
class SharedLogWatch {
  public:
    // Only the size of the log so far is kept, which lets a test ignore lines left by earlier
    // ones. This relies on the file only growing: if it became shorter than start_, substr would
    // throw.
    SharedLogWatch() : start_(readText(sharedLogFile()).size()) {}
    // The file is read anew at each call and the text is cumulative, so a check inside a loop also
    // sees the lines of the earlier rounds.
    std::string text() const { return readText(sharedLogFile()).substr(start_); }

  private:
    size_t start_;
};

}  // namespace

class OfflineArguments : public ::testing::Test {
  protected:
    // Engine logs go to this folder inside the scratch folder. Its absence shows that a call was
    // turned down before the engine logged anything.
    bool engineLogCreated() const { return fs::exists(dir.path() + "/HalvoCalibRtLOG"); }

    // The fixture is built while its test is running, so current_test_info() is set here and gives
    // each test a folder name of its own.
    ScratchDir dir{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    SharedLogWatch shared;
};

TEST_F(OfflineArguments, CameraIdOutsideTheSixSensorsFails) {
    // 6 and -1 lie just outside either end of 0 to 5. The folder passed does exist, so the id is
    // what gets refused.
    for (int camId : {6, -1, 100}) {
        EXPECT_EQ(testOffOnTestBoard(dir.path(), -1, camId), -1);
    }
    const std::vector<std::string> lines = linesWith(shared.text(), "camId range: 0~5");
    ASSERT_EQ(lines.size(), 3u);
    // rfind with position 0 can match only at the start, so this is a prefix test: the line has to
    // open with the error level.
    EXPECT_EQ(lines[0].rfind("[err][", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" HalvoCalibRt::TestOff "), std::string::npos) << lines[0];
    EXPECT_FALSE(engineLogCreated());
}

// In benchmark mode too: the environment check must not read a missing set as a fast machine.
TEST_F(OfflineArguments, MissingFolderFails) {
    const std::string missing = dir.path() + "/no_such_folder";
    const std::string file = dir.path() + "/a_file";
    writeText(file, "not a folder");
    // A path that exists but is a plain file must be refused just like one that does not exist.
    for (const std::string& folder : {missing, file}) {
        for (int msShow : {-1, 1}) {
            EXPECT_EQ(
                halvooffline::TestOff(0, folder, SelfTestBoard::pixMarkerSide,
                                      SelfTestBoard::pixMarkerGap, SelfTestBoard::cmMarkerSide,
                                      SelfTestBoard::cmMarkerGap, msShow, 0, nullptr),
                -1)
                << folder << " " << msShow;
        }
        // The message contains the folder, so each folder's lines are counted apart even though
        // the log text accumulates: one for benchmark mode (-1) and one for normal mode (1) make
        // 2.
        EXPECT_EQ(linesWith(shared.text(), "Create the path " + folder +
                                               " and copy test images with the prefix "
                                               "halvobase_robotvision_src_*.png into it")
                      .size(),
                  2u);
    }
    EXPECT_FALSE(engineLogCreated());
}

TEST_F(OfflineArguments, NeedsExactlyOneRecordFile) {
    struct Case {
        std::vector<std::string> records;
    };
    // In each entry the outer braces are the Case and the inner ones its list, so the first case
    // has no record at all. The list lengths 0, 2 and 3 differ, which keeps the folder names built
    // from them distinct.
    const Case cases[] = {{{}}, {{"a.dat", "b.dat"}}, {{"front.dat", "rear.dat", "x.dat"}}};
    for (const Case& c : cases) {
        const std::string folder = dir.path() + "/records" + std::to_string(c.records.size());
        fs::create_directories(folder);
        for (const std::string& name : c.records)
            writeRecord(folder + "/" + name, frontRig().record);
        for (int msShow : {-1, 1}) {
            EXPECT_EQ(testOffOnTestBoard(folder, msShow), -1);
        }
        // The refusal comes before any pair is analysed, so no folder for marked-up pairs appears.
        EXPECT_FALSE(fs::exists(folder + "/draw"));
    }
    // Unlike a bad camera id or a missing folder, this error is looked for in the engine's own
    // logs, not in the shared log.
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

TEST_F(OfflineArguments, WrongArgumentCountsFailWithTheUsage) {
    // 7 is left out because it is the accepted count; 6 and 8 test both sides of it.
    for (int count : {0, 1, 2, 3, 4, 5, 6, 8, 9}) {
        const std::vector<std::string> args(count, "1");
        EXPECT_EQ(runCommandLine(args), -1) << count;
        // The leading "]: " ties the number to the start of the message. The number differs in
        // each round, so exactly one line matches although earlier rounds are still in the text.
        EXPECT_EQ(linesWith(shared.text(), fmt::format("]: {} arguments given, 7 expected", count))
                      .size(),
                  1u)
            << count;
    }
    // The usage is logged once for each of the nine wrong counts.
    EXPECT_EQ(linesWith(shared.text(),
                        "]: appName camId(0~5) calibDir pixMarkerSide0(100) pixMarkerGap(20) "
                        "cmMarkerSide(5) cmMarkerGap(1) msShow(30)")
                  .size(),
              9u);
    EXPECT_EQ(linesWith(shared.text(), "Done and detection timecost").size(), 0u);
    EXPECT_FALSE(engineLogCreated());
}

// Each value must be wholly a number of its kind within its range; the error names the first
// one that is not. Nothing runs: no engine log, no time-cost line.
TEST_F(OfflineArguments, BadValuesAreRefusedByName) {
    struct Case {
        // Counted from 1 as in the messages, hence the index - 1 when the value is put into the
        // list.
        int index;
        std::string value;
        const char* message;
    };
    // A gap of 500 is inside 0 to 512, so it passes the range check and is refused for the board's
    // total width. 99999999999 consists of digits only but exceeds the int limit of 2147483647.
    const Case cases[] = {
        {1, "abc", "argument 1 (camId) is \"abc\", not a whole number from 0 to 5"},
        {1, "7", "argument 1 (camId) is \"7\", not a whole number from 0 to 5"},
        {1, "-1", "argument 1 (camId) is \"-1\", not a whole number from 0 to 5"},
        {1, "0x", "argument 1 (camId) is \"0x\", not a whole number from 0 to 5"},
        {1, "", "argument 1 (camId) is \"\", not a whole number from 0 to 5"},
        {2, "", "argument 2 (calibDir) is \"\", not a folder"},
        {3, "0", "argument 3 (pixMarkerSide) is \"0\", not a whole number from 1 to 512"},
        {3, "513", "argument 3 (pixMarkerSide) is \"513\", not a whole number from 1 to 512"},
        {3, "100.5", "argument 3 (pixMarkerSide) is \"100.5\", not a whole number from 1 to 512"},
        {4, "-2", "argument 4 (pixMarkerGap) is \"-2\", not a whole number from 0 to 512"},
        {4, "500",
         "argument 4 (pixMarkerGap) is \"500\", not a gap that keeps the board "
         "within 4096 pixels across"},
        {5, "0", "argument 5 (cmMarkerSide) is \"0\", not a number above 0"},
        {5, "nan", "argument 5 (cmMarkerSide) is \"nan\", not a number above 0"},
        {5, "5cm", "argument 5 (cmMarkerSide) is \"5cm\", not a number above 0"},
        {6, "-0.5", "argument 6 (cmMarkerGap) is \"-0.5\", not a number of 0 or more"},
        {6, "inf", "argument 6 (cmMarkerGap) is \"inf\", not a number of 0 or more"},
        {7, "fast",
         "argument 7 (msShow) is \"fast\", not a whole number from -2147483648 "
         "to 2147483647"},
        {7, "99999999999", "argument 7 (msShow) is \"99999999999\", not a whole number"},
    };
    for (const Case& c : cases) {
        // The starting values are all acceptable and one is replaced per case, so the error can
        // only be about that one.
        std::vector<std::string> args = {"0", dir.path(), "100", "20", "5", "1", "-1"};
        args[c.index - 1] = c.value;
        EXPECT_EQ(runCommandLine(args), -1) << c.message;
        // The log text accumulates over the cases, so a count of 1 needs every message in the
        // table to be distinct.
        EXPECT_EQ(linesWith(shared.text(), c.message).size(), 1u) << c.message;
    }
    EXPECT_EQ(linesWith(shared.text(), "Done and detection timecost").size(), 0u);
    EXPECT_FALSE(engineLogCreated());
}

TEST(OfflineArgumentParser, ReadsEveryValue) {
    // The values sit on limits where there are some: camera 5, marker side 512 and gaps of 0 are
    // the last ones allowed. The negative msShow has to keep its sign.
    const char* argv[] = {"TestOff", "5", "some/folder", "512", "0", "3.96875", "0", "-30"};
    halvooffline::OfflineCommandLine parsed;
    std::string error;
    ASSERT_TRUE(halvooffline::parseOfflineArguments(8, argv, parsed, error)) << error;
    EXPECT_EQ(parsed.camId, 5);
    EXPECT_EQ(parsed.calibDir, "some/folder");
    EXPECT_EQ(parsed.pixMarkerSide, 512);
    EXPECT_EQ(parsed.pixMarkerGap, 0);
    // 3.96875 is 127/32, which a float holds exactly, so comparing for equality is sound.
    EXPECT_EQ(parsed.cmMarkerSide, 3.96875f);
    EXPECT_EQ(parsed.cmMarkerGap, 0.0f);
    EXPECT_EQ(parsed.msShow, -30);
    EXPECT_TRUE(error.empty());
    // A null argv is reported as a failure even though the count of 8 is right.
    EXPECT_FALSE(halvooffline::parseOfflineArguments(8, nullptr, parsed, error));
}

TEST_F(OfflineArguments, FullCommandLineRunsTheDirectFormAndLogsItsResult) {
    // Two records make the direct form fail at its record check, so the whole path from command
    // line to logged result runs without any picture.
    const std::string folder = dir.path() + "/two_records";
    fs::create_directories(folder);
    writeRecord(folder + "/a.dat", frontRig().record);
    writeRecord(folder + "/b.dat", frontRig().record);
    struct Case {
        std::vector<std::string> args;
        int result;
    };
    // All three lines parse. The first two fail on the record count and the third on its folder,
    // so each -1 is the result of a run and not of a refused argument.
    const Case cases[] = {
        {{"0", folder, "100", "20", "5", "1", "-1"}, -1},
        {{"4", folder, "150", "30", "3.96875", "0.79375", "30"}, -1},
        {{"0", dir.path() + "/missing", "100", "20", "5", "1", "-1"}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runCommandLine(c.args), c.result) << c.args[0] << " " << c.args[1];
    // A run that fails still logs its result, while a refused command line logs no such line. That
    // difference is what the other tests rely on.
    const std::vector<std::string> done = linesWith(shared.text(), "Done and detection timecost: ");
    ASSERT_EQ(done.size(), 3u);
    const char* expected[] = {"-1", "-1", "-1"};
    for (size_t i = 0; i < done.size(); ++i) {
        EXPECT_EQ(done[i].rfind("[info][", 0), 0u);
        // Matching the end of the line makes sure that nothing follows the result.
        EXPECT_TRUE(done[i].ends_with(std::string("Done and detection timecost: ") + expected[i]))
            << done[i];
    }
}
