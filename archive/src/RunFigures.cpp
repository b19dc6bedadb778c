/*
 * Condenses a run's JSON report into a short JSON text of its key numbers, and reads that text
 * back. FiguresOfReport picks the values out of the report into a RunFigures and hands it to
 * FiguresText, whose output ParseFigures takes apart again. Both directions use the same helpers,
 * so an unusable value is treated alike: a map entry is dropped, a baseline becomes -1 and a list
 * becomes empty.
 */
#include "ocuarchive/RunFigures.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace ocuarchive {

namespace {

constexpr size_t kMaxFiguresText = 8192;
constexpr int kMaxNames = 64;

// Entries that are not finite numbers are skipped and do not count towards the limit of kMaxNames;
// once that many are held, the rest are ignored.
std::map<std::string, double> numbersOf(const QJsonObject& object) {
    std::map<std::string, double> out;
    for (auto it = object.begin(); it != object.end() && out.size() < kMaxNames; ++it) {
        if (it.value().isDouble() && std::isfinite(it.value().toDouble()))
            out[it.key().toStdString()] = it.value().toDouble();
    }
    return out;
}

QJsonObject objectOf(const std::map<std::string, double>& numbers) {
    QJsonObject out;
    for (const auto& [name, value] : numbers)
        out.insert(QString::fromStdString(name), value);
    return out;
}

// All or nothing: one element that is no finite number, or a length other than `count`, gives an
// empty list. A value that is not an array reads as an empty one and ends the same way.
std::vector<double> numbers(const QJsonValue& value, int count) {
    const QJsonArray array = value.toArray();
    std::vector<double> out;
    for (const QJsonValue& v : array) {
        if (!v.isDouble() || !std::isfinite(v.toDouble()))
            return {};
        out.push_back(v.toDouble());
    }
    return static_cast<int>(out.size()) == count ? out : std::vector<double>{};
}

QJsonArray arrayOf(const std::vector<double>& values) {
    QJsonArray out;
    for (const double v : values)
        out.append(v);
    return out;
}

// -1 stands for unknown, which FiguresText then leaves out.
double positive(const QJsonValue& value) {
    return value.isDouble() && value.toDouble() > 0 ? value.toDouble() : -1;
}

}  // namespace

// Signed change relative to the earlier length: 50 mm before and 51 mm after give 2. Without both
// lengths the result is NaN, so callers must test for it before comparing.
double RunFigures::baselineLengthChangePercent() const {
    if (!(baselineBeforeMm > 0) || !(baselineAfterMm > 0))
        return std::numeric_limits<double>::quiet_NaN();
    return (baselineAfterMm - baselineBeforeMm) / baselineBeforeMm * 100;
}

// Returns an empty string when the bytes are not JSON or have no "figures" object. The report's
// "thresholds" are stored under the name "limits".
std::string FiguresOfReport(const std::vector<uint8_t>& reportJson) {
    const QJsonObject report =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(reportJson.data()),
                                           static_cast<qsizetype>(reportJson.size())))
            .object();
    if (!report.value("figures").isObject())
        return "";
    RunFigures f;
    f.figures = numbersOf(report.value("figures").toObject());
    f.limits = numbersOf(report.value("thresholds").toObject());
    f.baselineBeforeMm = positive(report.value("before").toObject().value("baseline_mm"));
    f.baselineAfterMm = positive(report.value("after").toObject().value("baseline_mm"));
    f.afterR = numbers(report.value("after").toObject().value("R"), 9);
    f.afterTCm = numbers(report.value("after").toObject().value("t_cm"), 3);
    return FiguresText(f);
}

std::string FiguresText(const RunFigures& f) {
    QJsonObject out{{"figures", objectOf(f.figures)}, {"limits", objectOf(f.limits)}};
    if (f.baselineBeforeMm > 0)
        out.insert("baseline_before_mm", f.baselineBeforeMm);
    if (f.baselineAfterMm > 0)
        out.insert("baseline_after_mm", f.baselineAfterMm);
    // Rotation and translation are written only as a pair, since ParseFigures discards one without
    // the other.
    if (f.afterR.size() == 9 && f.afterTCm.size() == 3) {
        out.insert("after_r", arrayOf(f.afterR));
        out.insert("after_t_cm", arrayOf(f.afterTCm));
    }
    return QJsonDocument(out).toJson(QJsonDocument::Compact).toStdString();
}

bool ParseFigures(const std::string& text, RunFigures& out) {
    // Reset first, so a failed parse leaves no values from an earlier use.
    out = RunFigures{};
    if (text.empty() || text.size() > kMaxFiguresText)
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    if (!doc.isObject() || !doc.object().value("figures").isObject())
        return false;
    const QJsonObject o = doc.object();
    out.figures = numbersOf(o.value("figures").toObject());
    out.limits = numbersOf(o.value("limits").toObject());
    out.baselineBeforeMm = positive(o.value("baseline_before_mm"));
    out.baselineAfterMm = positive(o.value("baseline_after_mm"));
    out.afterR = numbers(o.value("after_r"), 9);
    out.afterTCm = numbers(o.value("after_t_cm"), 3);
    if (out.afterR.empty() || out.afterTCm.empty())
        out.afterR.clear(), out.afterTCm.clear();
    return true;
}

}  // namespace ocuarchive
