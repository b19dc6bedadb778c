// calibRst2calibDPU: result file -> parameter file, its dump and the two "DPU_1.0" tables,
// directly and through its command-line form.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "conversionfixture.h"
#include "dputool/calibrst2calibdpu.h"
#include "halvobase.h"

namespace {

using convtest::errLine;
using convtest::infoLine;
using convtest::le32;
using convtest::readFile;

const char* kFunction = "HalvoBase::calibRst2calibDPU";

// Calls the conversion the way main() would: args[0] stands for the program name, and the count
// leaves out the closing null pointer. The arguments are taken by value because argv needs
// writable characters, and the pointers stay valid until the call returns. The direct-form paths
// are left empty, as the real ones come from argv.
bool commandLine(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return HalvoBase::calibRst2calibDPU("", "", nullptr, static_cast<int>(args.size()),
                                        argv.data());
}

// A 9 x 6 result whose first camera-1 pixels sit on the encoding's edge cases.
convtest::ResultData edgeCaseResult() {
    // makeResult() takes rows first, so the 9 x 6 table is asked for as (6, 9).
    convtest::ResultData data = convtest::makeResult(6, 9);
    const float positions[][2] = {{10.0f, 20.0f}, {10.5f, 20.25f}, {0.99f, 3.0f}, {-0.5f, 0.0f}};
    for (int c = 0; c < 4; ++c) {
        data.mapx1.at<float>(0, c) = positions[c][0];
        data.mapy1.at<float>(0, c) = positions[c][1];
    }
    return data;
}

TEST(CalibRst2calibDPU, CommandLineWithFourPathsWritesRecordDumpAndTables) {
    const convtest::FreshResult result = convtest::freshResult(edgeCaseResult());
    const std::string& folder = result.folder;
    const convtest::ResultData& data = result.data;
    const std::string param = folder + "/frontCalib.dat";
    const std::string lut1 = folder + "/frontLut1.dat", lut2 = folder + "/frontLut2.dat";
    convtest::LogCapture log;

    // The command-line form returns false even after a complete run, whereas the direct form
    // returns true. Success therefore shows only in the files and the "done" line.
    EXPECT_FALSE(commandLine({"calibRst2calibDPU", result.path, param, lut1, lut2}));

    convtest::expectParamFile(param, data);
    EXPECT_EQ(convtest::lineCount(readFile(folder + "/frontCalib.txt")), 123u);
    convtest::expectTableFile(lut1, data.mapx1, data.mapy1);
    convtest::expectTableFile(lut2, data.mapx2, data.mapy2);
    const std::string table = readFile(lut1);
    // A 20-byte header and one 4-byte entry per pixel: 20 + 216 = 236 bytes. This is an ASSERT
    // because the reads below need those bytes to be there.
    ASSERT_EQ(table.size(), 20u + 4 * 9 * 6);
    // An entry holds, from the top, the whole part of y (from bit 21), the whole part of x (from
    // bit 10), then the fractions of y (from bit 5) and x (from bit 0) in 1/32 steps. For (10, 20)
    // that is 20 << 21 | 10 << 10.
    EXPECT_EQ(le32(table, 20), 0x02802800u);
    // (10.5, 20.25) adds the fractions to the entry before: 0.25 * 32 = 8 for y and 0.5 * 32 = 16
    // for x, so 8 << 5 | 16 = 0x110.
    EXPECT_EQ(le32(table, 24), 0x02802910u);
    // 0.99 * 32 is 31.68. Rounding it up to 32 would need a sixth bit and spill into the fraction
    // of y.
    EXPECT_EQ(le32(table, 28), (3u << 21) | 31u) << "fraction 0.99 is limited to 31";
    // -0.5 is split as -1 + 16/32, so the fraction stays positive, and -1 kept in 11 bits reads
    // 2047.
    EXPECT_EQ(le32(table, 32), (2047u << 10) | 16u) << "x -0.5: integer 2047, fraction 16";
    log.expectLines({infoLine(kFunction, "done")});
}

TEST(CalibRst2calibDPU, CommandLineWithTwoPathsWritesRecordOnly) {
    const convtest::FreshResult result = convtest::freshResult(convtest::makeResult(3, 5));
    const std::string& folder = result.folder;
    convtest::LogCapture log;

    // Three arguments, counting the program name, ask for the record and its dump only. The tables
    // are skipped with an information line before the closing "done".
    EXPECT_FALSE(commandLine({"calibRst2calibDPU", result.path, folder + "/calibDPU.dat"}));

    convtest::expectParamFile(folder + "/calibDPU.dat", result.data);
    EXPECT_EQ(convtest::filesIn(folder),
              (std::vector<std::string>{"calibDPU.dat", "calibDPU.txt", "reproResult.yml"}));
    log.expectLines({infoLine(kFunction, "UnConvertCalibRemap"), infoLine(kFunction, "done")});
}

// The parameter is the argument count including the program name.
class CalibRst2calibDPUArgCount : public testing::TestWithParam<int> {};

TEST_P(CalibRst2calibDPUArgCount, OtherCountsLogTheUsageAndConvertNothing) {
    const convtest::FreshResult result = convtest::freshResult(convtest::makeResult(3, 5));
    const std::string& folder = result.folder;
    // Each run passes the first GetParam() entries of this list, so the paths given are usable and
    // only their number can be the reason for stopping.
    const std::vector<std::string> all = {"calibRst2calibDPU", result.path,
                                          folder + "/p.dat",   folder + "/l1.dat",
                                          folder + "/l2.dat",  "extra"};
    convtest::LogCapture log;

    EXPECT_FALSE(commandLine({all.begin(), all.begin() + GetParam()}));

    EXPECT_EQ(convtest::filesIn(folder), std::vector<std::string>{"reproResult.yml"});
    const std::vector<std::string> lines = log.lines();
    // Both lines are indexed below, so the test has to stop here if one is absent.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(errLine(
                      kFunction,
                      "\\(1\\)appName "
                      "calibResultPath\\(\\.\\./data/ujo/bino/result/calibResult\\.yml\\) "
                      "calibParamPath\\(\\.\\./data/ujo/bino/result/halvo/calibDPU\\.dat\\)"))))
        << lines[0];
    // The second usage line carries no level, time or function prefix, so it is compared as plain
    // text and not as a pattern.
    EXPECT_EQ(lines[1],
              "(2)appName calibResultPath(../data/ujo/bino/result/calibResult.yml) "
              "calibParamPath(../data/ujo/bino/result/halvo/calibDPU.dat) "
              "calibRemap1Path(../data/ujo/bino/result/halvo/calibDPU1.dat) "
              "calibRemap2Path(../data/ujo/bino/result/halvo/calibDPU2.dat)");
}

