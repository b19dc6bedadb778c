// report.html: one page with nothing outside it, the verdict first in the operator's words, the
// figures against their limits and four charts drawn by Qt Charts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "build_paths.h"
#include "ocuquality/quality_report.h"
#include "ocuquality/quality_run.h"
#include "ocureport/report_page.h"

using ocuquality::Figure;

namespace {

// Gives the page tests a real report, made by judge and reportJson, so that the page is checked
// against the fields the writer produces. Only the baseline change differs between the two cases,
// 0.1 or 21.6 %, and it alone turns the verdict. Some tests render the text in this process
// through reportPage, others write it to a file for the renderer program.
std::string sampleJson(bool pass) {
    ocuquality::QualityInputs in;
    in.imageSize = cv::Size(640, 400);
    in.imagePoints1 = {{{10, 20}, {630, 390}}, {{320, 200}, {100, 300}}};
    in.imagePoints2 = in.imagePoints1;
    in.R = cv::Mat::eye(3, 3, CV_64F);
    in.T = (cv::Mat_<double>(3, 1) << -9.9, 0, 0);
    in.beforeT = cv::Vec3d(-9.89, 0, 0);
    ocuquality::QualityFigures f;
    f[Figure::ReprojectionRms] = 0.4;
    // Set by hand, not worked out from T and beforeT above; figures not set here keep defaults
    // that judge passes.
    f[Figure::BaselineChange] = pass ? 0.1 : 21.6;
    f.views = {{0.3, 0.4, 2}, {0.5, 0.6, 2}};
    f.epipolarErrorsPx = {0.1f, 0.2f, 0.3f, 0.45f};
    const ocuquality::QualityLimits limits;
    ocuquality::ReportContext context;
    context.sensor = "front";
    return ocuquality::reportJson(in, f, limits, ocuquality::judge(f, limits), context);
}

// Renders in this process, without the program, so a test can search the page as a string.
QString pageOf(bool pass) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(sampleJson(pass)));
    EXPECT_TRUE(doc.isObject());
    return QString::fromUtf8(ocureport::reportPage(doc.object()));
}

TEST(ReportPage, IsSelfContainedAndStartsWithTheVerdict) {
    for (const bool pass : {true, false}) {
        const QString page = pageOf(pass);
        EXPECT_FALSE(page.contains(QStringLiteral("http:"))) << pass;
        EXPECT_FALSE(page.contains(QStringLiteral("https:"))) << pass;
        EXPECT_FALSE(page.contains(QStringLiteral("<link"))) << pass;
        EXPECT_FALSE(page.contains(QStringLiteral("<script"))) << pass;
        // Every image is inline.
        const QRegularExpression source(QStringLiteral("src='([^']{0,30})"));
        int images = 0;
        for (auto it = source.globalMatch(page); it.hasNext(); ++images)
            EXPECT_TRUE(it.next().captured(1).startsWith(QStringLiteral("data:image/png;base64,")));
        EXPECT_EQ(images, 4) << "per-view RMS, epipolar histogram, two coverage maps";
        // The closing quote is left out of the pattern, so the element may carry further classes.
        const qsizetype verdict = page.indexOf(QStringLiteral("class='verdict"));
        // indexOf gives -1 for text that is not there, so this also proves that the verdict
        // exists; the next check fails in the same way on a page without headings.
        EXPECT_GT(verdict, 0);
        EXPECT_LT(verdict, page.indexOf(QStringLiteral("<h2>")));
        EXPECT_TRUE(page.contains(pass ? QStringLiteral("PASSED") : QStringLiteral("FAILED")));
        EXPECT_TRUE(page.contains(QStringLiteral("Before (set 1)")));
    }
}

TEST(ReportPage, AFailureNamesItsFigureAndWhatItUsuallyMeans) {
    const QString page = pageOf(false);
    EXPECT_TRUE(page.contains(QStringLiteral("was not uploaded")));
    // The page shows figures with three decimals, so 21.6 has to appear as 21.600.
    EXPECT_TRUE(page.contains(QStringLiteral("Baseline length change from set 1 is 21.600 %")));
    EXPECT_TRUE(page.contains(QStringLiteral("board size the tool was given is wrong")));
    // The failed row is marked, the passed ones are not.
    EXPECT_TRUE(page.contains(
        QStringLiteral("<tr class=bad><td>Baseline length change from set 1</td><td>21.600")));
    EXPECT_TRUE(page.contains(
        QStringLiteral("<tr class=ok><td>Reprojection error (RMS, both cameras)</td><td>0.400")));
}

