// Both result-file conversions against damaged results and unwritable outputs: each case ends
// in its documented files plus an error line, and never leaves a stale or partial file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <tuple>

#include "calibresult.h"
#include "conversionfixture.h"
#include "halvobase.h"

namespace {

using convtest::ResultData;

struct Conversion {
    const char* name;
    const char* function;
    std::function<bool(const std::string&, const std::string&, const std::string*)> run;
    // Expected content of a camera file made from these tables (empty tables included).
    std::function<void(const std::string&, const cv::Mat&, const cv::Mat&)> expectCamera;
};

const Conversion kConversions[] = {
    {"Bin", "HalvoBase::calibRst2calibBin",
     [](const std::string& result, const std::string& param, const std::string* cameras) {
         return HalvoBase::calibRst2calibBin(result, param, cameras);
     },
     convtest::expectRemapFile},
    {"DPU", "HalvoBase::calibRst2calibDPU",
     [](const std::string& result, const std::string& param, const std::string* cameras) {
         return HalvoBase::calibRst2calibDPU(result, param, cameras, 0, nullptr);
     },
     convtest::expectTableFile},
};

enum class Camera { Absent, Empty, Written };

struct Outputs {
    std::string result, param, cameras[2];
};

struct BadCase {
    const char* name;
    // Writes the result file (or not) and may move outputs somewhere unwritable.
    std::function<void(ResultData&, Outputs&)> prepare;
    bool param;
    Camera camera1, camera2;
    const char* logged;  // the error message, as a regular expression
};

void PrintTo(const Conversion& c, std::ostream* os) {
    *os << c.name;
}
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

void write(const ResultData& data, const Outputs& out) {
    convtest::writeResult(out.result, data);
}

std::string fileText(const ResultData& data, const Outputs& out) {
    convtest::writeResult(out.result, data);
    return convtest::readFile(out.result);
}

// Writes the result, then replaces the first match of `pattern` after the key of `matrix` (within
// a line: "." stops at its end), so that this matrix's header no longer matches its data.
std::function<void(ResultData&, Outputs&)> damaged(const char* matrix, const char* pattern,
                                                   const char* replacement) {
    return [=](ResultData& d, Outputs& out) {
        std::string text = fileText(d, out);
        const size_t key = text.find(std::string(matrix) + ":");
        ASSERT_NE(key, std::string::npos) << matrix;
        std::smatch found;
        ASSERT_TRUE(
            std::regex_search(text.cbegin() + key, text.cend(), found, std::regex(pattern)));
        text.replace(key + found.position(0), found.length(0), replacement);
        convtest::writeFile(out.result, text);
    };
}

const BadCase kCases[] = {
    {"missingResult", [](ResultData&, Outputs&) {}, false, Camera::Absent, Camera::Absent,
     "Cannot open calibration result .*reproResult\\.yml; nothing written"},
    {"truncatedYaml",
     [](ResultData& d, Outputs& out) {
         const std::string text = fileText(d, out);
         convtest::writeFile(out.result, text.substr(0, text.size() * 2 / 3));
     },
     false, Camera::Absent, Camera::Absent,
     "Cannot parse calibration result .*reproResult\\.yml \\(.*\\); nothing written"},
    {"binaryGarbage",
     [](ResultData&, Outputs& out) {
         std::string bytes;
         for (int i = 0; i < 3000; ++i)
             bytes += static_cast<char>(i * 37 % 256);
         convtest::writeFile(out.result, bytes);
     },
     false, Camera::Absent, Camera::Absent, "Cannot parse calibration result .*; nothing written"},
    {"plainText",
     [](ResultData&, Outputs& out) { convtest::writeFile(out.result, "not a calibration\n"); },
     false, Camera::Absent, Camera::Absent, "Cannot parse calibration result .*; nothing written"},
    {"emptyFile", [](ResultData&, Outputs& out) { convtest::writeFile(out.result, ""); }, false,
     Camera::Absent, Camera::Absent, "Cannot parse calibration result .*; nothing written"},
    {"noCalibrationKeys",
     [](ResultData&, Outputs& out) {
         convtest::writeFile(out.result, "%YAML:1.0\n---\nsomething: 1\n");
     },
     false, Camera::Absent, Camera::Absent,
     "Calibration result .* holds no calibration; nothing written"},
    {"zeroedRecord",
     [](ResultData& d, Outputs& out) {
         ResultData zero = convtest::makeResult(d.dstRows, d.dstCols);
         zero.srcRows = zero.srcCols = zero.dstRows = zero.dstCols = 0;
         for (cv::Mat* m :
              {&zero.M1, &zero.M2, &zero.D1, &zero.D2, &zero.R, &zero.t, &zero.R1, &zero.R2,
               &zero.P1, &zero.P2, &zero.errReprEach, &zero.errYEpiAll, &zero.errYEpiEach})
             *m = 0.0;
         zero.eulerR = zero.eulerR1 = zero.eulerR2 = cv::Vec3d();
         zero.errReprAll = 0;
         write(zero, out);
     },
     false, Camera::Absent, Camera::Absent,
     "Calibration result .* holds no calibration; nothing written"},
    {"headerClaimsHugeMatrix", damaged("mapx2", "rows:.*", "rows: 2000000000"), false,
     Camera::Absent, Camera::Absent,
     "Calibration result .* is damaged: mapx2 does not hold the values its header declares; "
     "nothing written"},
    {"matrixSizeNotANumber", damaged("M2", "cols:.*", "cols: %"), false, Camera::Absent,
     Camera::Absent,
     "Calibration result .* is damaged: M2 does not hold the values its header declares; "
     "nothing written"},
    {"matrixWithoutData", damaged("D1", "data:", "dat:"), false, Camera::Absent, Camera::Absent,
     "Calibration result .* is damaged: D1 does not hold the values its header declares; "
     "nothing written"},
    {"mapsMissing",
     [](ResultData& d, Outputs& out) {
         d.mapx1 = d.mapy1 = d.mapx2 = d.mapy2 = cv::Mat();
         write(d, out);
     },
     true, Camera::Empty, Camera::Empty,
     ".* holds no mapx2 and mapy2; the camera 2 file is left empty"},
    {"mapOfDoublesIsConverted",
     [](ResultData& d, Outputs& out) {
         ResultData stored = d;
         d.mapx1.convertTo(stored.mapx1, CV_64F);
         write(stored, out);
     },
     true, Camera::Written, Camera::Written, nullptr},
    {"mapOfIntegersIsConverted",
     [](ResultData& d, Outputs& out) {
         ResultData stored = d;
         d.mapy2.convertTo(stored.mapy2, CV_32S);
         stored.mapy2.convertTo(d.mapy2, CV_32F);  // what the tables hold after the round trip
         write(stored, out);
     },
     true, Camera::Written, Camera::Written, nullptr},
    {"twoChannelMap",
     [](ResultData& d, Outputs& out) {
         ResultData stored = d;
         cv::merge(std::vector<cv::Mat>{d.mapx1, d.mapy1}, stored.mapx1);
         write(stored, out);
     },
     true, Camera::Empty, Camera::Written,
     "mapx1 in .* is not a single-channel table; treated as absent"},
    {"mapIsText",
     [](ResultData& d, Outputs& out) {
         ResultData stored = d;
         stored.mapy2 = cv::Mat();
         write(stored, out);
         std::ofstream(out.result, std::ios::app) << "mapy2: \"not a table\"\n";
     },
     true, Camera::Written, Camera::Empty,
     "mapy2 in .* is not a matrix \\(.*\\); treated as absent"},
    {"mapSizesDiffer",
     [](ResultData& d, Outputs& out) {
         ResultData stored = d;
         stored.mapy1 = d.mapy1.rowRange(0, d.mapy1.rows - 1).clone();
         write(stored, out);
     },
     true, Camera::Empty, Camera::Written,
     "mapx1 \\(7x5\\) and mapy1 \\(7x4\\) in .* do not pair up; treated as absent"},
    {"paramFolderUnwritable",
     [](ResultData& d, Outputs& out) {
         write(d, out);
         out.param = out.result + "/calib.dat";  // below a file
     },
     false, Camera::Written, Camera::Written, "Cannot write parameter file .*/calib\\.dat"},
    {"camera1FolderMissing",
     [](ResultData& d, Outputs& out) {
         write(d, out);
         out.cameras[0] = out.result + ".d/missing/cam1.dat";
     },
     true, Camera::Absent, Camera::Written, "Cannot write .*/missing/cam1\\.dat"},
};

class ConversionBadInput : public testing::TestWithParam<std::tuple<Conversion, BadCase>> {};

TEST_P(ConversionBadInput, EndsInDocumentedFilesAndLogLine) {
    const auto& [conversion, bad] = GetParam();
    const std::string folder = convtest::freshFolder();
    Outputs out{folder + "/reproResult.yml",
                folder + "/calib.dat",
                {folder + "/cam1.dat", folder + "/cam2.dat"}};
    ResultData data = convtest::makeResult(5, 7);
    bad.prepare(data, out);
    // Files of an earlier run at every output: none may survive as if this run made it.
    const std::string dump = HalvoBase::dumpPathOf(out.param);
    for (const std::string& old : {out.param, dump, out.cameras[0], out.cameras[1]}) {
        if (std::filesystem::is_directory(std::filesystem::path(old).parent_path()))
            convtest::writeFile(old, "earlier run");
    }
    convtest::LogCapture log;

    EXPECT_TRUE(conversion.run(out.result, out.param, out.cameras));

    EXPECT_EQ(convtest::fileExists(out.param), bad.param);
    EXPECT_EQ(convtest::fileExists(dump), bad.param);
    if (bad.param)
        convtest::expectParamFile(out.param, data);
    const cv::Mat* maps[2][2] = {{&data.mapx1, &data.mapy1}, {&data.mapx2, &data.mapy2}};
    const Camera expected[2] = {bad.camera1, bad.camera2};
    for (int camera = 0; camera < 2; ++camera) {
        const std::string& path = out.cameras[camera];
        EXPECT_EQ(convtest::fileExists(path), expected[camera] != Camera::Absent) << path;
        if (expected[camera] == Camera::Written)
            conversion.expectCamera(path, *maps[camera][0], *maps[camera][1]);
        if (expected[camera] == Camera::Empty)
            conversion.expectCamera(path, cv::Mat(), cv::Mat());
    }
    for (const std::string& file : convtest::filesIn(folder))
        EXPECT_EQ(file.find(".part"), std::string::npos) << file;
    if (bad.logged != nullptr)
        EXPECT_TRUE(log.has(convtest::errLine(conversion.function, bad.logged)))
            << "missing: " << bad.logged;
    else
        EXPECT_FALSE(log.has("\\[err\\].*"));
}

INSTANTIATE_TEST_SUITE_P(Table, ConversionBadInput,
                         testing::Combine(testing::ValuesIn(kConversions),
                                          testing::ValuesIn(kCases)),
                         [](const testing::TestParamInfo<std::tuple<Conversion, BadCase>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
