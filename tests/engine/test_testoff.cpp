// The offline driver over folders of rendered pairs: normal and benchmark mode, the program.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "build_paths.h"
#include "enginetest.h"
#include "halvooffline/testoff.h"

namespace fs = std::filesystem;
using namespace enginetest;

namespace {

std::string pairName(int n) {
    return fmt::format("halvobase_robotvision_src_{}.png", n);
}

// Runs a command in `folder`; returns its exit status and its standard output.
int runIn(const std::string& folder, const std::string& command, std::string& output) {
    const bool ownRedirect = command.find("2>&1") != std::string::npos;
    FILE* pipe = popen(
        ("cd '" + folder + "' && " + command + (ownRedirect ? "" : " 2>/dev/null")).c_str(), "r");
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
    const std::string program = buildpaths::BinaryDir() + "/bin/TestOff";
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

TEST_F(OfflineRun, BenchmarkNeedsTwentyFourAnalysedPairs) {
    struct Case {
        int pairs;
        int unreadable;  // of those, the first ones replaced by files that are no picture
        bool timed;
        size_t drawn;
    };
    for (const Case c : {Case{23, 0, false, 23}, Case{24, 0, true, 24}, Case{30, 0, true, 24},
                         Case{24, 1, false, 23}, Case{25, 2, false, 23}}) {
        const std::string folder =
            folderWith(c.pairs, fmt::format("pairs{}_{}", c.pairs, c.unreadable));
        for (int n = 1; n <= c.unreadable; ++n)
            writeText(folder + "/" + pairName(n), "not a picture");
        const int result = testOffOnTestBoard(folder, -1);
        if (c.timed) {
            EXPECT_GE(result, 0) << c.pairs;
        } else {
            EXPECT_EQ(result, -1) << c.pairs;
        }
        EXPECT_EQ(filesIn(folder + "/draw").size(), c.drawn) << c.pairs;
        EXPECT_EQ(countOf(engineLogs(), fmt::format("Only {} of the 24 pairs a calibration needs "
                                                    "were analysed",
                                                    c.drawn)),
                  c.timed ? 0u : 1u)
            << c.pairs;
        EXPECT_FALSE(fs::exists(folder + "/reproResult.yml"));
        EXPECT_FALSE(fs::exists(folder + "/halvo"));
        EXPECT_FALSE(fs::exists(folder + "/rect"));
        fs::remove_all(dir.path() + "/HalvoCalibRtLOG");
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
    fs::copy(buildpaths::SourceDir() + "/theme/selftest/front", folder);
    ASSERT_EQ(listPaths(folder, "*.dat", 0, false).size(), 1u);
    EXPECT_EQ(fs::file_size(listPaths(folder, "*.dat", 0, false)[0]), 2168u);
    EXPECT_EQ(listPaths(folder, "halvobase_robotvision_src_*", 0, false).size(), 30u);
    const int ms = halvooffline::TestOff(0, folder, SelfTestBoard::pixMarkerSide,
                                         SelfTestBoard::pixMarkerGap, SelfTestBoard::cmMarkerSide,
                                         SelfTestBoard::cmMarkerGap, -1, 0, nullptr);
    EXPECT_GE(ms, 0);
    EXPECT_EQ(filesIn(folder + "/draw").size(), 24u);
    EXPECT_EQ(countOf(engineLogs(), "Collect calib images done"), 1u);
}

namespace {

// The front pair's record with one change.
std::vector<char> recordBytes(const std::function<void(CalibParam&)>& change) {
    CalibParam record = frontRig().record;
    change(record);
    const char* bytes = reinterpret_cast<const char*>(&record);
    return std::vector<char>(bytes, bytes + sizeof(record));
}

void writeBytes(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A PNG signature and header chunk declaring `width` x `height` RGB, then a few bytes of data:
// a decoder that trusted the header would set out to fill the whole picture.
std::vector<char> pngHeaderOnly(uint32_t width, uint32_t height) {
    std::vector<char> png = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n',
                             0,      0,   0,   13,  'I',  'H',  'D',    'R'};
    for (uint32_t side : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(static_cast<char>((side >> shift) & 0xFF));
    for (char c : {8, 2, 0, 0, 0, 0, 0, 0, 0})  // depth, colour type, methods, CRC
        png.push_back(c);
    return png;
}

}  // namespace

// A record that cannot be the pair's: nothing is analysed, the run fails in either mode, and the
// log says what is wrong with it. Its image sizes are bounded as pictures are: the maps and the
// rectified images of the normal mode are made at those sizes.
TEST_F(OfflineRun, RecordMustBeOnePlausibleRecord) {
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<char> bytes;
        const char* message;
    };
    std::vector<char> garbage(sizeof(CalibParam));
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>(i * 2654435761u >> 13);
    std::vector<char> longer = recordBytes([](CalibParam&) {});
    longer.push_back(0);
    const Case cases[] = {
        {"empty", {}, "holds 0 bytes, not one 2168-byte record"},
        {"short", std::vector<char>(100, 1), "holds 100 bytes, not one 2168-byte record"},
        {"long", longer, "holds 2169 bytes, not one 2168-byte record"},
        {"garbage", garbage, "are not within 1 to 4096 pixels"},
        {"huge_rectified", recordBytes([](CalibParam& r) { r.dstRows = r.dstCols = 20000; }),
         "its image sizes 640 x 400 (raw) and 20000 x 20000 (rectified) are not within 1 to 4096 "
         "pixels"},
        {"no_rows", recordBytes([](CalibParam& r) { r.srcRows = 0; }), "are not within"},
        {"zero_focal", recordBytes([](CalibParam& r) { r.M1[0] = 0; }),
         "its intrinsics are not those of a camera of its image size"},
        {"nan_focal", recordBytes([&](CalibParam& r) { r.M2[1] = nan; }), "its intrinsics"},
        {"centre_outside", recordBytes([](CalibParam& r) { r.M2[2] = 700; }), "its intrinsics"},
        {"nan_distortion", recordBytes([&](CalibParam& r) { r.D1[4] = nan; }), "its intrinsics"},
        {"nan_baseline", recordBytes([&](CalibParam& r) { r.t[0] = nan; }), "its intrinsics"},
    };
    for (const Case& c : cases) {
        const std::string folder = folderWith(24, c.name);
        writeBytes(folder + "/frontCalib.dat", c.bytes);
        EXPECT_EQ(testOffOnTestBoard(folder, -1), -1) << c.name;
        EXPECT_FALSE(fs::exists(folder + "/draw")) << c.name;
        EXPECT_EQ(
            countOf(engineLogs(), "The record " + folder + "/frontCalib.dat cannot be used: "), 1u)
            << c.name;
        EXPECT_EQ(countOf(engineLogs(), c.message), 1u) << c.name;
        fs::remove_all(dir.path() + "/HalvoCalibRtLOG");
    }
    // The same check guards the normal mode, which would calibrate with the record's intrinsics.
    const std::string folder = folderWith(24, "normal_mode");
    writeBytes(folder + "/frontCalib.dat", cases[6].bytes);
    EXPECT_EQ(testOffOnTestBoard(folder, 1), -1);
    EXPECT_FALSE(fs::exists(folder + "/draw"));
    EXPECT_FALSE(fs::exists(folder + "/reproResult.yml"));
}

// A small file that claims a huge picture is skipped unread, with its size in the log; the other
// pairs are analysed as usual.
TEST_F(OfflineRun, PicturesLargerThanAnySensorAreSkippedUnread) {
    const std::string folder = folderWith(24);
    writeBytes(folder + "/" + pairName(0), pngHeaderOnly(20000, 20000));
    const std::string wide = "halvobase_robotvision_src_00.png";  // listed before pair 10
    writeBytes(folder + "/" + wide, pngHeaderOnly(4097, 400));
    EXPECT_GE(testOffOnTestBoard(folder, -1), 0);
    const std::string logs = engineLogs();
    EXPECT_EQ(countOf(logs, pairName(0) + ": 20000 x 20000 pixels is larger than 4096 x 4096"), 1u);
    EXPECT_EQ(countOf(logs, wide + ": 4097 x 400 pixels is larger than 4096 x 4096"), 1u);
    EXPECT_EQ(countOf(logs, "Collect calib images done"), 1u);
    EXPECT_EQ(filesIn(folder + "/draw").size(), 24u);
}

// What a script sees of the program: the exit status, and the last line saying what happened.
TEST_F(OfflineRun, ProgramExitStatusSaysWhatHappened) {
    const std::string good = folderWith(24, "good");
    const std::string program = buildpaths::BinaryDir() + "/bin/TestOff";
    struct Case {
        std::string arguments;
        int status;
        std::string lastLine;
    };
    const Case cases[] = {
        {"0 '" + good + "' 100 20 5 1 -1", 0, ""},  // a time
        {"0 '" + dir.path() + "/missing' 100 20 5 1 -1", 1, "-1"},
        {"7 '" + good + "' 100 20 5 1 -1", 2,
         "TestOff: argument 1 (camId) is \"7\", not a whole number from 0 to 5"},
        {"abc '" + good + "' 100 20 5 1 -1", 2,
         "TestOff: argument 1 (camId) is \"abc\", not a whole number from 0 to 5"},
        {"0 '" + good + "' 100 20 5 1", 2, "TestOff: 6 arguments given, 7 expected"},
        {"0 '" + good + "' 100 20 5 1 -1 more", 2, "TestOff: 8 arguments given, 7 expected"},
    };
    for (const Case& c : cases) {
        std::string output;
        const int status = runIn(dir.path(), program + " " + c.arguments + " 2>&1", output);
        ASSERT_TRUE(WIFEXITED(status)) << c.arguments;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.arguments;
        ASSERT_FALSE(output.empty());
        output.pop_back();
        const std::string last = output.substr(output.find_last_of('\n') + 1);
        if (c.lastLine.empty()) {
            EXPECT_GE(std::stoi(last), 0) << last;
        } else {
            EXPECT_EQ(last, c.lastLine) << c.arguments;
        }
        // A refused command line runs nothing.
        if (c.status == 2) {
            EXPECT_EQ(output.find("Done and detection timecost"), std::string::npos);
            EXPECT_NE(output.find("usage: TestOff camId calibDir"), std::string::npos);
        }
    }
}

TEST(OfflineProgramHelp, ShowsTheShippedSelfTestSetAsItsExample) {
    const std::string program = buildpaths::BinaryDir() + "/bin/TestOff --help";
    FILE* pipe = popen(program.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string help;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof(buffer), pipe))
        help.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_NE(help.find("TestOff 0 theme/selftest/front 150 30 3.96875 0.79375 -1"),
              std::string::npos)
        << help;
    EXPECT_NE(help.find("program folder's theme/selftest/front"), std::string::npos) << help;
}
