// Both result-file conversions against damaged or impossible results, outputs that name the
// result or each other, planted links and unwritable outputs: each case ends in its documented
// files plus an error line, never touches the result file and never leaves a stale or partial
// file behind.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <tuple>

#include "conversionfixture.h"
#include "halvobase.h"
#include "resultconvert/calibrst2calibbin.h"
#include "resultfiles/calibresult.h"

namespace {

using convtest::ResultData;

// What differs between the two conversions, so that a single test body can run each bad case
// against both: the call, the name in its log lines and the check for its camera files.
struct Conversion {
    const char* name;
    const char* function;
    std::function<bool(const std::string&, const std::string&, const std::string*)> run;
    // Expected content of a camera file made from these tables.
    std::function<void(const std::string&, const cv::Mat&, const cv::Mat&)> expectCamera;
};

// The DPU entry passes a count of 0 and a null argv to get the direct form. That form returns true
// like the other conversion, so the test can expect one result from both.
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

// What a run leaves at each of its outputs: nothing, the earlier run's file untouched (a run
// refused before it touched anything), or this run's file.
enum class Left { Nothing, Earlier, Written };

// The paths of one run. `result` is the input, kept here with the outputs because a case may make
// one name stand for the other. The dump has no entry: its path is derived from `param`.
struct Outputs {
    std::string result, param, cameras[2];
};

struct BadCase {
    const char* name;
    // Writes the result file (or not) and may move outputs elsewhere or plant files.
    std::function<void(ResultData&, Outputs&)> prepare;
    Left left;           // at every output that is not the result file itself
    std::string logged;  // the error message, as a regular expression; empty: none
};

// GoogleTest finds these overloads by argument-dependent lookup and prints the name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const Conversion& c, std::ostream* os) {
    *os << c.name;
}
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

// Marks a file the run did not write. Left::Earlier expects exactly this text afterwards.
constexpr const char* kEarlier = "earlier run";

void write(const ResultData& data, const Outputs& out) {
    convtest::writeResult(out.result, data);
}

// Returns the text that OpenCV's storage produces for `data`, for a case to edit. The undamaged
// file is already in place when this returns, so a case has to write its edited text over it.
std::string fileText(const ResultData& data, const Outputs& out) {
    convtest::writeResult(out.result, data);
    return convtest::readFile(out.result);
}

// Writes the result, then replaces the first match of `pattern` after the key of `matrix` (within
// a line: "." stops at its end), so that this key no longer holds what it should.
std::function<void(ResultData&, Outputs&)> damaged(const std::string& matrix,
                                                   const std::string& pattern,
                                                   const std::string& replacement) {
    return [=](ResultData& d, Outputs& out) {
        std::string text = fileText(d, out);
        const size_t key = text.find("\n" + matrix + ":");
        ASSERT_NE(key, std::string::npos) << matrix;
        std::smatch found;
        ASSERT_TRUE(
            std::regex_search(text.cbegin() + key, text.cend(), found, std::regex(pattern)));
        text.replace(key + found.position(0), found.length(0), replacement);
        convtest::writeFile(out.result, text);
    };
}

// Writes the result with the whole entry of `key` replaced by `entry` (empty: removed).
std::function<void(ResultData&, Outputs&)> replacedKey(const char* key, const char* entry) {
    return [=](ResultData& d, Outputs& out) {
        std::string text = fileText(d, out);
        const size_t start = text.find(std::string("\n") + key + ":");
        ASSERT_NE(start, std::string::npos) << key;
        // The entry ends with the last line break before a line without indentation.
        size_t end = text.find('\n', start + 1);
        // Matrices and wrapped lists continue on indented lines, so the loop moves `end` on from
        // one line break to the next for as long as a space follows.
        while (end != std::string::npos && end + 1 < text.size() && text[end + 1] == ' ')
            end = text.find('\n', end + 1);
        // The replaced range runs from the key's first letter through the entry's last line break.
        // With start 100 and end 140 that is the 40 characters 101 to 140, so a non-empty
        // replacement has to bring its own line break. Without a later break it runs to the end of
        // the text.
        text.replace(start + 1, end == std::string::npos ? std::string::npos : end - start, entry);
        convtest::writeFile(out.result, text);
    };
}