// The accepted counts are 3 (record only) and 5 (record and both tables). 4 would name one table
// without the other, and 6 is one too many.
INSTANTIATE_TEST_SUITE_P(Counts, CalibRst2calibDPUArgCount, testing::Values(1, 2, 4, 6));

TEST(CalibRst2calibDPU, DirectFormWritesFullSizeTables) {
    const convtest::StoredResult& stored = convtest::stored640x480();
    const std::string folder = convtest::freshFolder();
    const std::string tables[2] = {folder + "/reproLut1.dat", folder + "/reproLut2.dat"};
    convtest::LogCapture log;

    // An argument count of 0 with a null argv selects the direct form, which takes its paths from
    // the first three parameters.
    EXPECT_TRUE(
        HalvoBase::calibRst2calibDPU(stored.path, folder + "/reproCalib.dat", tables, 0, nullptr));

    convtest::expectParamFile(folder + "/reproCalib.dat", stored.data);
    // 20 header bytes and 640 * 480 entries of 4 bytes: 20 + 1228800.
    EXPECT_EQ(readFile(tables[0]).size(), 1228820u);
    convtest::expectTableFile(tables[0], stored.data.mapx1, stored.data.mapy1);
    convtest::expectTableFile(tables[1], stored.data.mapx2, stored.data.mapy2);
    log.expectLines({});
}

TEST(CalibRst2calibDPU, DirectFormNothingAskedSaysSo) {
    const convtest::FreshResult result = convtest::freshResult(convtest::makeResult(3, 5));
    convtest::LogCapture log;

    EXPECT_TRUE(HalvoBase::calibRst2calibDPU(result.path, "", nullptr, 0, nullptr));

    EXPECT_EQ(convtest::filesIn(result.folder), std::vector<std::string>{"reproResult.yml"});
    log.expectLines(
        {infoLine(kFunction, "UnConvertCalibParam"), infoLine(kFunction, "UnConvertCalibRemap")});
}

}  // namespace
