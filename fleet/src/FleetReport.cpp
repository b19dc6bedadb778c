/*
 * Picks out, per aircraft and sensor, the last two calibrations in effect and measures how far the
 * sensor moved between them, then packs runs, station biases and drift into one JSON document.
 * LatestDrift groups the runs and compares the tail of each group, so it depends on receiving them
 * in time order. FleetJson computes no bias or drift itself: it takes the results of
 * EstimateStationBias and LatestDrift and joins them with counts it gathers from the same runs.
 * Figures that are unknown leave as null, not as a marker number.
 */
#include "ocufleet/FleetReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <map>

#include "ocuquality/quality_figures.h"

namespace ocufleet {

namespace {

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

// JSON has no NaN or infinity, so a value that is not finite goes out as null.
QJsonValue finite(double v) {
    return std::isfinite(v) ? QJsonValue(v) : QJsonValue(QJsonValue::Null);
}

// The angle (deg) of the rotation between two row-major rotation matrices.
double angleBetween(const std::vector<double>& a, const std::vector<double>& b) {
    // trace(A^T B)
    double trace = 0;
    // The trace of A^T B equals the sum of the products of matching elements, so no matrix product
    // is needed. Both vectors must hold nine elements; LatestDrift checks that before calling.
    for (int i = 0; i < 9; ++i)
        trace += a[static_cast<size_t>(i)] * b[static_cast<size_t>(i)];
    // A rotation's trace is 1 + 2 cos(angle): equal matrices give 3, cosine 1 and 0 degrees.
    // Rounding can push the cosine slightly past 1, where acos would return NaN, hence the clamp.
    const double c = std::clamp((trace - 1) / 2, -1.0, 1.0);
    return std::acos(c) * 180 / M_PI;
}

// A refused or unverified run did not change what the aircraft uses, so it cannot be an end of a
// drift comparison. Requiring a positive baseline also keeps the division in LatestDrift away from
// zero.
bool inEffect(const FleetRun& r) {
    return r.kind == "calibration" && r.uploaded && r.verified && r.hasFigures &&
           r.figures.baselineAfterMm > 0;
}

}  // namespace

std::vector<SensorDrift> LatestDrift(const std::vector<FleetRun>& runs, const DriftLimits& limits) {
    std::map<std::string, std::vector<const FleetRun*>> byBlock;
    for (const FleetRun& r : runs) {
        // The lists hold pointers into the caller's vector, which stays unchanged while they are
        // used. Appending keeps the input order, so the last element is the newest run.
        if (inEffect(r))
            byBlock[r.aircraft + "/" + r.sensor].push_back(&r);
    }
    std::vector<SensorDrift> out;
    for (const auto& [key, list] : byBlock) {
        // A single calibration has nothing earlier to be compared with, so that sensor is left out
        // of the result altogether.
        if (list.size() < 2)
            continue;
        const FleetRun& a = *list[list.size() - 2];
        const FleetRun& b = *list.back();
        SensorDrift d;
        d.aircraft = b.aircraft;
        d.sensor = b.sensor;
        d.fromTime = a.timeIso;
        d.toTime = b.timeIso;
        d.fromStation = a.station;
        d.toStation = b.station;
        // The change is relative to the earlier run and keeps its sign: 80 mm followed by 81 mm
        // gives +1.25 %, which is beyond the default limit of 1 %.
        d.baselinePercent = (b.figures.baselineAfterMm - a.figures.baselineAfterMm) /
                            a.figures.baselineAfterMm * 100;
        // Without both matrices rotationDeg keeps its -1, which does not exceed a limit of zero or
        // more, so the baseline alone then decides.
        if (a.figures.afterR.size() == 9 && b.figures.afterR.size() == 9)
            d.rotationDeg = angleBetween(a.figures.afterR, b.figures.afterR);
        d.beyond = std::abs(d.baselinePercent) > limits.baselinePercent ||
                   d.rotationDeg > limits.rotationDeg;
        out.push_back(d);
    }
    // Sensors beyond the limits come first. The sort is stable, so inside both groups the map's
    // order by aircraft and sensor survives.
    std::stable_sort(out.begin(), out.end(), [](const SensorDrift& x, const SensorDrift& y) {
        return x.beyond != y.beyond ? x.beyond : false;
    });
    return out;
}

// The numbers in this text are written out by hand; they must be changed together with kMinBlocks,
// kAlpha and kMinBiasPercent.
const char* StationTestWords() {
    return "Each calibration's signed baseline change from set 1 is taken as the sensor's own "
           "offset plus its station's bias plus noise; both are fitted by median polish. Each "
           "station is then compared with the rest of the fleet on every aircraft sensor it "
           "shares with another station: the median of its own changes minus the median of the "
           "others' (corrected by their fitted biases). Its bias is the median of these "
           "differences; Wilcoxon's signed-rank test (two-sided) says whether they lean one way. "
           "A station is named when it shares at least 6 sensors, p is below 0.001 divided by "
           "the number of stations, and the bias is at least 0.1 %.";
}

QByteArray FleetJson(const std::vector<FleetRun>& runs, const std::vector<StationBias>& bias,
                     const std::vector<SensorDrift>& drift, const DriftLimits& limits,
                     const std::string& source, const std::string& generated) {
    QJsonObject limitsOut, units;
    // The defaults go in first, so a known figure has a limit and a unit even when no run recorded
    // one.
    for (const auto& info : ocuquality::kFigures) {
        limitsOut.insert(info.jsonName, info.defaultLimit);
        units.insert(info.jsonName, info.unit);
    }
    // The limits the runs were judged by, where they say so (the latest wins).
    for (const FleetRun& r : runs) {
        // Inserting under an existing name replaces its value, which is why the runs must arrive
        // in time order. A name outside kFigures gets a limit here but no unit.
        for (const auto& [name, limit] : r.figures.limits)
            limitsOut.insert(text(name), limit);
    }
    QJsonArray drifted;
    for (const SensorDrift& d : drift) {
        drifted.append(QJsonObject{
            {"aircraft", text(d.aircraft)},
            {"sensor", text(d.sensor)},
            {"from_time", text(d.fromTime)},
            {"to_time", text(d.toTime)},
            {"from_station", text(d.fromStation)},
            {"to_station", text(d.toStation)},
            {"baseline_percent", finite(d.baselinePercent)},
            {"rotation_deg", d.rotationDeg >= 0 ? QJsonValue(d.rotationDeg) : QJsonValue()},
            {"beyond", d.beyond}});
    }
    std::map<std::string, QJsonArray> changes;
    std::map<std::string, int> refusals, stationRuns;
    std::map<std::string, QJsonArray> sensors;  // "aircraft/sensor" -> runs
    for (const FleetRun& r : runs) {
        // Counted before the kind is looked at, so a station's total includes runs that are not
        // calibrations.
        ++stationRuns[r.station];
        // A refusal is a calibration that was not uploaded; the verdict's text plays no part.
        if (r.kind == "calibration" && !r.uploaded)
            ++refusals[r.station];
        if (std::isfinite(r.baselineChangePercent) && r.kind == "calibration")
            changes[r.station].append(r.baselineChangePercent);
        if (r.kind != "calibration")
            continue;
        QJsonObject figures;
        for (const auto& [name, value] : r.figures.figures)
            figures.insert(text(name), value);
        sensors[r.aircraft + "/" + r.sensor].append(
            QJsonObject{{"id", static_cast<qint64>(r.id)},
                        {"time", text(r.timeIso)},
                        {"station", text(r.station)},
                        {"verdict", text(r.verdict)},
                        {"uploaded", r.uploaded},
                        {"baseline_change_percent", finite(r.baselineChangePercent)},
                        {"figures", figures}});
    }
    QJsonArray stations;
    // This map has every station seen in the runs. For a station without refusals or baseline
    // changes, the lookups in the other two maps create a zero and an empty array.
    for (const auto& [name, count] : stationRuns) {
        QJsonObject s{{"name", text(name)},
                      {"runs", count},
                      {"refusals", refusals[name]},
                      {"baseline_changes_percent", changes[name]}};
        // A station with no usable baseline change has no entry in the bias list, and its object
        // then lacks these five keys.
        for (const StationBias& b : bias) {
            if (b.station != name)
                continue;
            s.insert("blocks", b.blocks);
            s.insert("bias_percent", b.biasPercent);
            // The sign turns over here: a bias of -0.5 % gives 1 / 0.995 - 1, a board shown about
            // 0.503 % too large.
            s.insert("screen_scale_percent", ScreenScalePercent(b.biasPercent));
            s.insert("p_value", b.pValue);
            s.insert("named", b.named);
        }
        stations.append(s);
    }
    QJsonArray sensorsOut;
    for (const auto& [key, list] : sensors) {
        // The first slash ends the aircraft's name; a further one would stay in the sensor's part.
        const size_t slash = key.find('/');
        sensorsOut.append(QJsonObject{{"aircraft", text(key.substr(0, slash))},
                                      {"sensor", text(key.substr(slash + 1))},
                                      {"runs", list}});
    }
    const QJsonObject out{
        {"source", text(source)},
        {"generated", text(generated)},
        {"runs", static_cast<qint64>(runs.size())},
        {"limits", limitsOut},
        {"units", units},
        {"drift_limits", QJsonObject{{"baseline_percent", limits.baselinePercent},
                                     {"rotation_deg", limits.rotationDeg}}},
        {"drift", drifted},
        {"stations", stations},
        {"station_test", StationTestWords()},
        {"sensors", sensorsOut},
    };
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

}  // namespace ocufleet
