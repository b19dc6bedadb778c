// What the report page and the fleet page write the same way: every text from the file made
// safe for HTML, figures with their decimals ("n/a" where there is no number), and charts
// embedded as PNGs of the size the page lays out.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <limits>
#include <vector>

#include "ocureport/fleet_page.h"
#include "ocureport/report_page.h"

namespace {

// A report with only what the page needs to be drawn, `sensor` named in its title.
QJsonObject reportNaming(const QString& sensor) {
    return QJsonObject{{QStringLiteral("verdict"), QStringLiteral("pass")},
                       {QStringLiteral("sensor"), sensor},
                       {QStringLiteral("image_size"), QJsonArray{640, 400}}};
}

// A fleet of one sensor with one run, `source` named in its first line.
QJsonObject fleetFrom(const QString& source) {
    const QJsonObject run{
        {QStringLiteral("time"), QStringLiteral("2027-01-01T10:00:00Z")},
        {QStringLiteral("station"), QStringLiteral("bay 1")},
        {QStringLiteral("verdict"), QStringLiteral("pass")},
        {QStringLiteral("baseline_change_percent"), 0.5},
        {QStringLiteral("figures"), QJsonObject{{QStringLiteral("rotation_change_deg"), 0.1}}}};
    return QJsonObject{
        {QStringLiteral("source"), source},
        {QStringLiteral("limits"), QJsonObject{{QStringLiteral("baseline_change_percent"), 5},
                                               {QStringLiteral("rotation_change_deg"), 3}}},
        {QStringLiteral("sensors"),
         QJsonArray{QJsonObject{{QStringLiteral("aircraft"), QStringLiteral("one")},
                                {QStringLiteral("sensor"), QStringLiteral("front")},
                                {QStringLiteral("runs"), QJsonArray{run}}}}}};
}

QString reportPageOf(const QJsonObject& report) {
    return QString::fromUtf8(ocureport::reportPage(report));
}

QString fleetPageOf(const QJsonObject& fleet) {
    return QString::fromUtf8(ocureport::fleetPage(fleet));
}

// The pictures of `page` in the order it shows them, decoded as PNGs (a null image for a
// source that is not a PNG data URI).
std::vector<QImage> imagesOf(const QString& page) {
    const QRegularExpression source(QStringLiteral("src=['\"]([^'\"]*)['\"]"));
    std::vector<QImage> images;
    for (auto it = source.globalMatch(page); it.hasNext();) {
        const QString uri = it.next().captured(1);
        const QString prefix = QStringLiteral("data:image/png;base64,");
        images.push_back(
            uri.startsWith(prefix)
                ? QImage::fromData(QByteArray::fromBase64(uri.mid(prefix.size()).toLatin1()), "PNG")
                : QImage());
    }
    return images;
}

TEST(PageParts, BothPagesEscapeEveryMarkupCharacter) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"bay & hangar", "bay &amp; hangar"},
        {"<q>bay 2</q>", "&lt;q&gt;bay 2&lt;/q&gt;"},
        {"the \"left\" one", "the &quot;left&quot; one"},
        {"&lt; as typed", "&amp;lt; as typed"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text), shown = QString::fromUtf8(c.shown);
        const QString report = reportPageOf(reportNaming(text));
        EXPECT_TRUE(
            report.contains(QStringLiteral("<title>Calibration report: %1</title>").arg(shown)))
            << c.text;
        const QString fleet = fleetPageOf(fleetFrom(text));
        EXPECT_TRUE(fleet.contains(QStringLiteral("runs from %1, page made").arg(shown))) << c.text;
        if (text != shown) {
            EXPECT_FALSE(report.contains(text)) << c.text;
            EXPECT_FALSE(fleet.contains(text)) << c.text;
        }
    }
}

TEST(PageParts, FiguresKeepTheirDecimalsAndWhatIsNotANumberIsNA) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        QJsonValue value;
        const char* threeDecimals;  // as the report page writes an RMS
        const char* twoDecimals;    // as the fleet page writes its drift limits
    } cases[] = {
        {0.1234567, "0.123", "0.12"},
        {2.5, "2.500", "2.50"},
        {-1, "-1.000", "-1.00"},
        {1e6, "1000000.000", "1000000.00"},
        {inf, "n/a", "n/a"},
        {-inf, "n/a", "n/a"},
        {std::numeric_limits<double>::quiet_NaN(), "n/a", "n/a"},
        {QJsonValue(QJsonValue::Null), "n/a", "n/a"},
        {QStringLiteral("0.5"), "n/a", "n/a"},
    };
    for (const auto& c : cases) {
        QJsonObject report = reportNaming(QStringLiteral("front"));
        report[QStringLiteral("figures")] =
            QJsonObject{{QStringLiteral("reprojection_rms_camera1_px"), c.value}};
        EXPECT_TRUE(
            reportPageOf(report).contains(QStringLiteral("Reprojection RMS per camera: %1 px and")
                                              .arg(QString::fromUtf8(c.threeDecimals))))
            << c.threeDecimals;

        QJsonObject fleet = fleetFrom(QStringLiteral("the archive"));
        fleet[QStringLiteral("drift_limits")] =
            QJsonObject{{QStringLiteral("baseline_percent"), c.value}};
        EXPECT_TRUE(
            fleetPageOf(fleet).contains(QStringLiteral("Limits: baseline length %1 %, rotation")
                                            .arg(QString::fromUtf8(c.twoDecimals))))
            << c.twoDecimals;
    }
}

// Each chart is a PNG of the size its page lays it out at: the report's per-view chart first,
// the fleet page's sensor charts (change from set 1, then the verdict figures).
TEST(PageParts, ChartsAreEmbeddedAsPngsOfTheirPageSize) {
    const std::vector<QImage> report =
        imagesOf(reportPageOf(reportNaming(QStringLiteral("front"))));
    ASSERT_EQ(report.size(), 4u) << "per-view RMS, epipolar histogram, two coverage maps";
    EXPECT_EQ(report[0].size(), QSize(900, 360));
    EXPECT_EQ(report[1].size(), QSize(900, 360));
    for (const QImage& map : {report[2], report[3]})
        EXPECT_FALSE(map.isNull());

    const std::vector<QImage> fleet = imagesOf(fleetPageOf(fleetFrom(QStringLiteral("archive"))));
    ASSERT_EQ(fleet.size(), 2u);
    EXPECT_EQ(fleet[0].size(), QSize(470, 260));
    EXPECT_EQ(fleet[1].size(), QSize(660, 260));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
