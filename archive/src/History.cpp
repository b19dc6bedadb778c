#include "ocuarchive/History.h"

#include <cstdio>
#include <filesystem>

#include "StoredFiles.h"
#include "showntext.h"

namespace ocuarchive {

namespace {

std::string figureText(double value) {
    // Written as a negated comparison so that NaN, like a negative figure, prints "-"; 0.25 prints
    // "0.2500".
    if (!(value >= 0))
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

}  // namespace

bool History::RecordRun(const HistoryRow& row, const std::vector<RunFile>& files, int64_t& id,
                        std::string& error) {
    return writeFiles(row, files, false, id, error);
}

bool History::CompleteRun(const HistoryRow& row, const std::vector<RunFile>& files, int64_t& id,
                          std::string& error) {
    return writeFiles(row, files, true, id, error);
}

// The files are checked, cut and packed before the back end's transaction begins, so that it
// holds its locks only for the writes.
bool History::writeFiles(const HistoryRow& row, const std::vector<RunFile>& files, bool complete,
                         int64_t& id, std::string& error) {
    detail::StoredRun stored;
    return detail::PrepareFiles(files, stored, error) && WriteRun(row, stored, complete, id, error);
}

std::string SqlitePath(const std::string& archiveFolder) {
    return archiveFolder + "/history.sqlite";
}

std::unique_ptr<History> OpenHistory(const ArchiveSettings& resolved, std::string& error) {
    if (!resolved.database.empty())
        return OpenPostgresHistory(resolved.database, error);
    // Only the SQLite branch needs the folder. An error here is dropped because opening a file in
    // a folder that does not exist fails anyway.
    std::error_code ignored;
    std::filesystem::create_directories(resolved.folder, ignored);
    return OpenSqliteHistory(SqlitePath(resolved.folder), error);
}

// Every text of a row was written by some station, or by whoever can write the database: each
// is shown printable, so a row stays one line and nothing in it reaches the terminal as a
// control sequence or passes for another row.
std::string HistoryLine(const HistoryRow& row) {
    return "run=" + std::to_string(row.id) + "  " + shownText(row.timeIso) +
           "  station=" + shownText(row.station) + "  aircraft=" + shownText(row.aircraft) +
           "  sensor=" + shownText(row.sensor) + "  " + shownText(row.kind) +
           "  verdict=" + (row.verdict.empty() ? "-" : shownText(row.verdict)) +
           "  rms=" + figureText(row.rmsPx) + "  epipolar=" + figureText(row.epipolarMeanPx) +
           "  uploaded=" + (row.uploaded ? "yes" : "no") +
           "  verified=" + (row.verified ? "yes" : "no") + "  " + shownText(row.folder) +
           (row.note.empty() ? "" : "  (" + shownText(row.note) + ")") +
           (row.state == "done"
                ? ""
                : "  state=" + shownText(row.state) + " (the run's end was never recorded)");
}

}  // namespace ocuarchive