// Lines of the settings that were not taken are on the page, under the verdict, as text.
TEST(ReportPage, NamesTheLimitsNotTakenFromTheSettings) {
    EXPECT_FALSE(pageOf(true).contains(QStringLiteral("Limits not taken")));
    // The entry is put straight into the parsed report, so this test depends on the page alone and
    // not on how settings are read.
    QJsonObject report =
        QJsonDocument::fromJson(QByteArray::fromStdString(sampleJson(true))).object();
    QJsonObject entry;
    // The tag in the entry shows whether the page escapes it: it has to come out as &lt;b&gt; and
    // not as bold text.
    entry[QStringLiteral("entry")] = QStringLiteral("MaxBaselineChangePercent=<b>1e308");
    entry[QStringLiteral("reason")] =
        QStringLiteral("outside its range 0.5 to 15 %; the limit stays 5 %");
    report[QStringLiteral("limits_ignored")] = QJsonArray{entry};
    const QString page = QString::fromUtf8(ocureport::reportPage(report));
    const qsizetype said = page.indexOf(QStringLiteral(
        "<code>MaxBaselineChangePercent=&lt;b&gt;1e308</code>: outside its range 0.5 to 15 %; the "
        "limit stays 5 %"));
    // If the line is missing, said is -1 and this check fails too, so presence needs no check of
    // its own.
    EXPECT_GT(said, page.indexOf(QStringLiteral("class='verdict")));
    EXPECT_LT(said, page.indexOf(QStringLiteral("<h2>Figures")));
}

TEST(ReportPage, TheProgramWritesThePageAndRefusesWhatIsNotAReport) {
    std::ofstream("report.json") << sampleJson(true);
    // Removes an older page, so the one opened below can only come from this run.
    std::filesystem::remove("report.html");
    const std::string program = buildpaths::BinaryDir() + "/bin/ocureport";
    EXPECT_EQ(std::system((program + " report.json report.html > /dev/null").c_str()), 0);
    QFile html(QStringLiteral("report.html"));
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    EXPECT_TRUE(html.readAll().startsWith("<!DOCTYPE html>"));

    // Cut off after the colon, so it does not parse. The program has to exit with an error and
    // leave no page behind.
    std::ofstream("broken.json") << "{\"verdict\": ";
    EXPECT_NE(std::system((program + " broken.json broken.html 2> /dev/null").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists("broken.html"));
    EXPECT_NE(std::system((program + " missing.json missing.html 2> /dev/null").c_str()), 0);
    // No arguments at all must be an error as well.
    EXPECT_NE(std::system((program + " 2> /dev/null").c_str()), 0);
}

// The verdict's caller starts the renderer and hears why it failed, in the renderer's words.
TEST(ReportPage, ACallerOfTheRendererLearnsWhyItFailed) {
    // Written again here, so the test does not depend on another having run first.
    std::ofstream("report.json") << sampleJson(true);
    std::filesystem::remove("report.html");
    EXPECT_EQ(ocuquality::renderHtmlReport("report.json", "report.html"), "");
    EXPECT_TRUE(std::filesystem::exists("report.html"));

    std::ofstream("broken.json") << "{\"verdict\": ";
    const std::string failure = ocuquality::renderHtmlReport("broken.json", "broken.html");
    // rfind from position 0 finds the text only at the very start. What follows "report: " is left
    // open, so the parser's own wording may change.
    EXPECT_EQ(failure.rfind("the report renderer failed on broken.json (broken.json is not a "
                            "report: ",
                            0),
              0u)
        << failure;
    // The reason must not carry Qt's own warnings, which a program can print beside its error.
    EXPECT_EQ(failure.find("QStandardPaths"), std::string::npos) << failure;
    EXPECT_FALSE(std::filesystem::exists("broken.html"));
}

}  // namespace

int main(int argc, char** argv) {
    // The tests need their own main because the page's charts are drawn in this process, and Qt
    // Charts needs a QApplication that lives until the last test has run.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
