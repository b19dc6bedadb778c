// What the operator's line and the dialog say of the verdict: its figures or its failures, and
// where its page is or why there is none.
#include <gtest/gtest.h>

#include <string>

#include "calirun/CaliRun.h"

namespace {

ocuquality::Assessment judged(bool passed) {
    ocuquality::Assessment a;
    a.measured = true;
    a.verdict.passed = passed;
    a.figures[ocuquality::Figure::ReprojectionRms] = 0.296;
    a.figures[ocuquality::Figure::EpipolarMean] = 0.102;
    a.figures[ocuquality::Figure::RotationChange] = 0.335;
    if (!passed)
        a.verdict.reasons = {"baseline_change_percent 21.621 over 5.000"};
    a.jsonPath = "run/report.json";
    return a;
}

TEST(JudgedText, NamesThePageOrWhyThereIsNone) {
    struct Case {
        const char* what;
        ocuquality::Assessment quality;
        std::string text;
    };
    ocuquality::Assessment withPage = judged(true);
    withPage.htmlPath = "run/report.html";
    ocuquality::Assessment withoutPage = judged(true);
    withoutPage.problem = "the report renderer ocureport is not beside the program";
    ocuquality::Assessment refusedWithPage = judged(false);
    refusedWithPage.htmlPath = "run/report.html";
    ocuquality::Assessment unmeasured;
    unmeasured.problem = "too few views";
    const Case cases[] = {
        {"passed, page written", withPage,
         "RMS 0.296 px, epipolar 0.102 px, rotation change 0.335 deg; report run/report.html"},
        {"passed, no page", withoutPage,
         "RMS 0.296 px, epipolar 0.102 px, rotation change 0.335 deg; no report page: the "
         "report renderer ocureport is not beside the program"},
        {"refused, page written", refusedWithPage,
         "quality: baseline_change_percent 21.621 over 5.000; report run/report.html"},
        // Nothing was measured, so there is no page to miss: the problem is the failure itself.
        {"not measured", unmeasured, "quality: too few views"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JudgedText(c.quality).toStdString(), c.text) << c.what;
}

}  // namespace
