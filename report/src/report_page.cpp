/*
 * Builds the calibration report as one HTML page, with its charts embedded as image URIs, and
 * writes it to disk. Both public functions first reduce the report to a ReportData, one from a
 * JSON object in memory and one from a file, and then share pageOf, which puts the page together
 * from top to bottom. The verdict is read from the report and not worked out again; the figure
 * table and the advice compare each figure with its limit only to explain it. The charts are Qt
 * graphics widgets, so a QApplication must exist before either function is called.
 */
#include "ocureport/report_page.h"

#include "report_metres.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ocuquality/figure_table.h"
#include "page_parts.h"
#include "report_data.h"
#include "safewrite/safewrite.h"

namespace ocureport {

namespace {

using detail::chartUri;
using detail::esc;
using detail::fixed;

// 64 << 20 is 67108864 bytes, that is 64 MiB.
constexpr qint64 kMaxReportBytes = 64 << 20;
constexpr QSize kChartSize(900, 360);
// Coverage maps keep the camera image's aspect: the plot is this wide, plus room for the axes.
constexpr int kCoveragePlotWidth = 340;
// Added to the plot's size for axis labels and title, so a coverage image is 340 + 100 = 440 px
// wide.
constexpr QSize kCoverageMargins(100, 110);

// Operator's words for each figure of report.json, in the report's order: the figure table's.
struct FigureWords {
    // One key serves the report's figures, thresholds and units alike.
    const char* key;
    // Filled from the figure table's words column, not from its column called name.
    const char* name;
    const char* failure;  // what a failure of it means on the line
};
// The macro is expanded once per row of the figure table and keeps three of its ten columns. A
// figure added there shows up in the page's table and advice without a change here, but a change
// to the table's columns has to be repeated in this parameter list.
constexpr FigureWords kWords[] = {
#define OCU_REPORT_WORDS(name, json, key, unit, limit, textId, lowest, highest, words, meaning) \
    {json, words, meaning},
    OCU_QUALITY_FIGURES(OCU_REPORT_WORDS)
#undef OCU_REPORT_WORDS
};

// The views solved from, by pose where the report names it, then those the robust solve removed,
// marked as such with the RMS they were removed for.
QString viewRmsChart(const std::vector<detail::ViewRms>& views, int64_t count,
                     const QJsonArray& removed, double limit) {
    // The three sets are read by position, so each category needs one value in every set. A view
    // that was kept puts 0 into "removed", and a removed view puts 0 into both cameras; leaving
    // out a 0 would shift all later bars against their labels.
    auto* camera1 = new QBarSet(QStringLiteral("camera 1"));
    auto* camera2 = new QBarSet(QStringLiteral("camera 2"));
    auto* gone = new QBarSet(QStringLiteral("removed"));
    gone->setColor(QColor(150, 150, 150));
    QStringList categories;
    // Starting from the limit keeps the dashed limit line inside the plot even when every bar is
    // far below it.
    double top = std::isfinite(limit) && limit > 0 ? limit : 0;
    // A run keeps 24 views; a report with more is not one of ours, and its chart stops at
    // kMaxViewsCharted.
    for (size_t i = 0; i < views.size(); ++i) {
        *camera1 << views[i].camera1;
        *camera2 << views[i].camera2;
        *gone << 0;
        for (const double rms : {views[i].camera1, views[i].camera2}) {
            // A value that is not finite must not set the axis range, which would leave the other
            // bars unreadable.
            if (std::isfinite(rms))
                top = std::max(top, rms);
        }
        // Views without a pose number are labelled by their position, counted from 1.
        categories << QString::number(views[i].pose > 0 ? views[i].pose : int(i) + 1);
    }
    // The removed views are few (a run keeps 24 poses); a longer list is not one of ours.
    for (qsizetype i = 0; i < std::min<qsizetype>(removed.size(), detail::kMaxViewsCharted); ++i) {
        const QJsonObject r = removed[i].toObject();
        const double rms = r[QStringLiteral("figure_px")].toDouble();
        *camera1 << 0;
        *camera2 << 0;
        *gone << rms;
        if (std::isfinite(rms))
            top = std::max(top, rms);
        categories << QStringLiteral("%1 removed").arg(r[QStringLiteral("pose")].toInt());
    }
    auto* chart = new QChart;
    auto* bars = new QBarSeries;
    bars->append(camera1);
    bars->append(camera2);
    // A series takes ownership of the sets appended to it. When no view was removed, the grey set
    // is left out, so that the legend does not name it, and has to be deleted here.
    if (!removed.isEmpty())
        bars->append(gone);
    else
        delete gone;
    chart->addSeries(bars);
    auto* x = new QBarCategoryAxis;
    x->append(categories);
    x->setTitleText(QStringLiteral("pose"));
    auto* y = new QValueAxis;
    // A tenth of headroom above the tallest bar or the limit: a top of 0.5 gives an axis to 0.55.
    // With nothing above 0 the axis runs to 1, since a range of no height cannot be drawn.
    y->setRange(0, std::isfinite(top) && top > 0 ? top * 1.1 : 1);
    y->setTitleText(QStringLiteral("RMS (px)"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    bars->attachAxis(x);
    bars->attachAxis(y);
    // The worst-view limit as a line across the bars.
    auto* line = new QLineSeries;
    line->setName(QStringLiteral("worst-view limit"));
    // The category axis has one slot per bar group, so the line gets a hidden axis of its own from
    // 0 to 1. It then spans the full width for any number of views, while sharing the RMS axis
    // with the bars so that its height is true.
    auto* lineX = new QValueAxis;
    lineX->setRange(0, 1);
    lineX->setVisible(false);
    chart->addAxis(lineX, Qt::AlignTop);
    *line << QPointF(0, limit) << QPointF(1, limit);
    chart->addSeries(line);
    line->attachAxis(lineX);
    line->attachAxis(y);
    line->setPen(QPen(QColor(200, 30, 30), 2, Qt::DashLine));
    // count is the number of views in the report and views holds at most kMaxViewsCharted, so 250
    // views give "the first 200 of 250 views".
    chart->setTitle(count > static_cast<int64_t>(views.size())
                        ? QStringLiteral("Reprojection error of the first %1 of %2 views")
                              .arg(views.size())
                              .arg(count)
                        : QStringLiteral("Reprojection error of each view"));
    return chartUri(chart, kChartSize);
}

// The bin of a corner's error: its size (the sign is which camera sees it higher), counted in
// the last bin when beyond the range; a value that is not a finite number is in none (-1).
int binOf(double error, double width, int bins) {
    const double size = std::fabs(error);
    if (!std::isfinite(size))
        return -1;
    // With a width of 0.02 and 30 bins, an error of -0.05 px has the size 0.05 and falls in bin 2;
    // an error of 5 px works out as 250 and goes to bin 29. The comparison is made on the double,
    // because casting a huge quotient to int first would be undefined.
    const double bin = std::floor(size / width);
    return bin >= bins - 1 ? bins - 1 : static_cast<int>(bin);
}

// Goes over the errors twice, since the bin width depends on the largest one and has to be known
// before any can be counted.
QString epipolarHistogram(const std::vector<float>& errors, double meanLimit, const QString& axis) {
    constexpr int kBins = 30;
    // The range reaches twice the mean's limit and the largest error, whatever the file holds:
    // a limit of 0 with every error 0, a negative or an enormous error all land in a bin.
    double top = std::isfinite(meanLimit) ? std::fabs(meanLimit) * 2 : 0;
    for (const float e : errors) {
        const double size = std::fabs(e);
        if (std::isfinite(size))
            top = std::max(top, size);
    }
    // A mean limit of 0.3 px gives a range of 0.6 and bins 0.02 wide. One error of 1.5 px widens
    // the range to 1.5 and the bins to 0.05; that error lies on the upper edge, and binOf puts it
    // in the last bin.
    double width = top / kBins;
    // A zero width would make binOf divide by zero, and an infinite one would spoil the labels.
    // The fallback is a range of 1 px.
    if (!(width > 0) || !std::isfinite(width))
        width = 1.0 / kBins;
    std::vector<int> counts(kBins, 0);
    for (const float e : errors) {
        const int bin = binOf(e, width, kBins);
        if (bin >= 0)
            ++counts[static_cast<size_t>(bin)];
    }
    auto* set = new QBarSet(QStringLiteral("corners"));
    QStringList categories;
    for (int i = 0; i < kBins; ++i) {
        *set << counts[i];
        // Each label is the middle of its bin: at a width of 0.02, bin 3 covers 0.06 to 0.08 and
        // is labelled 0.07.
        categories << QString::number((i + 0.5) * width, 'f', 2);
    }
    auto* chart = new QChart;
    auto* bars = new QBarSeries;
    bars->setBarWidth(1.0);
    bars->append(set);
    chart->addSeries(bars);
    auto* x = new QBarCategoryAxis;
    x->append(categories);
    x->setTitleText(QStringLiteral("|%1 difference| across the rectified lines (px)").arg(axis));
    x->setLabelsAngle(-90);
    auto* y = new QValueAxis;
    y->setTitleText(QStringLiteral("corners"));
    // counts always has 30 entries, so there is a largest one to read. The added 1 keeps the axis
    // from collapsing when there are no errors: a largest count of 0 gives 0 to 1, and 200 gives 0
    // to 221.
    y->setRange(0, *std::max_element(counts.begin(), counts.end()) * 1.1 + 1);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    bars->attachAxis(x);
    bars->attachAxis(y);
    chart->legend()->hide();
    chart->setTitle(QStringLiteral("Epipolar error of every corner"));
    return chartUri(chart, kChartSize);
}

// cols and rows are the image size in pixels and set both the axes and the shape of the plot, so
// the two cameras' maps come out at the same scale.
QString coverageMap(const detail::Coverage& coverage, const QString& title, int cols, int rows) {
    auto* chart = new QChart;
    auto* points = new QScatterSeries;
    // Square markers: the chart draws thousands of round ones several times slower.
    points->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    points->setMarkerSize(3);
    points->setBorderColor(Qt::transparent);
    points->setColor(QColor(20, 110, 200, 160));
    // One marker per cell of a grid over the image (detail::Coverage), not one per corner: the
    // map looks the same, markers being wider than a cell, and draws at most a cell's worth.
    for (const QPointF& p : coverage.points())
        points->append(p);
    chart->addSeries(points);
    auto* x = new QValueAxis;
    x->setRange(0, cols);
    x->setTitleText(QStringLiteral("x (px)"));
    auto* y = new QValueAxis;
    y->setRange(0, rows);
    y->setReverse(true);  // image rows grow downwards
    y->setTitleText(QStringLiteral("y (px)"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    points->attachAxis(x);
    points->attachAxis(y);
    chart->legend()->hide();
    chart->setTitle(title);
    // The height follows the image's aspect between 200 and 900 px: 1280 by 1024 gives 340 * 1024
    // / 1280 = 272. Working in double avoids integer overflow for large sizes, and an unknown
    // width of 0 takes 300 instead of dividing by zero.
    const int plotHeight =
        cols > 0 ? int(std::clamp(double(kCoveragePlotWidth) * rows / cols, 200.0, 900.0)) : 300;
    return chartUri(chart, QSize(kCoveragePlotWidth, plotHeight) + kCoverageMargins);
}

// Draws R with t as a fourth column. R is one flat array, row after row, so row 1, column 2 is
// element 5. Both arrays are const, and reading past the end of a const QJsonArray gives an
// undefined value, so a report without the pose still gets a table of full shape.
QString matrixTable(const QJsonObject& pose) {
    const QJsonArray r = pose[QStringLiteral("R")].toArray();
    const QJsonArray t = pose[QStringLiteral("t_cm")].toArray();
    QString html = QStringLiteral("<table class=m>");
    for (int row = 0; row < 3; ++row) {
        html += QStringLiteral("<tr>");
        for (int col = 0; col < 3; ++col)
            html += QStringLiteral("<td>%1</td>").arg(fixed(r[row * 3 + col], 6));
        html += QStringLiteral("<td class=t>%1</td></tr>").arg(fixed(t[row], 4));
    }
    return html + QStringLiteral("</table><p>baseline %1 mm</p>")
                      .arg(fixed(pose[QStringLiteral("baseline_mm")], 2));
}

// The settings' lines that were not taken, right under the verdict: the limits it was judged
// against are then not all the operator's.
QString ignoredLimits(const QJsonArray& ignored, int64_t count) {
    constexpr int kShown = 50;
    if (ignored.isEmpty())
        return {};
    QString html = QStringLiteral(
        "<div class=ignored><h2>Limits not taken from the settings</h2><p>These lines of "
        "[QUALITY] were not used; the verdict above was reached without them.</p><ul>");
    for (int i = 0; i < std::min<int>(kShown, ignored.size()); ++i) {
        const QJsonObject o = ignored[i].toObject();
        html += QStringLiteral("<li><code>%1</code>: %2</li>")
                    .arg(esc(o[QStringLiteral("entry")].toString()),
                         esc(o[QStringLiteral("reason")].toString()));
    }
    if (count > kShown)
        html += QStringLiteral("<li>and %1 more</li>").arg(count - kShown);
    return html + QStringLiteral("</ul></div>");
}

// The run table's row of how the corners were placed; empty for a report that does not say.
QString cornerRefinementRow(const QJsonObject& refinement) {
    // A missing or null member arrives as an empty object, whose method reads as an empty text.
    const QString method = refinement[QStringLiteral("method")].toString();
    if (method.isEmpty())
        return {};
    QString how;
    if (method == QLatin1String("edges"))
        how = QStringLiteral("fitted to the markers' edges");
    else if (method == QLatin1String("subpix"))
        how = QStringLiteral("refined in a window around each corner");
    else if (method == QLatin1String("none"))
        how = QStringLiteral("as the detector found them");
    else
        how = QStringLiteral("by a method this page does not know");
    QString counts;
    // With "none" nothing was refined, so there are no counts to give. The cut-off markers are
    // added below for "edges" alone.
    if (method != QLatin1String("none"))
        counts = QStringLiteral(": %1 refined, %2 kept as detected")
                     .arg(fixed(refinement[QStringLiteral("corners_refined")], 0),
                          fixed(refinement[QStringLiteral("corners_unrefined")], 0));
    if (method == QLatin1String("edges"))
        counts += QStringLiteral(", %1 markers cut off by the picture's border left out")
                      .arg(fixed(refinement[QStringLiteral("markers_cut_off")], 0));
    // An unknown method still appears under its own name in the brackets. As that name comes from
    // the report it is escaped, and one arg call for all three texts keeps a percent sign in it
    // from being read as a place marker.
    return QStringLiteral("<tr><td>Corners</td><td>%1 (%2)%3</td></tr>")
        .arg(how, esc(method), counts);
}

// What the checks of each view and the robust solve left out, in the operator's words.
QString removalList(const QJsonObject& removed) {
    // The lines are already worded in the report; here they are only escaped and listed. The same
    // "removed" object also holds the views that viewRmsChart draws in grey.
    const QJsonArray words = removed[QStringLiteral("words")].toArray();
    if (words.isEmpty())
        return {};
    QString items;
    for (const QJsonValue& w : words)
        items += QStringLiteral("<li>%1</li>").arg(esc(w.toString()));
    return QStringLiteral("<div class=removed><p>Left out of the run:</p><ul>%1</ul></div>")
        .arg(items);
}

}  // namespace

// Both public functions end here, so a report gives the same page from memory as from a file. The
// member arrays that can grow come from data's own fields, already cut or reduced; the rest is
// read from data.report.
static QByteArray pageOf(const detail::ReportData& data) {
    const QJsonObject& report = data.report;
    // Only the exact text "pass" counts as passed. A missing or unknown verdict gives the failed
    // page.
    const bool passed = report[QStringLiteral("verdict")].toString() == QLatin1String("pass");
    const QJsonObject figures = report[QStringLiteral("figures")].toObject();
    const QJsonObject limits = report[QStringLiteral("thresholds")].toObject();
    const QJsonObject units = report[QStringLiteral("units")].toObject();
    const QJsonArray size = report[QStringLiteral("image_size")].toArray();
    const QString sensor = report[QStringLiteral("sensor")].toString();

    QString headline, advice;
    if (passed) {
        headline = QStringLiteral("PASSED: the %1 sensor's calibration is good").arg(esc(sensor));
        advice = QStringLiteral(
            "Every figure is within its limit. The calibration may be "
            "written to the aircraft.");
    } else {
        headline =
            QStringLiteral("FAILED: the %1 sensor's calibration was not uploaded").arg(esc(sensor));
        advice = QStringLiteral("The aircraft keeps the calibration it had. ");
        // The sentence naming the camera comes before the general list of figures; it is empty
        // when the verdict has no such reason.
        advice += movedLensAdvice(report);
        for (const FigureWords& w : kWords) {
            const QJsonValue v = figures[QLatin1String(w.key)];
            // A figure that is missing or null counts as over its limit, while one equal to its
            // limit is within it. The table's test below is the exact opposite of this one, and
            // the two have to change together, or a row marked FAIL would have no sentence in the
            // advice.
            if (!v.isDouble() || v.toDouble() > limits[QLatin1String(w.key)].toDouble()) {
                // The name and the failure text come from the built-in figure table and go in as
                // they are; the unit comes from the report and is escaped.
                advice +=
                    QStringLiteral("%1 is %2 %3, over its limit of %4: %5. ")
                        .arg(QString::fromUtf8(w.name), fixed(v, 3),
                             esc(units[QLatin1String(w.key)].toString()),
                             fixed(limits[QLatin1String(w.key)], 3), QString::fromUtf8(w.failure));
            }
        }
    }

    QString rows;
    for (const FigureWords& w : kWords) {
        const QJsonValue v = figures[QLatin1String(w.key)];
        // This decides the row's colour and its pass or FAIL only. The headline follows the
        // report's verdict.
        const bool ok = v.isDouble() && v.toDouble() <= limits[QLatin1String(w.key)].toDouble();
        rows +=
            QStringLiteral(
                "<tr class=%1><td>%2</td><td>%3</td><td>&le; %4</td><td>%5</td>"
                "<td>%6</td></tr>")
                .arg(ok ? QStringLiteral("ok") : QStringLiteral("bad"), QString::fromUtf8(w.name),
                     fixed(v, 3), fixed(limits[QLatin1String(w.key)], 3),
                     esc(units[QLatin1String(w.key)].toString()),
                     ok ? QStringLiteral("pass") : QStringLiteral("FAIL"));
    }
    // Also drawn into a chart's title, which takes rich text: only the two axes there are.
    const QString axis = figures[QStringLiteral("epipolar_axis")].toString() == QLatin1String("x")
                             ? QStringLiteral("x")
                             : QStringLiteral("y");
    // A missing image_size reads as 0 by 0, for which coverageMap has its fallback height.
    const int cols = size[0].toInt(), rowsPx = size[1].toInt();

    QString images;
    for (const QJsonValue& image : data.images) {
        const QJsonObject o = image.toObject();
        images += QStringLiteral("<tr><td>%1</td><td class=h>%2</td></tr>")
                      .arg(esc(o[QStringLiteral("file")].toString()),
                           esc(o[QStringLiteral("sha256")].toString()));
    }
    const QJsonObject software = report[QStringLiteral("software")].toObject();
    // Kept as a value and not turned into text at once, so that a run without an aircraft can be
    // told from a string further down.
    const QJsonValue aircraft = report[QStringLiteral("aircraft")];

    // The style sheet goes through arg together with the title. Its percent signs are followed by
    // a semicolon or a brace and so stay as they are; one followed by a digit would be taken as a
    // place marker.
    QString page =
        QStringLiteral(
            "<!DOCTYPE html><html lang=en><head><meta charset=utf-8>"
            "<title>Calibration report: %1</title><style>"
            "body{font-family:sans-serif;margin:24px;color:#222;max-width:1000px}"
            ".verdict{padding:16px "
            "20px;border-radius:6px;color:#fff;font-size:26px;font-weight:bold}"
            ".pass{background:#2e7d32}.fail{background:#c62828}"
            ".advice{font-size:17px;margin:10px 0 20px}"
            "table{border-collapse:collapse;margin:8px 0}td,th{border:1px solid #ccc;padding:4px "
            "8px}"
            "th{background:#eee;text-align:left}tr.bad td{background:#fde0e0;font-weight:bold}"
            "tr.ok td:last-child{color:#2e7d32}table.m td{font-family:monospace;text-align:right}"
            "td.t{border-left:3px solid #888}td.h{font-family:monospace;font-size:12px}"
            "img{max-width:100%;display:block;margin:8px 0}.maps{display:flex;gap:8px}"
            ".maps>img{width:49%}.meta td{border:none;padding:2px 8px}"
            ".ignored{border:2px solid #e65100;border-radius:6px;padding:4px 16px;margin:0 0 16px}"
            "</style></head><body>")
            .arg(esc(sensor));
    // headline and advice are finished HTML whose report texts were escaped when they were built;
    // escaping them again would show the entities to the reader.
    page += QStringLiteral("<div class='verdict %1'>%2</div><p class=advice>%3</p>")
                .arg(passed ? QStringLiteral("pass") : QStringLiteral("fail"), headline, advice);
    page += ignoredLimits(data.limitsIgnored, data.limitsIgnoredCount);
    page += QStringLiteral(
                "<h2>Figures against their limits</h2><table><tr><th>Figure</th>"
                "<th>Value</th><th>Limit</th><th>Unit</th><th>Result</th></tr>%1"
                "</table><p>Reprojection RMS per camera: %2 px and %3 px. Epipolar "
                "error measured as the %4 difference across the rectified lines. "
                "Uncertainty from the solve's covariance, checked by %5 leave-one-out "
                "re-solves.</p>")
                .arg(rows, fixed(figures[QStringLiteral("reprojection_rms_camera1_px")], 3),
                     fixed(figures[QStringLiteral("reprojection_rms_camera2_px")], 3), esc(axis),
                     fixed(figures[QStringLiteral("leave_one_out_solves")], 0));
    const QJsonObject removed = report[QStringLiteral("removed")].toObject();
    page += QStringLiteral("<h2>Each view</h2><img alt='per-view RMS' src='%1'>")
                .arg(viewRmsChart(data.views, data.viewCount,
                                  removed[QStringLiteral("views")].toArray(),
                                  limits[QStringLiteral("worst_view_rms_px")].toDouble()));
    page += removalList(removed);
    // The limit of the mean sets the least range of the histogram, twice its size, so small errors
    // are seen against it and do not fill the whole width.
    page +=
        QStringLiteral("<h2>Epipolar error</h2><img alt='epipolar histogram' src='%1'>")
            .arg(epipolarHistogram(data.epipolarErrors,
                                   limits[QStringLiteral("epipolar_mean_px")].toDouble(), axis));
    page += QStringLiteral(
                "<h2>Coverage of the detected corners</h2><div class=maps>"
                "<img alt='camera 1 coverage' src='%1'><img alt='camera 2 coverage' "
                "src='%2'></div>")
                .arg(coverageMap(data.coverage1, QStringLiteral("Camera 1"), cols, rowsPx),
                     coverageMap(data.coverage2, QStringLiteral("Camera 2"), cols, rowsPx));
    page += metresSections(report);
    page += QStringLiteral(
                "<h2>Extrinsics (camera 1 to camera 2: R | t in cm)</h2><div "
                "class=maps><div><h3>Before (set 1)</h3>%1</div><div><h3>After "
                "(this calibration)</h3>%2</div></div>")
                .arg(matrixTable(report[QStringLiteral("before")].toObject()),
                     matrixTable(report[QStringLiteral("after")].toObject()));
    // The markers are filled by number and not by place: %7, the row on corner refinement, stands
    // before %6, the image rows. The argument order therefore differs from the order on the page.
    page += QStringLiteral(
                "<h2>Run</h2><table class=meta><tr><td>Sensor</td><td>%1</td></tr>"
                "<tr><td>Aircraft</td><td class=h>%2</td></tr><tr><td>Software</td>"
                "<td>Ocutool %3, OpenCV %4</td></tr><tr><td>Time (UTC)</td><td>%5"
                "</td></tr>%7</table><h3>Captured images (SHA-256)</h3><table>%6</table>"
                "</body></html>\n")
                .arg(esc(sensor),
                     aircraft.isString() ? esc(aircraft.toString())
                                         : QStringLiteral("offline (no aircraft)"),
                     esc(software[QStringLiteral("version")].toString()),
                     esc(software[QStringLiteral("opencv")].toString()),
                     esc(report[QStringLiteral("utc_time")].toString()), images,
                     cornerRefinementRow(report[QStringLiteral("corner_refinement")].toObject()));
    // The encoding has to match the charset named in the page's head.
    return page.toUtf8();
}

QByteArray reportPage(const QJsonObject& report) {
    return pageOf(detail::dataOf(report));
}

// On failure why holds the reason, from readReport or from the write below. When the report cannot
// be read, the file at htmlPath is not touched.
bool writeReportPage(const QString& jsonPath, const QString& htmlPath, QString& why) {
    // Read through a small buffer, at most the cap whatever size the file says (a device or a
    // pipe says 0 and may never end); the arrays that grow with the corners are reduced as
    // they come, so the page of a report at the cap takes little more than a normal one's.
    detail::ReportData data;
    if (!detail::readReport(jsonPath, kMaxReportBytes, data, why))
        return false;
    // The page is complete in memory before the write starts, so nothing that happens while it is
    // built affects the file on disk.
    const QByteArray page = pageOf(data);
    std::string failure;
    // encodeName turns the path into the bytes the file system uses, so names outside ASCII work.
    // The page goes over as a pointer with its length, and page has to live until the call
    // returns.
    if (!safewrite::replaceFile(QFile::encodeName(htmlPath).toStdString(), page.constData(),
                                static_cast<size_t>(page.size()), &failure)) {
        why = QStringLiteral("cannot write %1: %2").arg(htmlPath, QString::fromStdString(failure));
        return false;
    }
    return true;
}

}  // namespace ocureport