// Writes the result after `change` altered what it holds.
std::function<void(ResultData&, Outputs&)> writtenAfter(std::function<void(ResultData&)> change) {
    return [=](ResultData& d, Outputs& out) {
        // This alters the test's own data as well as the file. That does no harm where no output
        // is expected; the cases that compare outputs decide for themselves what `d` holds
        // afterwards.
        change(d);
        write(d, out);
    };
}

// Writes the result, then `change` moves outputs or plants files beside it.
std::function<void(ResultData&, Outputs&)> writtenThen(std::function<void(Outputs&)> change) {
    return [=](ResultData& d, Outputs& out) {
        write(d, out);
        change(out);
    };
}

// Writes the result, then plants at each output's name followed by `suffix` a link to a file that
// is no output.
std::function<void(ResultData&, Outputs&)> linksPlantedAt(const std::string& suffix) {
    return writtenThen([=](Outputs& out) {
        const std::string victim = out.result + ".victim";
        convtest::writeFile(victim, "not an output");
        for (const std::string& path : {out.param, out.cameras[0], out.cameras[1]})
            std::filesystem::create_symlink(std::filesystem::absolute(victim), path + suffix);
    });
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The error line of a result that reads but cannot be a calibration, for `why`.
std::string refused(const std::string& why) {
    return "Calibration result .* is refused: " + why + "; nothing written";
}

// A result whose `matrix` has a header that its values do not match: `pattern` in its entry
// becomes `replacement`.
BadCase headerDamaged(const char* name, const std::string& matrix, const char* pattern,
                      const char* replacement) {
    return {name, damaged(matrix, pattern, replacement), Left::Nothing,
            "Calibration result .* is damaged: " + matrix +
                " does not hold the values its header declares; nothing written"};
}

// A result whose size entry `key` holds `value`, which is no size the tables can have.
BadCase sizeRefused(const char* name, const std::string& key, const std::string& value) {
    return {name, damaged(key, key + ":.*", key + ": " + value), Left::Nothing,
            refused(key + " is not a whole number from 1 to 4096")};
}

const BadCase kCases[] = {
    // Results that cannot be read.
    {"missingResult", [](ResultData&, Outputs&) {}, Left::Nothing,
     "Cannot open calibration result .*reproResult\\.yml; nothing written"},
    {"truncatedYaml",
     [](ResultData& d, Outputs& out) {
         const std::string text = fileText(d, out);
         convtest::writeFile(out.result, text.substr(0, text.size() * 2 / 3));
     },
     Left::Nothing,
     "Cannot parse calibration result .*reproResult\\.yml \\(.*\\); nothing written"},
    {"binaryGarbage",
     [](ResultData&, Outputs& out) {
         std::string bytes;
         for (int i = 0; i < 3000; ++i)
             bytes += static_cast<char>(i * 37 % 256);
         convtest::writeFile(out.result, bytes);
     },
     Left::Nothing, "Cannot parse calibration result .*; nothing written"},
    // A byte no text holds, in an otherwise whole result: never handed to the parser, which can
    // loop on such bytes without end.
    {"byteThatNoTextHolds",
     [](ResultData& d, Outputs& out) {
         std::string text = fileText(d, out);
         text.insert(text.size() / 2, 1, '\xff');
         convtest::writeFile(out.result, text);
     },
     Left::Nothing,
     "Cannot parse calibration result .*reproResult\\.yml \\(byte 255 at offset [0-9]+ is not "
     "text\\); nothing written"},
    {"plainText",
     [](ResultData&, Outputs& out) { convtest::writeFile(out.result, "not a calibration\n"); },
     Left::Nothing, "Cannot parse calibration result .*; nothing written"},
    {"emptyFile", [](ResultData&, Outputs& out) { convtest::writeFile(out.result, ""); },
     Left::Nothing, "Cannot parse calibration result .*; nothing written"},
    {"noCalibrationKeys",
     [](ResultData&, Outputs& out) {
         convtest::writeFile(out.result, "%YAML:1.0\n---\nsomething: 1\n");
     },
     Left::Nothing, "Calibration result .* holds no calibration; nothing written"},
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
     Left::Nothing, "Calibration result .* holds no calibration; nothing written"},
    headerDamaged("headerClaimsHugeMatrix", "mapx2", "rows:.*", "rows: 2000000000"),
    headerDamaged("matrixSizeNotANumber", "M2", "cols:.*", "cols: %"),
    headerDamaged("matrixWithoutData", "D1", "data:", "dat:"),

    // Results that read but cannot be a calibration.
    {"mapsMissing",
     writtenAfter([](ResultData& d) { d.mapx1 = d.mapy1 = d.mapx2 = d.mapy2 = cv::Mat(); }),
     Left::Nothing, refused("mapx1 is missing")},
    {"secondMapOfAPairMissing", replacedKey("mapy2", ""), Left::Nothing,
     refused("mapy2 is missing")},
    {"mapSizesDiffer",
     writtenAfter([](ResultData& d) { d.mapy1 = d.mapy1.rowRange(0, d.mapy1.rows - 1).clone(); }),
     Left::Nothing, refused("mapy1 is a 4 x 7 table, not dstRows x dstCols = 5 x 7")},
    {"mapsOtherThanTheRectifiedSize", writtenAfter([](ResultData& d) { d.dstCols = 8; }),
     Left::Nothing, refused("mapx1 is a 5 x 7 table, not dstRows x dstCols = 5 x 8")},
    {"twoChannelMap", writtenAfter([](ResultData& d) {
         cv::Mat both;
         cv::merge(std::vector<cv::Mat>{d.mapx1, d.mapy1}, both);
         d.mapx1 = both;
     }),
     Left::Nothing, refused("mapx1 is not a matrix of numbers")},
    {"mapIsText", replacedKey("mapy2", "mapy2: \"not a table\"\n"), Left::Nothing,
     refused("mapy2 is not a matrix of numbers")},
    {"nanInAMap", writtenAfter([](ResultData& d) { d.mapx2.at<float>(3, 4) = NAN; }), Left::Nothing,
     refused("mapx2 holds a value that is not a finite number")},
    {"matrixGivenAsString", replacedKey("M1", "M1: \"3x3 camera matrix\"\n"), Left::Nothing,
     refused("M1 is not a matrix of numbers")},
    {"matrixMissing", replacedKey("t", ""), Left::Nothing, refused("t is missing")},
    {"matrixOfWrongShape", writtenAfter([](ResultData& d) { d.P1 = d.P1.colRange(0, 3).clone(); }),
     Left::Nothing, refused("P1 is a 3 x 3 matrix, not 3 x 4")},
    {"vectorOfWrongLength", writtenAfter([](ResultData& d) { d.D2 = d.D2.colRange(0, 3).clone(); }),
     Left::Nothing, refused("D2 is a 1 x 3 matrix, not a vector of 4 to 14 values")},
    {"infiniteInAMatrix", writtenAfter([](ResultData& d) { d.R1.at<double>(1, 1) = INFINITY; }),
     Left::Nothing, refused("R1 holds a value that is not a finite number")},
    {"nanErrorFigure", writtenAfter([](ResultData& d) { d.errReprAll = kNaN; }), Left::Nothing,
     refused("errReprAll is not a finite number")},
    {"nanEulerAngle", writtenAfter([](ResultData& d) { d.eulerR1[2] = kNaN; }), Left::Nothing,
     refused("eulerR1 holds a value that is not a finite number")},
    {"eulerAnglesNotThree", replacedKey("eulerR", "eulerR: [ 1., 2. ]\n"), Left::Nothing,
     refused("eulerR is not a list of three numbers")},
    {"epipolarFiguresAsFloats",
     writtenAfter([](ResultData& d) { d.errYEpiAll.convertTo(d.errYEpiAll, CV_32F); }),
     Left::Nothing, refused("errYEpiAll is not a matrix of doubles")},
    sizeRefused("sizeBeyond32Bits", "srcRows", "99999999999"),
    // OpenCV keeps the low 32 bits of 4294967301 (2^32 + 5): the very size of the tables.
    sizeRefused("sizeWrappingIntoRange", "dstRows", "4294967301"),
    sizeRefused("sizeNotWhole", "srcCols", "11.5"),
    // The file's reader takes a leading zero for octal (010 is 8): the size is the text's.
    sizeRefused("sizeWithALeadingZero", "srcCols", "010"),
    {"theLargestSideIsTaken", writtenAfter([](ResultData& d) { d.srcRows = 4096; }), Left::Written,
     ""},
    {"sizeMissing", replacedKey("dstCols", ""), Left::Nothing, refused("dstCols is missing")},
    {"mapOfDoublesIsConverted",
     [](ResultData& d, Outputs& out) {
         ResultData stored = d;
         d.mapx1.convertTo(stored.mapx1, CV_64F);
         write(stored, out);
     },
     Left::Written, ""},
    {"mapOfIntegersIsConverted",
     [](ResultData& d, Outputs& out) {
         ResultData stored = d;
         d.mapy2.convertTo(stored.mapy2, CV_32S);
         stored.mapy2.convertTo(d.mapy2, CV_32F);  // what the tables hold after the round trip
         write(stored, out);
     },
     Left::Written, ""},

    // Outputs that name the result or one another: refused before anything is touched.
    {"paramIsTheResult", writtenThen([](Outputs& out) { out.param = out.result; }), Left::Earlier,
     "The parameter file .*reproResult\\.yml is the calibration result .*; nothing written"},
    {"dumpIsTheResult",
     [](ResultData& d, Outputs& out) {
         out.result = out.param.substr(0, out.param.size() - 4) + ".txt";
         write(d, out);
     },
     Left::Earlier,
     "The parameter dump .*calib\\.txt is the calibration result .*calib\\.txt; nothing written"},
    {"cameraFileIsAHardLinkOfTheResult", writtenThen([](Outputs& out) {
         std::filesystem::create_hard_link(out.result, out.cameras[1]);
     }),
     Left::Earlier,
     "The camera 2 file .*cam2\\.dat is the calibration result .*reproResult\\.yml; nothing "
     "written"},
    {"cameraFileIsALinkToTheResult", writtenThen([](Outputs& out) {
         std::filesystem::create_symlink("reproResult.yml", out.cameras[0]);
     }),
     Left::Earlier,
     "The camera 1 file .*cam1\\.dat is the calibration result .*reproResult\\.yml; nothing "
     "written"},
    {"resultNamedThroughDotDot", writtenThen([](Outputs& out) {
         std::filesystem::create_directories(out.result + ".d");
         out.cameras[1] = out.result + ".d/../reproResult.yml";
     }),
     Left::Earlier, "The camera 2 file .* is the calibration result .*; nothing written"},
    {"camerasShareOneFile", writtenThen([](Outputs& out) { out.cameras[1] = out.cameras[0]; }),
     Left::Earlier,
     "The camera 1 file .*cam1\\.dat and the camera 2 file .*cam1\\.dat are one file; nothing "
     "written"},
    {"paramNamedLikeItsDump", writtenThen([](Outputs& out) {
         out.param = out.param.substr(0, out.param.size() - 4) + ".txt";
     }),
     Left::Earlier,
     "The parameter file .*calib\\.txt and the parameter dump .*calib\\.txt are one file; "
     "nothing written"},
    {"cameraFileNoName", writtenThen([](Outputs& out) { out.cameras[0].clear(); }), Left::Earlier,
     "The camera 1 file has no name; nothing written"},

    // Names planted where a writer might follow them.
    {"linksPlantedAtTemporaryNames", linksPlantedAt(".part"), Left::Written, ""},
    {"outputsAreLinks", linksPlantedAt(""), Left::Written, ""},

    // Outputs that cannot be written: none of the run's outputs is left.
    {"paramFolderUnwritable",
     writtenThen([](Outputs& out) { out.param = out.result + "/calib.dat"; }),  // below a file
     Left::Nothing,
     "Cannot write the parameter file \\(cannot create a file beside .*/calib\\.dat: Not a "
     "directory\\)"},
    {"camera1FolderMissing",
     writtenThen([](Outputs& out) { out.cameras[0] = out.result + ".d/missing/cam1.dat"; }),
     Left::Nothing,
     "Cannot write the camera 1 file \\(cannot create a file beside .*/missing/cam1\\.dat: No "
     "such file or directory\\)"},
    {"camera2IsAFolder",
     writtenThen([](Outputs& out) { std::filesystem::create_directories(out.cameras[1]); }),
     Left::Nothing,
     "Cannot write the camera 2 file \\(cannot rename into place .*cam2\\.dat: .*\\)"},
};

