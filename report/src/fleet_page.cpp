/*
 * Turns the parsed fleet data into one HTML string and writes it to disk. writeFleetPage reads the
 * JSON with a size cap, checks its shape, has fleetPage build the page and hands the bytes to
 * safewrite. fleetPage works from top to bottom: drifted sensors, stations, then each sensor under
 * its aircraft, with the chart helpers returning image tags that are placed straight into the
 * markup. The same baseline and rotation limits scale the charts of every sensor and station, so
 * the pictures can be compared. Members missing from the JSON fall back to defaults instead of
 * stopping the page.
 */
#include "ocureport/fleet_page.h"

#include <QChart>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <map>

#include "page_parts.h"
#include "safewrite/safewrite.h"

namespace ocureport {

namespace {

using detail::chartUri;
using detail::esc;
using detail::fixed;

// 64 * 2^20 = 67,108,864 bytes. The reader asks for one byte more than this to notice a larger
// input.
constexpr qint64 kMaxFleetBytes = 64 << 20;
constexpr QSize kSensorChartSize(470, 260);
constexpr QSize kVerdictChartSize(660, 260);
constexpr QSize kStationChartSize(420, 230);
// An even number puts zero on the border of two bins. With a limit of 5 % each bin is 10 / 24,
// about 0.417 %, wide.
constexpr int kHistogramBins = 24;

// A chart as the page embeds it.
QString png(QChart* chart, QSize size) {
    return QStringLiteral("<img alt=\"chart\" src=\"") + chartUri(chart, size) +
           QStringLiteral("\">");
}

// Draws a horizontal dashed line from 0 to xMax at `value`. Both axes must already belong to the
// chart, because a series can only be attached to axes of its own chart. The chart owns the line,
// so the returned pointer is for adjusting it and must not be deleted.
QLineSeries* limitLine(QChart* chart, QValueAxis* x, QValueAxis* y, double value, double xMax,
                       const QColor& colour, const QString& name) {
    auto* line = new QLineSeries;
    line->setName(name);
    *line << QPointF(0, value) << QPointF(xMax, value);
    line->setPen(QPen(colour, 1.5, Qt::DashLine));
    // The series has to be in the chart before its axes are attached.
    chart->addSeries(line);
    line->attachAxis(x);
    line->attachAxis(y);
    return line;
}

// The shared look of the charts. The caller still adds series and axes, and may override the
// legend's place, as verdictChart does.
QChart* plainChart(const QString& title) {
    auto* chart = new QChart;
    chart->setTitle(title);
    // The page embeds a still picture, so an animated series could be caught partway through its
    // drawing.
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));
    return chart;
}

