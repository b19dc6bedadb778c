// The limits of the verdict: their defaults, [QUALITY] of "Ocuvane.ini", and the judgement.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ocuquality/quality_limits.h"

using ocuquality::Figure;

namespace {

// Sets every figure to the same fraction of its default limit: 1.0 puts each exactly at its limit,
// 0.5 well inside it. Tests then raise single figures from there.
ocuquality::QualityFigures figuresAt(double fractionOfLimit) {
    ocuquality::QualityFigures f;
    const ocuquality::QualityLimits limits;
    for (int i = 0; i < ocuquality::kFigureCount; ++i)
        f.value[i] = limits.value[i] * fractionOfLimit;
    return f;
}

// Writes into the working directory and replaces a file of the same name, so tests can reuse one.
// The temporary stream closes at the end of its statement, so the text is on disk before the path
// is returned.
std::string writeIni(const std::string& name, const std::string& text) {
    const std::string path = std::filesystem::current_path().string() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

TEST(QualityLimits, EveryFigureHasAPositiveDefaultAndItsOwnKey) {
    const ocuquality::QualityLimits limits;
    for (int i = 0; i < ocuquality::kFigureCount; ++i) {
        const ocuquality::FigureInfo& info = ocuquality::kFigures[i];
        // Values are stored by index but also looked up by figure, so the table must stand in the
        // order of the enum. A row out of place would pair a figure with another one's limit.
        EXPECT_EQ(static_cast<int>(info.figure), i);
        EXPECT_GT(limits.value[i], 0) << info.jsonName;
        EXPECT_EQ(limits.value[i], info.defaultLimit);
        // Comparing with the earlier rows only is enough to cover each pair once. A shared key
        // would make one line of the file ambiguous between two limits.
        for (int j = 0; j < i; ++j) {
            EXPECT_STRNE(info.iniKey, ocuquality::kFigures[j].iniKey);
            EXPECT_STRNE(info.jsonName, ocuquality::kFigures[j].jsonName);
            EXPECT_NE(info.textId, ocuquality::kFigures[j].textId);
        }
    }
}

TEST(QualityVerdict, EachFigureFailsAloneAboveItsLimitAndPassesAtIt) {
    const ocuquality::QualityLimits limits;
    EXPECT_TRUE(ocuquality::judge(figuresAt(1.0), limits).passed);  // at the limit: kept
    for (const ocuquality::FigureInfo& info : ocuquality::kFigures) {
        struct Case {
            double value;
            bool passes;
        };
        const double limit = limits[info.figure];
        // The limit itself passes and 1 % above it fails. NaN has to fail too, although every
        // ordered comparison with it is false: a judgement written as "value > limit" would let it
        // through.
        for (const Case c :
             {Case{0.0, true}, Case{limit * 0.99, true}, Case{limit, true},
              Case{limit * 1.01, false}, Case{std::nan(""), false}, Case{INFINITY, false}}) {
            // The other figures sit at half their limits, so a failure can come only from the
            // figure under test and the lists below must hold exactly one entry.
            ocuquality::QualityFigures f = figuresAt(0.5);
            f[info.figure] = c.value;
            const ocuquality::Verdict v = ocuquality::judge(f, limits);
            EXPECT_EQ(v.passed, c.passes) << info.jsonName << " " << c.value;
            if (c.passes)
                continue;
            ASSERT_EQ(v.failed.size(), 1u) << info.jsonName;
            EXPECT_EQ(v.failed[0], info.figure);
            ASSERT_EQ(v.reasons.size(), 1u);
            EXPECT_EQ(v.reasons[0], std::string(info.jsonName) + " " +
                                        ocuquality::formatValue(c.value) + " over " +
                                        ocuquality::formatValue(limit));
        }
    }
}

// The order comes from the table, not from how far a figure is over: a baseline sigma of 10 mm is
// 20 times its 0.5 mm default, while a change of 21.5 % is 4.3 times its 5 %, yet the sigma is
// listed last.
TEST(QualityVerdict, SeveralFailuresAreListedInTableOrder) {
    ocuquality::QualityFigures f = figuresAt(0.5);
    f[Figure::BaselineSigma] = 10;
    f[Figure::BaselineChange] = 21.5;
    f[Figure::ReprojectionRms] = 3;
    const ocuquality::Verdict v = ocuquality::judge(f, ocuquality::QualityLimits());
    ASSERT_EQ(v.failed.size(), 3u);
    EXPECT_EQ(v.failed[0], Figure::ReprojectionRms);
    EXPECT_EQ(v.failed[1], Figure::BaselineChange);
    EXPECT_EQ(v.failed[2], Figure::BaselineSigma);
    // Pins the text literally, with three decimals for the value, where the test above builds its
    // expectation from formatValue alone.
    EXPECT_EQ(v.reasons[1],
              "baseline_change_percent 21.500 over " +
                  ocuquality::formatValue(ocuquality::infoOf(Figure::BaselineChange).defaultLimit));
}

TEST(QualitySettings, ReadsItsSectionAndSaysWhatItDoesNotTake) {
    // Mixes lines to take with lines to refuse. The first limit has spaces round the equals sign
    // and a carriage return at its end, and must still read as 0.8. The same key under
    // [BASIC_INFO] and the key under [OTHER] must have no effect.
    const std::string path = writeIni("limits.ini",
                                      "[BASIC_INFO]\n"
                                      "Language=2\n"
                                      "MaxReprojectionRmsPx=9\n"  // another section's key
                                      "[QUALITY]\n"
                                      "MaxReprojectionRmsPx = 0.8\r\n"
                                      "MaxBaselineChangePercent=5\n"
                                      "; MaxEpipolarMeanPx=7\n"
                                      "MaxRotationChangeDeg=-1\n"
                                      "MaxWorstViewRmsPx=2.5px\n"
                                      "MaxEpipolarP95Px=nan\n"
                                      "MaxBaselineSigmaMm=\n"
                                      "Unknown=3\n"
                                      "[OTHER]\n"
                                      "MaxRotationSigmaDeg=4\n");
    ocuquality::QualityLimits limits;
    ASSERT_TRUE(ocuquality::loadLimits(path, limits));
    const ocuquality::QualityLimits defaults;
    EXPECT_EQ(limits[Figure::ReprojectionRms], 0.8);
    EXPECT_EQ(limits[Figure::BaselineChange], 5.0);
    // These keep their defaults for different reasons: a commented line, a refused value, a key in
    // another section, or no line at all for the baseline direction.
    for (Figure kept :
         {Figure::EpipolarMean, Figure::RotationChange, Figure::WorstViewRms, Figure::EpipolarP95,
          Figure::BaselineSigma, Figure::RotationSigma, Figure::BaselineDirectionChange})
        EXPECT_EQ(limits[kept], defaults[kept]) << ocuquality::infoOf(kept).iniKey;
    // Refused lines are reported in file order, with the key and value as written. "2.5px" is
    // refused whole rather than read as 2.5. The commented line and the other sections' keys are
    // not reported, since nothing in them was meant for this section. The messages spell out
    // defaults and ranges, so a change to the table's numbers must be made here as well.
    const std::vector<ocuquality::IgnoredLimit> expected = {
        {"MaxRotationChangeDeg=-1", "outside its range 0.1 to 10 deg; the limit stays 3 deg"},
        {"MaxWorstViewRmsPx=2.5px", "not a number; the limit stays 2 px"},
        {"MaxEpipolarP95Px=nan", "not a number; the limit stays 1.5 px"},
        {"MaxBaselineSigmaMm=", "not a number; the limit stays 0.5 mm"},
        {"Unknown=3", "not a limit this tool knows"}};
    EXPECT_EQ(limits.ignored, expected);
}

// The file as operators write it: each line of [QUALITY] is either taken as they meant it or
// said, never dropped in silence.
TEST(QualitySettings, ReadsTheFileAsTheOperatorMeansIt) {
    // Rows whose line is taken end at 1, which differs from the default of 5, so a line that was
    // dropped cannot pass for one that was read.
    struct Case {
        const char* what;
        std::string text;
        double baselineLimit;  // MaxBaselineChangePercent after reading
        std::string ignored;   // the one line said, "" for none
    };
    // With two valid lines the later wins and the earlier is reported: 2 then 1 gives 1. With 1
    // then 99 the second is out of range, so 1 stays, and the message names the limit in force, 1
    // %, not the default 5 %. Control characters in a key are reported in escaped form, so the
    // message holds only printable text.
    const Case cases[] = {
        {"byte-order mark", "\xef\xbb\xbf[QUALITY]\nMaxBaselineChangePercent=1\n", 1, ""},
        {"comment after the section", "[QUALITY] ; tighter limits\nMaxBaselineChangePercent=1\n", 1,
         ""},
        {"section in another case", "[Quality]\nMaxBaselineChangePercent=1\n", 1, ""},
        {"section with spaces", "[ quality ]\nMaxBaselineChangePercent=1\n", 1, ""},
        {"key in another case", "[QUALITY]\nmaxbaselinechangepercent=1\n", 1, ""},
        {"comment after the value", "[QUALITY]\nMaxBaselineChangePercent=1 ; tighter\n", 1, ""},
        {"hash comment after the value", "[QUALITY]\nMaxBaselineChangePercent = 1#tighter\n", 1,
         ""},
        {"plus sign and exponent", "[QUALITY]\nMaxBaselineChangePercent=+1e0\n", 1, ""},
        {"no line end", "[QUALITY]\nMaxBaselineChangePercent=1", 1, ""},
        {"the last of two lines",
         "[QUALITY]\nMaxBaselineChangePercent=2\nMaxBaselineChangePercent=1\n", 1,
         "MaxBaselineChangePercent=2: replaced by a later line"},
        {"decimal comma", "[QUALITY]\nMaxBaselineChangePercent=0,9\n", 5,
         "MaxBaselineChangePercent=0,9: not a number (the decimal mark is a point); the limit "
         "stays 5 %"},
        {"misspelled key", "[QUALITY]\nMaxBaselineChangePercnt=1\n", 5,
         "MaxBaselineChangePercnt=1: not a limit this tool knows"},
        {"no equals sign", "[QUALITY]\nMaxBaselineChangePercent 1\n", 5,
         "MaxBaselineChangePercent 1: not a line of the form key = value"},
        {"switched off", "[QUALITY]\nMaxBaselineChangePercent=1e308\n", 5,
         "MaxBaselineChangePercent=1e308: outside its range 0.5 to 15 %; the limit stays 5 %"},
        {"a refused line keeps the one before",
         "[QUALITY]\nMaxBaselineChangePercent=1\nMaxBaselineChangePercent=99\n", 1,
         "MaxBaselineChangePercent=99: outside its range 0.5 to 15 %; the limit stays 1 %"},
        {"control characters shown", "[QUALITY]\nMax\x1b[2JKey=1\n", 5,
         "Max\\x1b[2JKey=1: not a limit this tool knows"},
        {"UTF-16", "\xff\xfe[\0Q\0", 5,
         "limits.ini: is UTF-16; save it as UTF-8: every limit keeps "
         "its default"},
    };
    for (const Case& c : cases) {
        const std::string path = writeIni("limits.ini", c.text);
        ocuquality::QualityLimits limits;
        ocuquality::loadLimits(path, limits);
        EXPECT_EQ(limits[Figure::BaselineChange], c.baselineLimit) << c.what;
        std::vector<std::string> said;
        for (const ocuquality::IgnoredLimit& entry : limits.ignored)
            said.push_back(entry.line());
        // Compares the whole list, so an extra message fails a row just as a missing one does.
        EXPECT_EQ(said, c.ignored.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{c.ignored})
            << c.what;
    }
}

// Each limit keeps to its range, both ends allowed: below it a check refuses every real run,
// above it the check no longer refuses anything; 0 is no limit at all.
TEST(QualitySettings, EachLimitIsTakenOnlyWithinItsRange) {
    for (const ocuquality::FigureInfo& info : ocuquality::kFigures) {
        struct Case {
            double value;
            bool taken;
        };
        // Both ends are tried exactly, then 1 % outside them. The 0.0 row needs every lowest limit
        // to be above zero. 1e308 is still a finite double, so it is the range that must refuse
        // it, not the number parser.
        for (const Case c : {Case{info.lowestLimit, true}, Case{info.highestLimit, true},
                             Case{info.lowestLimit * 0.99, false}, Case{0.0, false},
                             Case{info.highestLimit * 1.01, false}, Case{1e308, false}}) {
            char line[160];
            // Seventeen significant digits bring a double back unchanged. With fewer, an end of
            // the range could be rounded to just outside it and be refused, and the exact
            // comparison below would fail.
            std::snprintf(line, sizeof(line), "[QUALITY]\n%s=%.17g\n", info.iniKey, c.value);
            ocuquality::QualityLimits limits;
            ASSERT_TRUE(ocuquality::loadLimits(writeIni("range.ini", line), limits));
            EXPECT_EQ(limits[info.figure], c.taken ? c.value : info.defaultLimit)
                << info.iniKey << " " << c.value;
            EXPECT_EQ(limits.ignored.size(), c.taken ? 0u : 1u) << info.iniKey << " " << c.value;
        }
        EXPECT_LT(info.lowestLimit, info.defaultLimit) << info.iniKey;
    }
}

TEST(QualitySettings, AMissingFileLeavesTheLimitsAsTheyWereAndAnUnreadableOneIsSaid) {
    ocuquality::QualityLimits limits;
    // 1.5 differs from the default of 3, so a load that reset the limits before finding no file
    // would show.
    limits[Figure::RotationChange] = 1.5;
    EXPECT_FALSE(ocuquality::loadLimits("no-such-folder/Ocuvane.ini", limits));
    EXPECT_EQ(limits[Figure::RotationChange], 1.5);
    // A missing file is an ordinary case: the load returns false but reports nothing.
    EXPECT_TRUE(limits.ignored.empty());
    // A folder, and a device that would never end, are not read.
    std::filesystem::create_directories("folder.ini");
    // These also return false, as a missing file does; the single entry in `ignored` is what lets
    // a caller tell the two apart. Reading /dev/zero to its end would hang the test, so it has to
    // be refused without that.
    for (const char* path : {"folder.ini", "/dev/zero"}) {
        ocuquality::QualityLimits read;
        EXPECT_FALSE(ocuquality::loadLimits(path, read)) << path;
        ASSERT_EQ(read.ignored.size(), 1u) << path;
        EXPECT_NE(read.ignored[0].reason.find("every limit keeps its default"), std::string::npos)
            << read.ignored[0].line();
    }
}

// On Linux /proc/self/exe links to the running binary. Comparing with its resolved folder means
// that the settings path must follow the program, not the working directory from which it was
// started.
TEST(QualitySettings, TheFileLivesBesideTheProgram) {
    const std::string path = ocuquality::settingsPathBesideProgram();
    EXPECT_EQ(std::filesystem::path(path).filename(), "Ocuvane.ini");
    EXPECT_EQ(std::filesystem::path(path).parent_path(),
              std::filesystem::canonical("/proc/self/exe").parent_path());
}

}  // namespace
