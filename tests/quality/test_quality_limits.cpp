// The limits of the verdict: their defaults, [QUALITY] of "Ocuvane.ini", and the judgement.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "ocuquality/quality_limits.h"

using ocuquality::Figure;

namespace {

// Sets every figure to the same share of its own default limit. At 0.5 all of them pass, which
// lets a test push a single figure over and know that any failure is due to that one.
ocuquality::QualityFigures figuresAt(double fractionOfLimit) {
    ocuquality::QualityFigures f;
    const ocuquality::QualityLimits limits;
    for (int i = 0; i < ocuquality::kFigureCount; ++i)
        f.value[i] = limits.value[i] * fractionOfLimit;
    return f;
}

std::string writeIni(const std::string& name, const std::string& text) {
    const std::string path = std::filesystem::current_path().string() + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test reads it.
    std::ofstream(path) << text;
    return path;
}

TEST(QualityLimits, EveryFigureHasAPositiveDefaultAndItsOwnKey) {
    const ocuquality::QualityLimits limits;
    for (int i = 0; i < ocuquality::kFigureCount; ++i) {
        const ocuquality::FigureInfo& info = ocuquality::kFigures[i];
        // The table must stand in enum order, because value[i], kFigures[i] and a Figure used as
        // an index all have to mean the same entry.
        EXPECT_EQ(static_cast<int>(info.figure), i);
        EXPECT_GT(limits.value[i], 0) << info.jsonName;
        EXPECT_EQ(limits.value[i], info.defaultLimit);
        // Comparing with earlier entries only is enough to cover each pair once.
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
        // The limit itself still passes. NaN needs care in judge(): every ordered comparison with
        // it is false, so a plain "value > limit" test would let it through.
        for (const Case c :
             {Case{0.0, true}, Case{limit * 0.99, true}, Case{limit, true},
              Case{limit * 1.01, false}, Case{std::nan(""), false}, Case{INFINITY, false}}) {
            ocuquality::QualityFigures f = figuresAt(0.5);
            f[info.figure] = c.value;
            const ocuquality::Verdict v = ocuquality::judge(f, limits);
            EXPECT_EQ(v.passed, c.passes) << info.jsonName << " " << c.value;
            if (c.passes)
                continue;
            // ASSERT, because the next lines index the first element.
            ASSERT_EQ(v.failed.size(), 1u) << info.jsonName;
            EXPECT_EQ(v.failed[0], info.figure);
            ASSERT_EQ(v.reasons.size(), 1u);
            EXPECT_EQ(v.reasons[0], std::string(info.jsonName) + " " +
                                        ocuquality::formatValue(c.value) + " over " +
                                        ocuquality::formatValue(limit));
        }
    }
}

TEST(QualityVerdict, SeveralFailuresAreListedInTableOrder) {
    // The three are set in the reverse of table order, so a list kept in order of assignment would
    // not match.
    ocuquality::QualityFigures f = figuresAt(0.5);
    f[Figure::BaselineSigma] = 10;
    f[Figure::BaselineChange] = 21.5;
    f[Figure::ReprojectionRms] = 3;
    const ocuquality::Verdict v = ocuquality::judge(f, ocuquality::QualityLimits());
    ASSERT_EQ(v.failed.size(), 3u);
    EXPECT_EQ(v.failed[0], Figure::ReprojectionRms);
    EXPECT_EQ(v.failed[1], Figure::BaselineChange);
    EXPECT_EQ(v.failed[2], Figure::BaselineSigma);
    // The literal fixes the JSON name and the three decimals (21.5 becomes 21.500). The limit is
    // taken from the table, so a changed default does not break this text as long as it stays
    // below 21.5.
    EXPECT_EQ(v.reasons[1],
              "baseline_change_percent 21.500 over " +
                  ocuquality::formatValue(ocuquality::infoOf(Figure::BaselineChange).defaultLimit));
}

TEST(QualitySettings, ReadsItsSectionAndRefusesValuesThatAreNotPositiveNumbers) {
    // Spaces around "=" and a trailing carriage return are accepted. Keys in other sections, the
    // line after ";" and the unknown key are passed over, while a negative number, a trailing
    // unit, nan and an empty value are refused.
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
    std::vector<std::string> refused;
    // Refused values do not make the load fail; it still returns true and reports them through
    // `refused`.
    ASSERT_TRUE(ocuquality::loadLimits(path, limits, refused));
    const ocuquality::QualityLimits defaults;
    EXPECT_EQ(limits[Figure::ReprojectionRms], 0.8);
    EXPECT_EQ(limits[Figure::BaselineChange], 5.0);
    // A refused or skipped key leaves the default in place, so one bad line does not affect the
    // others.
    for (Figure kept :
         {Figure::EpipolarMean, Figure::RotationChange, Figure::WorstViewRms, Figure::EpipolarP95,
          Figure::BaselineSigma, Figure::RotationSigma, Figure::BaselineDirectionChange})
        EXPECT_EQ(limits[kept], defaults[kept]) << ocuquality::infoOf(kept).iniKey;
    // Entries are the key and value as written, in file order. The unknown key is not among them.
    const std::vector<std::string> expected = {"MaxRotationChangeDeg=-1", "MaxWorstViewRmsPx=2.5px",
                                               "MaxEpipolarP95Px=nan", "MaxBaselineSigmaMm="};
    EXPECT_EQ(refused, expected);
}

TEST(QualitySettings, AMissingFileLeavesTheLimitsAsTheyWere) {
    ocuquality::QualityLimits limits;
    // Set by hand beforehand, so that a load which first reset the limits to their defaults would
    // be noticed.
    limits[Figure::RotationChange] = 1.5;
    std::vector<std::string> refused;
    EXPECT_FALSE(ocuquality::loadLimits("no-such-folder/Ocuvane.ini", limits, refused));
    EXPECT_EQ(limits[Figure::RotationChange], 1.5);
    EXPECT_TRUE(refused.empty());
}

TEST(QualitySettings, TheFileLivesBesideTheProgram) {
    const std::string path = ocuquality::settingsPathBesideProgram();
    EXPECT_EQ(std::filesystem::path(path).filename(), "Ocuvane.ini");
    // /proc/self/exe is Linux's link to the running program, and canonical() resolves it. The path
    // must therefore follow the executable and not the current folder.
    EXPECT_EQ(std::filesystem::path(path).parent_path(),
              std::filesystem::canonical("/proc/self/exe").parent_path());
}

}  // namespace