// Pairs each conversion with each bad case.
class ConversionBadInput : public testing::TestWithParam<std::tuple<Conversion, BadCase>> {};

TEST_P(ConversionBadInput, EndsInDocumentedFilesAndLogLine) {
    const auto& [conversion, bad] = GetParam();
    const std::string folder = convtest::freshFolder();
    Outputs out{folder + "/reproResult.yml",
                folder + "/calib.dat",
                {folder + "/cam1.dat", folder + "/cam2.dat"}};
    ResultData data = convtest::makeResult(5, 7);
    bad.prepare(data, out);
    const bool resultThere = convtest::fileExists(out.result);
    const std::string resultBytes = resultThere ? convtest::readFile(out.result) : "";
    const std::string victim = out.result + ".victim";
    const std::string dump = out.param.empty() ? "" : HalvoBase::dumpPathOf(out.param);
    // Files of an earlier run at every output: none may survive as if this run made it.
    std::vector<std::string> outputs;
    for (const std::string& path : {out.param, dump, out.cameras[0], out.cameras[1]}) {
        std::error_code ec;
        if (path.empty() || (resultThere && std::filesystem::equivalent(path, out.result, ec)))
            continue;  // the result file is checked on its own
        outputs.push_back(path);
        if (std::filesystem::is_directory(std::filesystem::path(path).parent_path()) &&
            !std::filesystem::is_directory(path) && !std::filesystem::is_symlink(path))
            convtest::writeFile(path, kEarlier);
    }
    convtest::LogCapture log;

    EXPECT_TRUE(conversion.run(out.result, out.param, out.cameras));

    if (resultThere) {
        EXPECT_EQ(convtest::readFile(out.result), resultBytes) << "the result file was touched";
    }
    if (convtest::fileExists(victim)) {
        EXPECT_EQ(convtest::readFile(victim), "not an output") << "written through a link";
    }
    for (const std::string& path : outputs) {
        if (std::filesystem::is_directory(path))
            continue;
        switch (bad.left) {
            case Left::Nothing:
                EXPECT_FALSE(convtest::fileExists(path)) << path;
                break;
            case Left::Earlier:
                EXPECT_EQ(convtest::readFile(path), kEarlier) << path;
                break;
            case Left::Written:
                EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)))
                    << path << " is not a file of its own";
                break;
        }
    }
    if (bad.left == Left::Written) {
        convtest::expectParamFile(out.param, data);
        conversion.expectCamera(out.cameras[0], data.mapx1, data.mapy1);
        conversion.expectCamera(out.cameras[1], data.mapx2, data.mapy2);
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_symlink()) {  // links planted by the case stay as they were
            EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
        }
    }
    if (!bad.logged.empty()) {
        EXPECT_TRUE(log.has(convtest::errLine(conversion.function, bad.logged)))
            << "missing: " << bad.logged;
    } else {
        EXPECT_FALSE(log.has("\\[err\\].*"));
    }
}

// Test names join the two names, as in "Bin_missingResult". GoogleTest requires them to be unique
// and made of letters, digits and underscores, so a new case needs a name of that form.
INSTANTIATE_TEST_SUITE_P(Table, ConversionBadInput,
                         testing::Combine(testing::ValuesIn(kConversions),
                                          testing::ValuesIn(kCases)),
                         [](const testing::TestParamInfo<std::tuple<Conversion, BadCase>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