// Baseline change (%, signed, left axis) and rotation change (deg, right axis) from set 1 over
// the sensor's runs in time order, each with its limit.
QString changeChart(const QJsonArray& runs, double baselineLimit, double rotationLimit) {
    auto* chart = plainChart(QStringLiteral("Change from set 1"));
    auto* baseline = new QLineSeries;
    baseline->setName(QStringLiteral("baseline length (%)"));
    auto* rotation = new QLineSeries;
    rotation->setName(QStringLiteral("rotation (deg)"));
    // Starting at the limits keeps the limit lines in view even when every change is small or
    // there are no runs.
    double top = baselineLimit, rotTop = rotationLimit;
    for (int i = 0; i < runs.size(); ++i) {
        const QJsonObject r = runs[i].toObject();
        const QJsonValue b = r.value("baseline_change_percent");
        // A run without a number adds no point but keeps its place: if run 2 of 3 has none, the
        // points stand at x = 1 and 3 and the line joins them directly.
        if (b.isDouble()) {
            baseline->append(i + 1, b.toDouble());
            // The baseline change is signed, so its magnitude sets the symmetric axis. The
            // rotation below is compared as it stands, on an axis that starts at 0.
            top = std::max(top, std::abs(b.toDouble()));
        }
        const QJsonValue rot = r.value("figures").toObject().value("rotation_change_deg");
        if (rot.isDouble()) {
            rotation->append(i + 1, rot.toDouble());
            rotTop = std::max(rotTop, rot.toDouble());
        }
    }
    // One unit of room after the last run: 5 runs give an axis from 0 to 6 with points at 1 to 5.
    // No runs give 0 to 2, so the axis never collapses.
    const double xMax = std::max<qsizetype>(runs.size(), 1) + 1;
    auto* x = new QValueAxis;
    x->setRange(0, xMax);
    x->setLabelFormat("%d");
    x->setTitleText(QStringLiteral("run (time order)"));
    auto* y = new QValueAxis;
    // 15 % of headroom: a limit of 5 and a largest change of 6 give -6.9 to 6.9, with zero in the
    // middle.
    y->setRange(-top * 1.15, top * 1.15);
    y->setTitleText(QStringLiteral("baseline (%)"));
    auto* y2 = new QValueAxis;
    y2->setRange(0, rotTop * 1.15);
    y2->setTitleText(QStringLiteral("rotation (deg)"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    chart->addAxis(y2, Qt::AlignRight);
    chart->addSeries(baseline);
    baseline->attachAxis(x);
    // Baseline and rotation share the run axis but not the value axis: their units differ, and a
    // swap would draw one against the other's limit.
    baseline->attachAxis(y);
    chart->addSeries(rotation);
    rotation->attachAxis(x);
    rotation->attachAxis(y2);
    baseline->setPointsVisible(true);
    rotation->setPointsVisible(true);
    // The order of the series matters from here on: baseline is 0, rotation 1, the upper baseline
    // limit 2, the lower one 3 and the rotation limit 4. The legend code below hides the marker of
    // series 3 by that index, so a series added earlier would shift it.
    limitLine(chart, x, y, baselineLimit, xMax, QColor(200, 30, 30), QStringLiteral("±limit"));
    limitLine(chart, x, y, -baselineLimit, xMax, QColor(200, 30, 30), QString())->setVisible(true);
    limitLine(chart, x, y2, rotationLimit, xMax, QColor(230, 130, 0),
              QStringLiteral("rotation limit"));
    // One legend entry for the pair of baseline limits.
    chart->legend()->markers(chart->series()[3]).front()->setVisible(false);
    return png(chart, kSensorChartSize);
}

// Every verdict figure of each run as a share of its limit (%): the limit is the 100 % line.
QString verdictChart(const QJsonArray& runs, const QJsonObject& limits) {
    auto* chart = plainChart(QStringLiteral("Verdict figures (% of their limit)"));
    const double xMax = std::max<qsizetype>(runs.size(), 1) + 1;
    auto* x = new QValueAxis;
    x->setRange(0, xMax);
    x->setLabelFormat("%d");
    auto* y = new QValueAxis;
    // Starting at 100 keeps the limit line visible when all figures are well below their limits.
    double top = 100;
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // One line for each member of `limits`, looked up under the same key in every run's figures. A
    // figure that has no limit is therefore not drawn.
    for (auto it = limits.begin(); it != limits.end(); ++it) {
        const double limit = it.value().toDouble();
        // Written as a negation so that NaN is skipped as well. A limit that is not a number reads
        // as 0 and is skipped too, which keeps the division below defined.
        if (!(limit > 0))
            continue;
        auto* series = new QLineSeries;
        series->setName(it.key());
        for (int i = 0; i < runs.size(); ++i) {
            const QJsonValue v = runs[i].toObject().value("figures").toObject().value(it.key());
            if (v.isDouble()) {
                // A figure of 0.6 against a limit of 0.5 gives 120 %, which also raises the axis
                // top to 132.
                const double share = v.toDouble() / limit * 100;
                series->append(i + 1, share);
                top = std::max(top, share);
            }
        }
        chart->addSeries(series);
        series->attachAxis(x);
        series->attachAxis(y);
    }
    y->setRange(0, top * 1.1);
    y->setTitleText(QStringLiteral("% of limit"));
    limitLine(chart, x, y, 100, xMax, QColor(200, 30, 30), QStringLiteral("limit"));
    // The legend has an entry for each limited figure, so it gets smaller type and a place beside
    // the plot instead of below it.
    QFont small = chart->legend()->font();
    small.setPointSizeF(small.pointSizeF() * 0.75);
    chart->legend()->setFont(small);
    chart->legend()->setAlignment(Qt::AlignRight);
    return png(chart, kVerdictChartSize);
}

// The distribution of a station's signed baseline changes, as steps over the limit's range.
QString histogramChart(const QString& station, const QJsonArray& changes, double limit) {
    std::vector<int> bins(kHistogramBins, 0);
    const double width = 2 * limit / kHistogramBins;
    // At least 1, so that a station without changes still gets an axis of some height.
    int top = 1;
    for (const QJsonValue& v : changes) {
        // Changes beyond the limit are counted in the outermost bins instead of being dropped.
        const double c = std::clamp(v.toDouble(), -limit, limit);
        // With a limit of 5, a change of 1 gives (1 + 5) / 0.4167 = 14.4, so bin 14. A change of
        // exactly 5 gives 24, one past the end, and the outer clamp puts it in bin 23.
        const int bin = std::clamp(static_cast<int>((c + limit) / width), 0, kHistogramBins - 1);
        top = std::max(top, ++bins[static_cast<size_t>(bin)]);
    }
    auto* steps = new QLineSeries;
    steps->setName(QStringLiteral("runs"));
    // Each bin adds its left and right edge at the same height. The next bin starts at the same x,
    // so the line rises or falls vertically there and forms the steps.
    for (int i = 0; i < kHistogramBins; ++i) {
        const double left = -limit + i * width;
        *steps << QPointF(left, bins[static_cast<size_t>(i)])
               << QPointF(left + width, bins[static_cast<size_t>(i)]);
    }
    auto* chart = plainChart(station + QStringLiteral(": baseline change from set 1"));
    chart->addSeries(steps);
    steps->setPen(QPen(QColor(30, 110, 180), 2));
    auto* x = new QValueAxis;
    x->setRange(-limit, limit);
    // Eleven ticks make ten intervals: with a limit of 5 they fall on whole percents, which suits
    // labels without decimals. Other limits get rounded labels.
    x->setTickCount(11);
    x->setLabelFormat("%.0f");
    x->setTitleText(QStringLiteral("baseline change (%), limits at the ends"));
    auto* y = new QValueAxis;
    y->setRange(0, top * 1.1);
    y->setLabelFormat("%d");
    y->setTitleText(QStringLiteral("runs"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    steps->attachAxis(x);
    steps->attachAxis(y);
    chart->legend()->setVisible(false);
    return png(chart, kStationChartSize);
}

}  // namespace

QByteArray fleetPage(const QJsonObject& fleet) {
    const QJsonObject limits = fleet.value("limits").toObject();
    const QJsonObject units = fleet.value("units").toObject();
    // The fallbacks of 5 % and 3 degrees apply when a limit is absent or not a number. They shape
    // the change charts and histograms only: the printed list of limits and the verdict charts use
    // `limits` itself.
    const double baselineLimit = limits.value("baseline_change_percent").toDouble(5);
    const double rotationLimit = limits.value("rotation_change_deg").toDouble(3);
    const QJsonObject driftLimits = fleet.value("drift_limits").toObject();
    QString html;
    html += QStringLiteral(
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Fleet</title><style>"
        "body{font-family:sans-serif;margin:1.5em;color:#222}table{border-collapse:collapse;"
        "margin:.5em 0}td,th{border:1px solid #ccc;padding:.2em .6em;text-align:left}"
        ".bad{background:#fde2e2}.named{background:#fde2e2;font-weight:bold}.ok{color:#176117}"
        ".charts img{margin:.2em}h3{margin-bottom:.2em}.note{color:#555;max-width:70em}"
        "</style></head><body>\n");
    html +=
        QStringLiteral("<h1>Fleet</h1>\n<p>%1 runs from %2, page made %3.</p>\n")
            .arg(fleet.value("runs").toInt())
            .arg(esc(fleet.value("source").toString()), esc(fleet.value("generated").toString()));

    // What needs a look first: drift beyond the limits, then named stations.
    const QJsonArray drift = fleet.value("drift").toArray();
    // Counts only the entries flagged as beyond, and decides between the table and the all-clear
    // sentence. The flag comes from the data: the limits are not applied again here.
    int beyond = 0;
    QString driftRows;
    for (const QJsonValue& v : drift) {
        const QJsonObject d = v.toObject();
        if (!d.value("beyond").toBool())
            continue;
        ++beyond;
        // All eight texts go into one arg call, which substitutes in a single pass, so a percent
        // sign followed by a digit inside a name is not taken for a placeholder.
        driftRows += QStringLiteral(
                         "<tr class=\"bad\"><td>%1</td><td>%2</td><td>%3 (%4)</td><td>%5 (%6)"
                         "</td><td>%7 %</td><td>%8°</td></tr>\n")
                         .arg(esc(d["aircraft"].toString()), esc(d["sensor"].toString()),
                              esc(d["from_time"].toString()), esc(d["from_station"].toString()),
                              esc(d["to_time"].toString()), esc(d["to_station"].toString()),
                              fixed(d["baseline_percent"], 3), fixed(d["rotation_deg"], 3));
    }
    html +=
        QStringLiteral(
            "<h2>Drifted since the previous calibration</h2>\n<p>Limits: baseline length "
            "%1 %, rotation %2° between a sensor's last two verified calibrations.</p>\n")
            .arg(fixed(driftLimits["baseline_percent"], 2), fixed(driftLimits["rotation_deg"], 2));
    if (beyond == 0)
        html += QStringLiteral("<p class=\"ok\">No sensor drifted beyond the limits.</p>\n");
    else
        html += QStringLiteral(
                    "<table><tr><th>Aircraft</th><th>Sensor</th><th>Previous (station)</th>"
                    "<th>Latest (station)</th><th>Baseline</th><th>Rotation</th></tr>\n%1"
                    "</table>\n")
                    .arg(driftRows);

    const QJsonArray stations = fleet.value("stations").toArray();
    // Three texts gathered in one pass over the stations and placed apart afterwards: the warnings
    // above the table, the rows inside it and the charts below it.
    QString named, stationRows, histograms;
    for (const QJsonValue& v : stations) {
        const QJsonObject s = v.toObject();
        // A named station gets a warning paragraph as well as its marked row. There the sign
        // becomes a word and the number its magnitude: a bias of -0.8 reads as 0.8 % shorter.
        const bool isNamed = s.value("named").toBool();
        if (isNamed)
            named += QStringLiteral(
                         "<p class=\"named\">Station %1: its baselines run %2 % %3 than the "
                         "fleet's (p = %4 over %5 shared sensors): its screen shows the board "
                         "about %6 % %7 than the tool believes. Check the screen's size and "
                         "scaling.</p>\n")
                         .arg(esc(s["name"].toString()),
                              fixed(QJsonValue(std::abs(s["bias_percent"].toDouble())), 2),
                              s["bias_percent"].toDouble() < 0 ? "shorter" : "longer",
                              QString::number(s["p_value"].toDouble(), 'g', 2),
                              QString::number(s["blocks"].toInt()),
                              fixed(QJsonValue(std::abs(s["screen_scale_percent"].toDouble())), 2),
                              s["screen_scale_percent"].toDouble() > 0 ? "larger" : "smaller");
        // Each arg call fills the lowest placeholders still open, so the calls must follow the
        // numbering: class and name, then the three counts, then bias, p and the last cell. A
        // missing p-value shows as 1, meaning no evidence of a bias.
        stationRows +=
            QStringLiteral(
                "<tr%1><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6 %</td>"
                "<td>%7</td><td>%8</td></tr>\n")
                .arg(isNamed ? " class=\"named\"" : "", esc(s["name"].toString()))
                .arg(s["runs"].toInt())
                .arg(s["refusals"].toInt())
                .arg(s["blocks"].toInt())
                .arg(fixed(s["bias_percent"], 3), QString::number(s["p_value"].toDouble(1), 'g', 2),
                     isNamed ? "biased" : "no");
        // Every station is drawn over the same limit, so the histograms share one horizontal
        // scale.
        histograms += histogramChart(s["name"].toString(), s["baseline_changes_percent"].toArray(),
                                     baselineLimit);
    }
    html += QStringLiteral("<h2>Stations</h2>\n") + named;
    html += QStringLiteral(
                "<table><tr><th>Station</th><th>Runs</th><th>Refusals</th><th>Sensors shared"
                "</th><th>Baseline bias</th><th>p</th><th>Named</th></tr>\n%1</table>\n"
                "<p class=\"note\">%2</p>\n<div class=\"charts\">%3</div>\n")
                .arg(stationRows, esc(fleet.value("station_test").toString()), histograms);

    // Each aircraft, each sensor: its runs in time order against the limits.
    html += QStringLiteral("<h2>Aircraft</h2>\n<p class=\"note\">Limits: ");
    QStringList limitWords;
    // Units are stored under the same keys as the limits, so a limit without one is printed with
    // its number alone.
    for (auto it = limits.begin(); it != limits.end(); ++it)
        limitWords << esc(it.key()) + " " + fixed(it.value(), 3) + " " +
                          esc(units[it.key()].toString());
    html += limitWords.join(", ") + QStringLiteral(".</p>\n");
    QString lastAircraft;
    for (const QJsonValue& v : fleet.value("sensors").toArray()) {
        const QJsonObject s = v.toObject();
        const QString aircraft = s["aircraft"].toString();
        // A heading is written whenever the aircraft differs from the previous entry's, so the
        // sensors of one aircraft must be adjacent in the data to stand under a single heading.
        if (aircraft != lastAircraft) {
            html += QStringLiteral("<h3>Aircraft %1</h3>\n").arg(esc(aircraft));
            lastAircraft = aircraft;
        }
        const QJsonArray runs = s["runs"].toArray();
        // A sensor without runs leaves time, station and verdict blank, and its two charts are
        // still drawn, with axes and limits but no points.
        const QJsonObject last = runs.isEmpty() ? QJsonObject() : runs.last().toObject();
        html +=
            QStringLiteral(
                "<div class=\"charts\"><b>%1</b>: %2 runs, latest %3 at %4 (%5)<br>%6%7"
                "</div>\n")
                .arg(esc(s["sensor"].toString()))
                .arg(runs.size())
                .arg(esc(last["time"].toString()), esc(last["station"].toString()),
                     esc(last["verdict"].toString()),
                     changeChart(runs, baselineLimit, rotationLimit), verdictChart(runs, limits));
    }
    html += QStringLiteral("</body></html>\n");
    // The encoding must match the charset declared in the page's head.
    return html.toUtf8();
}

bool writeFleetPage(const QString& jsonPath, const QString& htmlPath, QString& why) {
    QFile in(jsonPath);
    if (!in.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("cannot read %1").arg(jsonPath);
        return false;
    }
    // Read up to the cap, whatever the file's size says (a pipe or a device has none).
    const QByteArray bytes = in.read(kMaxFleetBytes + 1);
    // Getting the extra byte proves that the input goes past the cap. Exactly 64 MiB is still
    // accepted.
    if (bytes.size() > kMaxFleetBytes) {
        why = QStringLiteral("%1 is larger than a fleet page's data can be").arg(jsonPath);
        return false;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // A failed parse gives a null document, which is not an object, so this one test covers broken
    // JSON as well as JSON of another shape. Only the `sensors` array is required.
    if (!doc.isObject() || !doc.object().value("sensors").isArray()) {
        why = QStringLiteral("%1 is not a fleet's data: %2").arg(jsonPath, error.errorString());
        return false;
    }
    // The page is complete in memory before the target is touched, so a rejected input leaves an
    // existing page as it was.
    const QByteArray page = fleetPage(doc.object());
    std::string problem;
    if (!safewrite::replaceFile(htmlPath.toStdString(), page.constData(),
                                static_cast<size_t>(page.size()), &problem)) {
        why = QString::fromStdString(problem);
        return false;
    }
    return true;
}

}  // namespace ocureport
