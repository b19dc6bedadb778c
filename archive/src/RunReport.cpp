/*
 * Renders a run's report as JSON and as an HTML page, writes both into the run folder and reads
 * the JSON record back. json and html build the bytes from one RunReport, and the writing
 * functions differ in what they may overwrite: the record is replaced as the run proceeds, while
 * other files must be new. ReadRunRecord takes back only part of what json wrote.
 */
#include "ocuarchive/RunReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "safewrite/safewrite.h"

namespace ocuarchive {

namespace {

// A negative value means there is no figure and becomes null. NaN ends there too, because it fails
// the comparison, and JSON could not hold it.
QJsonValue figure(double value) {
    return value >= 0 ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

// Four decimals, so 0.25 reads "0.2500 px"; negative values and NaN read "unknown".
QString figureText(double value) {
    return value >= 0 ? QString::number(value, 'f', 4) + QStringLiteral(" px")
                      : QStringLiteral("unknown");
}

// Escapes <, >, & and double quotes, so that text from the report shows as text and cannot alter
// the page's markup.
QString cell(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped();
}

QByteArray json(const RunReport& report) {
    const HistoryRow& r = report.row;
    QJsonArray steps;
    for (const std::string& step : report.steps)
        steps.append(QString::fromStdString(step));
    QJsonArray files;
    for (const KeptFile& file : report.files)
        files.append(QJsonObject{{"name", QString::fromStdString(file.name)},
                                 {"bytes", static_cast<qint64>(file.bytes)},
                                 {"sha256", QString::fromStdString(file.sha256)}});
    // The keys are the file format: ReadRunRecord looks up several of them by the same spelling,
    // so a renamed key must be changed there as well. QJsonObject keeps its keys sorted, so the
    // order written here does not affect the output.
    const QJsonObject object{
        {"time", QString::fromStdString(r.timeIso)},
        {"runKey", QString::fromStdString(r.runKey)},
        {"station", QString::fromStdString(r.station)},
        {"aircraft", QString::fromStdString(r.aircraft)},
        {"sensor", QString::fromStdString(r.sensor)},
        {"kind", QString::fromStdString(r.kind)},
        {"verdict", r.verdict.empty() ? QJsonValue(QJsonValue::Null)
                                      : QJsonValue(QString::fromStdString(r.verdict))},
        {"rmsPx", figure(r.rmsPx)},
        {"epipolarMeanPx", figure(r.epipolarMeanPx)},
        {"uploaded", r.uploaded},
        {"verified", r.verified},
        {"note", QString::fromStdString(r.note)},
        {"steps", steps},
        {"files", files},
        {"set", report.calibSet},
        {"state", QString::fromStdString(r.state)},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QByteArray html(const RunReport& report) {
    const HistoryRow& r = report.row;
    QString rows;
    // Inserts `value` as markup without escaping it, so free text has to pass through cell first.
    const auto add = [&rows](const char* name, const QString& value) {
        rows += QStringLiteral("<tr><th>%1</th><td>%2</td></tr>\n").arg(name, value);
    };
    add("Time (UTC)", cell(r.timeIso));
    add("Station", cell(r.station));
    add("Aircraft", cell(r.aircraft));
    add("Sensor", cell(r.sensor));
    add("Run", cell(r.kind));
    add("Verdict", r.verdict.empty() ? QStringLiteral("none") : cell(r.verdict));
    add("Reprojection RMS", figureText(r.rmsPx));
    add("Epipolar mean", figureText(r.epipolarMeanPx));
    add("Uploaded", r.uploaded ? QStringLiteral("yes") : QStringLiteral("no"));
    add("Verified by read-back", r.verified ? QStringLiteral("yes") : QStringLiteral("no"));
    QString steps;
    for (const std::string& step : report.steps)
        steps += QStringLiteral("<li>%1</li>\n").arg(cell(step));
    // All five values go into a single arg call, which replaces the markers in one pass. With
    // chained calls, a "%1" inside a step's text would be taken for a marker.
    const QString page = QStringLiteral(
                             "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                             "<title>%1 %2 %3</title><style>body{font-family:sans-serif}"
                             "th{text-align:left;padding-right:1em}</style></head><body>\n"
                             "<h1>%2 sensor, %3</h1>\n<table>\n%4</table>\n<h2>Steps</h2>\n"
                             "<ol>\n%5</ol>\n</body></html>\n")
                             .arg(cell(r.aircraft), cell(r.sensor), cell(r.timeIso), rows, steps);
    return page.toUtf8();
}

// Gives an empty string if the key is absent or its value is not a string, so callers that need a
// value must test for emptiness.
QString text(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toString();
}

}  // namespace

// Goes through WriteNewFile, so a page can be written only once under a given name.
bool WriteRunPage(const RunFolder& run, const RunReport& report, const std::string& name,
                  std::string& error) {
    const QByteArray h = html(report);
    return WriteNewFile(run.path + "/" + name + ".html", h.constData(),
                        static_cast<size_t>(h.size()), error);
}

// Replaces the record that is there, so it may be called again whenever the run's state changes.
bool WriteRunRecord(const RunFolder& run, const RunReport& report, std::string& error) {
    const QByteArray j = json(report);
    return safewrite::replaceFile(run.path + "/" + kRecordFile, j.constData(),
                                  static_cast<size_t>(j.size()), &error);
}

// Restores the time, station, aircraft, sensor, kind, state, set and file list. The verdict,
// figures, run key, note, steps and the uploaded and verified flags keep the defaults of a new
// RunReport, so writing this result back would not reproduce the full record.
bool ReadRunRecord(const std::string& runFolder, RunReport& record, std::string& error) {
    // 1 MiB; ReadRunFile refuses a larger record before reading its contents.
    constexpr size_t kMaxRecord = 1u << 20;
    std::vector<uint8_t> bytes;
    if (!ReadRunFile(runFolder, kRecordFile, kMaxRecord, bytes, error)) {
        error = "the run's record cannot be read: " + error;
        return false;
    }
    QJsonParseError parse{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<qsizetype>(bytes.size())),
                                &parse);
    const std::string where = runFolder + "/" + kRecordFile;
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        error = where + " is not a run record (" + parse.errorString().toStdString() + ")";
        return false;
    }
    const QJsonObject object = document.object();
    // Up to this point a failure leaves `record` as it was; after it, a failure can leave it
    // partly filled.
    record = RunReport{};
    HistoryRow& row = record.row;
    row.timeIso = text(object, "time").toStdString();
    row.station = text(object, "station").toStdString();
    row.aircraft = text(object, "aircraft").toStdString();
    row.sensor = text(object, "sensor").toStdString();
    row.kind = text(object, "kind").toStdString();
    row.state = text(object, "state").toStdString();
    // A record without a whole number under "set" counts as 2.
    record.calibSet = object.value(QLatin1String("set")).toInt(2);
    for (const QJsonValue& value : object.value(QLatin1String("files")).toArray()) {
        const QJsonObject file = value.toObject();
        const double length = file.value(QLatin1String("bytes")).toDouble(-1);
        // JSON numbers arrive as doubles, so the length has to survive a round trip through an
        // integer: 10 passes, while 10.5 becomes 10 and is refused. A missing length reads as -1
        // and fails the first test.
        if (length < 0 || length != static_cast<double>(static_cast<uint64_t>(length))) {
            error = where + " names a file without a length";
            return false;
        }
        record.files.push_back({text(file, "name").toStdString(), static_cast<uint64_t>(length),
                                text(file, "sha256").toStdString()});
    }
    // Both are required because ReadRestoreSource uses the sensor to choose the picture size its
    // check expects. Other empty texts are let through.
    if (row.aircraft.empty() || row.sensor.empty()) {
        error = where + " names no aircraft or no sensor";
        return false;
    }
    return true;
}

// Only builds the bytes and their digests and touches no file, so a caller can use the same
// content elsewhere before or after WriteRunFiles stores it.
std::vector<RunFile> RenderRunReport(const RunReport& report, const std::string& name) {
    const QByteArray j = json(report);
    const QByteArray h = html(report);
    return {MakeRunFile(name + ".json", std::vector<uint8_t>(j.begin(), j.end())),
            MakeRunFile(name + ".html", std::vector<uint8_t>(h.begin(), h.end()))};
}

// Stops at the first failure; files written before it stay in the folder. Calling it again with
// the same list then fails on those files, except for the record.
bool WriteRunFiles(const RunFolder& run, const std::vector<RunFile>& files, std::string& error) {
    for (const RunFile& file : files) {
        // The record was written when before/ was kept and is replaced as the run goes on.
        const bool ok = file.name == kRecordFile
                            ? safewrite::replaceFile(run.path + "/" + file.name, file.bytes.data(),
                                                     file.bytes.size(), &error)
                            : WriteNewFile(run.path + "/" + file.name, file.bytes.data(),
                                           file.bytes.size(), error);
        if (!ok)
            return false;
    }
    return true;
}

// Writes the JSON before the page. Whether a second call may succeed depends on `name`: the page
// must be new each time, even where the JSON is the replaceable record.
bool WriteRunReport(const RunFolder& run, const RunReport& report, std::string& error,
                    const std::string& name) {
    return WriteRunFiles(run, RenderRunReport(report, name), error);
}

}  // namespace ocuarchive
