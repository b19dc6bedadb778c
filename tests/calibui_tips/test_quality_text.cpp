// The outcome page's line for the verdict, in both languages.
#include <gtest/gtest.h>

#include "calitips/CaliQualityText.h"

using ocuquality::Figure;

namespace {

// Figures that pass the default limits, so a test can spoil one of them and know which failure it
// caused. The extra decimals exercise the formatting: 0.7571 appears as 0.757 and 0.3301 as 0.330.
ocuquality::Assessment measured() {
    ocuquality::Assessment a;
    a.measured = true;
    a.figures[Figure::ReprojectionRms] = 0.7571;
    a.figures[Figure::EpipolarMean] = 0.376;
    a.figures[Figure::RotationChange] = 0.3301;
    return a;
}

TEST(QualityText, APassGivesTheMainFigures) {
    ocuquality::Assessment a = measured();
    // The text is built from the stored verdict, so judge has to run after the figures are set and
    // before the line is requested.
    a.verdict = ocuquality::judge(a.figures, a.limits);
    ASSERT_TRUE(a.verdict.passed);
    EXPECT_EQ(QualityResultLine(a, 2),
              QStringLiteral("Reprojection error 0.757 px, epipolar error 0.376 px, rotation "
                             "change 0.330°"));
    EXPECT_EQ(QualityResultLine(a, 1),
              QStringLiteral("重投影误差 0.757 px，极线误差 0.376 px，旋转变化 0.330°"));
}

TEST(QualityText, ARefusalNamesTheFirstFailedFigureWithItsLimit) {
    struct Case {
        Figure figure;
        double value;
        const char* english;
        const char* chinese;
    };
    // Values and limits are printed with three decimals, so 9.51 becomes 9.510 and its limit reads
    // 2.000. The unit follows the figure: percent for the baseline change, pixels for the view
    // error.
    const Case cases[] = {
        {Figure::BaselineChange, 21.562,
         "Not uploaded: the baseline length change is 21.562 %, over its limit of 5.000 %.",
         "未上传：基线长度变化为 21.562 %，超过上限 5.000 %。"},
        {Figure::WorstViewRms, 9.51,
         "Not uploaded: the worst view's reprojection error is 9.510 px, over its limit of "
         "2.000 px.",
         "未上传：最差单幅重投影误差为 9.510 px，超过上限 2.000 px。"},
    };
    for (const Case& c : cases) {
        ocuquality::Assessment a = measured();
        a.figures[c.figure] = c.value;
        a.figures[Figure::BaselineSigma] = 99;  // a later failure is left to the report
        a.verdict = ocuquality::judge(a.figures, a.limits);
        ASSERT_FALSE(a.verdict.passed);
        // Two figures fail here, yet the expected line names just the one from the case.
        EXPECT_EQ(QualityResultLine(a, 2), QString::fromUtf8(c.english));
        EXPECT_EQ(QualityResultLine(a, 1), QString::fromUtf8(c.chinese));
    }
}

TEST(QualityText, AnUnmeasuredResultSaysSo) {
    ocuquality::Assessment a;
    // The reason stored here does not appear in the English line, which keeps to a general
    // sentence.
    a.problem = "fewer than two views";
    EXPECT_EQ(
        QualityResultLine(a, 2),
        QStringLiteral("Not uploaded: the quality of the calibration could not be measured."));
    // For Chinese, the check is merely that some text comes back, not its wording.
    EXPECT_FALSE(QualityResultLine(a, 1).isEmpty());
}

}  // namespace
