/*
 * Picks the history back end from the resolved settings and formats one history row as a line of
 * text.
 */
#include "ocuarchive/History.h"

#include <cstdio>
#include <filesystem>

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

std::string HistoryLine(const HistoryRow& row) {
    return row.timeIso + "  station=" + row.station + "  aircraft=" + row.aircraft +
           "  sensor=" + row.sensor + "  " + row.kind +
           "  verdict=" + (row.verdict.empty() ? "-" : row.verdict) +
           "  rms=" + figureText(row.rmsPx) + "  epipolar=" + figureText(row.epipolarMeanPx) +
           "  uploaded=" + (row.uploaded ? "yes" : "no") +
           "  verified=" + (row.verified ? "yes" : "no") + "  " + row.folder +
           (row.note.empty() ? "" : "  (" + row.note + ")");
}

}  // namespace ocuarchive
