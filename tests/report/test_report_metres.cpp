// The page's parts in metres: the depth-error table, the map of the across-line disparity's
// uncertainty, the cross-check and the intrinsics test, and a moved lens named in the advice of
// a refused run; a report without them says so instead.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QJsonDocument>
#include <QRegularExpression>

#include "ocuquality/quality_report.h"
#include "ocuquality/verdict_causes.h"
#include "ocureport/report_page.h"
#include "report_sample.h"

using ocuquality::Figure;

namespace {

// A report whose checks were measured: camera 2's lens moved when `moved`.
QString pageOf(bool moved, bool withChecks = true) {
    const ocuquality::QualityInputs in = reporttest::sampleInputs();
    ocuquality::QualityFigures f;
    f.views = {{0.3, 0.4, 2}, {0.5, 0.6, 2}};
    f.epipolarErrorsPx = {0.1f, 0.2f};
    ocuquality::SolveChecks& c = f.checks;
    if (withChecks) {
        c.uncertainty.measured = true;
        c.uncertainty.rotationSigmaDeg = cv::Vec3d(0.0017, 0.0021, 0.0008);
        c.depth.measured = true;
        c.depth.baselineMm = 99.0;
        c.depth.focalPx = 302.0;
        // The axis error at r metres is 0.2 r² mm, which is 0.02 r % of the range: at 10 m, 20 mm
        // out of 10000 mm is 0.2 %. The worst corner follows the same rule with 0.5 and 0.05, so
        // the millimetres and percentages of a row agree.
        for (double range : {1.0, 2.0, 5.0, 10.0})
            c.depth.ranges.push_back(
                {range, 0.2 * range * range, 0.02 * range, 0.5 * range * range, 0.05 * range});
        c.depth.mapRangeM = 5;
        c.depth.mapCols = 4;
        c.depth.mapRows = 2;
        c.depth.rectifiedSize = cv::Size(640, 400);
        // mapCols times mapRows values, 4 x 2 = 8, row by row: 0.01 falls in cell (0, 0) and 0.08
        // in cell (3, 1), which the map's test samples as its darkest and lightest cells.
        c.depth.mapPx = {0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.06f, 0.07f, 0.08f};
        c.crossCheck.measured = true;
        c.crossCheck.ratio = 1.1;
        for (int camera = 1; camera <= 2; ++camera) {
            // Cameras are counted from 1, the array from 0.
            ocuquality::LensFit& l = c.lens[camera - 1];
            l.measured = true;
            l.camera = camera;
            l.chi2 = moved && camera == 2 ? 726.5 : 90;
            // The finding starts with a small letter; the advice is expected to show it as a
            // sentence starting with "Camera".
            l.finding = "camera " + std::to_string(camera) +
                        "'s focal length fits the images 0.21 % longer than stored";
        }
        c.worstLens = moved ? 2 : 1;
        f[Figure::DepthError] = 0.25;
        f[Figure::CrossCheckRatio] = 1.1;
        // Keep this equal to the worst lens's chi2 above, so that the judged figure and the lens
        // table agree.
        f[Figure::IntrinsicsTest] = moved ? 726.5 : 90;
    }
    const ocuquality::QualityLimits limits;
    ocuquality::Verdict verdict = ocuquality::judge(f, limits);
    // The causes are added to the verdict judge() returned, so this has to come after it and
    // before reportJson(), which writes the verdict out.
    ocuquality::addCauses(f, verdict);
    ocuquality::ReportContext context;
    context.sensor = "front";
    const std::string json = ocuquality::reportJson(in, f, limits, verdict, context);
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json));
    // An EXPECT, because ASSERT macros only compile in functions that return void.
    EXPECT_TRUE(doc.isObject());
    return QString::fromUtf8(ocureport::reportPage(doc.object()));
}

TEST(ReportMetres, ShowsTheDepthTableAndTheMap) {
    const QString page = pageOf(false);
    EXPECT_TRUE(page.contains(QStringLiteral("Depth error at working range")));
    EXPECT_TRUE(page.contains(QStringLiteral("baseline of 99.0 mm")));
    // One row per range: axis and worst corner, each in mm and %.
    for (const char* row : {"<tr><td>1 m</td><td>0.2 mm</td><td>0.020 %</td><td>0.5 mm</td>",
                            "<tr><td>10 m</td><td>20.0 mm</td><td>0.200 %</td><td>50.0 mm</td>"})
        EXPECT_TRUE(page.contains(QString::fromUtf8(row))) << row;
    // The map: an inline picture, lighter where the uncertainty is larger.
    const QRegularExpression map(
        QStringLiteral("alt='across-line disparity sigma' src='data:image/png;base64,([^']+)'"));
    const QRegularExpressionMatch m = map.match(page);
    ASSERT_TRUE(m.hasMatch());
    const QImage image = QImage::fromData(QByteArray::fromBase64(m.captured(1).toLatin1()), "PNG");
    ASSERT_FALSE(image.isNull());
    // Cell (0, 0) holds the smallest value, cell (3, 1) the largest: the map is 480 x 240 px
    // from (40, 40).
    const QRgb low = image.pixel(40 + 60, 40 + 60), high = image.pixel(40 + 420, 40 + 180);
    // Each cell is 480 / 4 = 120 px wide and 240 / 2 = 120 px high, so the two samples are cell
    // centres: 420 = 3 * 120 + 60 and 180 = 120 + 60. The margin of 80 out of 255 grey levels
    // demands a visible difference, not just a rounding step.
    EXPECT_GT(qGray(high), qGray(low) + 80);
    EXPECT_TRUE(page.contains(QStringLiteral("The data against itself")));
    EXPECT_TRUE(page.contains(QStringLiteral("<b>1.10</b> times the expected size")));
    EXPECT_TRUE(page.contains(QStringLiteral("The stored intrinsics tested")));
}

TEST(ReportMetres, ARefusedMovedLensIsNamedFirst) {
    const QString page = pageOf(true);
    EXPECT_TRUE(page.contains(QStringLiteral("was not uploaded")));
    const int advice = page.indexOf(QStringLiteral("class=advice>"));
    const int named = page.indexOf(
        QStringLiteral("Camera 2's focal length fits the images 0.21 % longer than stored"));
    // indexOf() gives -1 for a missing text. Without this check, a page with no advice would let
    // any position of the sentence pass as "after the advice".
    ASSERT_GE(advice, 0);
    EXPECT_GT(named, advice);
    EXPECT_LT(named, page.indexOf(QStringLiteral("<h2>")));
    EXPECT_TRUE(page.contains(QStringLiteral("<tr class=bad><td>2</td><td>726.5</td>")));
    // The search is case-sensitive, so it rules out the advice's capitalised sentence, not the
    // finding as it was stored.
    EXPECT_FALSE(pageOf(false).contains(QStringLiteral("Camera 2's focal length")));
}

TEST(ReportMetres, AReportWithoutTheChecksSaysSo) {
    const QString page = pageOf(false, false);
    // The heading and the sentence are matched as one string, so "Not measured." has to belong to
    // this section and not to another one.
    EXPECT_TRUE(page.contains(QStringLiteral("Depth error at working range</h2><p>Not measured.")));
    EXPECT_FALSE(page.contains(QStringLiteral("across-line disparity sigma")));
}

}  // namespace

int main(int argc, char** argv) {
    // Drawing charts and text needs a living QApplication, so it is made before any test runs and
    // outlives them all.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
