// calibRst2calibBin: result file -> parameter file, its dump and the two raw remap files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "conversionfixture.h"
#include "resultconvert/calibrst2calibbin.h"
#include "resultfiles/calibresult.h"

namespace {

using convtest::errLine;
using convtest::infoLine;
using convtest::readFile;

// Goes unescaped into the regular expressions built by infoLine and errLine, so it must stay free
// of special characters.
const char* kFunction = "HalvoBase::calibRst2calibBin";

// Copies the file's bytes straight into the struct. The copy is limited to the smaller of the two
// sizes, so a short file leaves the tail zero and a long one cannot overrun the struct.
HalvoBase::CalibParam recordOf(const std::string& paramFile) {
    HalvoBase::CalibParam param{};
    const std::string bytes = readFile(paramFile);
    std::memcpy(&param, bytes.data(), std::min(bytes.size(), sizeof(param)));
    return param;
}

TEST(CalibRst2calibBin, WritesRecordDumpAndRemapFiles) {
    const convtest::StoredResult& stored = convtest::stored640x480();
    const std::string folder = convtest::freshFolder();
    const std::string param = folder + "/frontCalib.dat";
    const std::string remaps[2] = {folder + "/reproRemap1.dat", folder + "/reproRemap2.dat"};
    // All four outputs exist beforehand with other text, so appending to a file or leaving it
    // untouched fails the checks below.
    for (const std::string& old : {param, folder + "/frontCalib.txt", remaps[0], remaps[1]})
        convtest::writeFile(old, "left from an earlier calibration");
    // Created right before the conversion so that only its lines count.
    convtest::LogCapture log;

    EXPECT_TRUE(HalvoBase::calibRst2calibBin(stored.path, param, remaps));

    convtest::expectParamFile(param, stored.data);
    const std::string dump = readFile(folder + "/frontCalib.txt");
    EXPECT_EQ(convtest::lineCount(dump), 123u);
    // The expected text is made from the record read back from disk, which ties the dump to the
    // binary file rather than to the input.
    EXPECT_EQ(dump, HalvoBase::dumpCalibParam(recordOf(param), true, ""));
    // 480 rows * 640 columns * 8 bytes per (x, y) pair = 2457600.
    for (const std::string& remap : remaps)
        EXPECT_EQ(readFile(remap).size(), 2457600u) << remap;
    // Checks the order within a pair: x is -4 and y is -2 in the first cell, so swapped floats
    // would show.
    float first[2];
    std::memcpy(first, readFile(remaps[0]).data(), sizeof(first));
    EXPECT_EQ(first[0], stored.data.mapx1.at<float>(0, 0));
    EXPECT_EQ(first[1], stored.data.mapy1.at<float>(0, 0));
    convtest::expectRemapFile(remaps[0], stored.data.mapx1, stored.data.mapy1);
    convtest::expectRemapFile(remaps[1], stored.data.mapx2, stored.data.mapy2);
    // The list must be in sorted order, as filesIn returns it; an extra file would fail here.
    EXPECT_EQ(convtest::filesIn(folder),
              (std::vector<std::string>{"frontCalib.dat", "frontCalib.txt", "reproRemap1.dat",
                                        "reproRemap2.dat"}));
    log.expectLines({});
}

TEST(CalibRst2calibBin, NothingAskedWritesNothingAndSaysSo) {
    const convtest::FreshResult result = convtest::freshResult(convtest::makeResult(4, 6));
    convtest::LogCapture log;

    // An empty parameter path and null remap paths each skip their output. The call still succeeds
    // and logs one line per skipped part, parameters first.
    EXPECT_TRUE(HalvoBase::calibRst2calibBin(result.path, "", nullptr));

    EXPECT_EQ(convtest::filesIn(result.folder), std::vector<std::string>{"reproResult.yml"});
    log.expectLines(
        {infoLine(kFunction, "UnConvertCalibParam"), infoLine(kFunction, "UnConvertCalibRemap")});
}

// The folder name holds a "."; only one in the file name starts an extension.
TEST(CalibRst2calibBin, ParamPathWithoutExtensionGetsTxtAppended) {
    const convtest::FreshResult result = convtest::freshResult(convtest::makeResult(4, 6));
    const std::string& folder = result.folder;
    convtest::LogCapture log;

    EXPECT_TRUE(HalvoBase::calibRst2calibBin(result.path, folder + "/calib", nullptr));

    convtest::expectParamFile(folder + "/calib", result.data);
    EXPECT_EQ(convtest::lineCount(readFile(folder + "/calib.txt")), 123u);
    EXPECT_EQ(convtest::filesIn(folder),
              (std::vector<std::string>{"calib", "calib.txt", "reproResult.yml"}));
    // Uses has() rather than expectLines(), so other log lines are tolerated here.
    EXPECT_TRUE(log.has(infoLine(kFunction, "UnConvertCalibRemap")));
}

// A dump path equal to the parameter path would overwrite the record with its own text: the
// run is refused before it writes either.
TEST(CalibRst2calibBin, ParamFileNamedTxtIsRefused) {
    const convtest::FreshResult result = convtest::freshResult(convtest::makeResult(4, 6));
    convtest::LogCapture log;

    // The return value is true here as well, so the refusal shows only in the folder contents and
    // the error line.
    EXPECT_TRUE(HalvoBase::calibRst2calibBin(result.path, result.folder + "/calib.txt", nullptr));

    EXPECT_EQ(convtest::filesIn(result.folder), std::vector<std::string>{"reproResult.yml"});
    // The .* parts absorb the folder prefix, which differs between runs, while \\. matches a
    // literal dot.
    EXPECT_TRUE(
        log.has(errLine(kFunction,
                        "The parameter file .*calib\\.txt and the parameter dump .*calib\\.txt are "
                        "one file; nothing written")));
}

}  // namespace
