// calibRst2calibBin: result file -> parameter file, its dump and the two raw remap files.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "calibresult.h"
#include "conversionfixture.h"

namespace {

using convtest::errLine;
using convtest::fileExists;
using convtest::infoLine;
using convtest::readFile;

const char* kFunction = "HalvoBase::calibRst2calibBin";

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
    for (const std::string& old : {param, folder + "/frontCalib.txt", remaps[0], remaps[1]})
        convtest::writeFile(old, "left from an earlier calibration");
    convtest::LogCapture log;

    EXPECT_TRUE(HalvoBase::calibRst2calibBin(stored.path, param, remaps));

    convtest::expectParamFile(param, stored.data);
    const std::string dump = readFile(folder + "/frontCalib.txt");
    EXPECT_EQ(convtest::lineCount(dump), 123u);
    EXPECT_EQ(dump, HalvoBase::dumpCalibParam(recordOf(param), true, ""));
    for (const std::string& remap : remaps)
        EXPECT_EQ(readFile(remap).size(), 2457600u) << remap;
    float first[2];
    std::memcpy(first, readFile(remaps[0]).data(), sizeof(first));
    EXPECT_EQ(first[0], stored.data.mapx1.at<float>(0, 0));
    EXPECT_EQ(first[1], stored.data.mapy1.at<float>(0, 0));
    convtest::expectRemapFile(remaps[0], stored.data.mapx1, stored.data.mapy1);
    convtest::expectRemapFile(remaps[1], stored.data.mapx2, stored.data.mapy2);
    EXPECT_EQ(convtest::filesIn(folder),
              (std::vector<std::string>{"frontCalib.dat", "frontCalib.txt", "reproRemap1.dat",
                                        "reproRemap2.dat"}));
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

TEST(CalibRst2calibBin, NothingAskedWritesNothingAndSaysSo) {
    const std::string folder = convtest::freshFolder();
    const std::string result = folder + "/reproResult.yml";
    convtest::writeResult(result, convtest::makeResult(4, 6));
    convtest::LogCapture log;

    EXPECT_TRUE(HalvoBase::calibRst2calibBin(result, "", nullptr));

    EXPECT_EQ(convtest::filesIn(folder), std::vector<std::string>{"reproResult.yml"});
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(infoLine(kFunction, "UnConvertCalibParam"))))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(infoLine(kFunction, "UnConvertCalibRemap"))))
        << lines[1];
}

// The folder name holds a "."; only one in the file name starts an extension.
TEST(CalibRst2calibBin, ParamPathWithoutExtensionGetsTxtAppended) {
    const std::string folder = convtest::freshFolder();
    const std::string result = folder + "/reproResult.yml";
    const convtest::ResultData data = convtest::makeResult(4, 6);
    convtest::writeResult(result, data);
    convtest::LogCapture log;

    EXPECT_TRUE(HalvoBase::calibRst2calibBin(result, folder + "/calib", nullptr));

    convtest::expectParamFile(folder + "/calib", data);
    EXPECT_EQ(convtest::lineCount(readFile(folder + "/calib.txt")), 123u);
    EXPECT_EQ(convtest::filesIn(folder),
              (std::vector<std::string>{"calib", "calib.txt", "reproResult.yml"}));
    EXPECT_TRUE(log.has(infoLine(kFunction, "UnConvertCalibRemap")));
}

// A dump path equal to the parameter path would overwrite the record with its own text.
TEST(CalibRst2calibBin, ParamFileNamedTxtKeepsItsRecord) {
    const std::string folder = convtest::freshFolder();
    const std::string result = folder + "/reproResult.yml";
    const convtest::ResultData data = convtest::makeResult(4, 6);
    convtest::writeResult(result, data);
    convtest::LogCapture log;

    EXPECT_TRUE(HalvoBase::calibRst2calibBin(result, folder + "/calib.txt", nullptr));

    convtest::expectParamFile(folder + "/calib.txt", data);
    EXPECT_TRUE(log.has(errLine(kFunction, ".*its dump would replace it, skipped")));
}

}  // namespace
