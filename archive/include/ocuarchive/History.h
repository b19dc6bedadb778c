// The history of every run that reached an upload: one row per run, in one database for a whole
// line of stations. Two back ends behind one interface: SQLite, a file in the archive folder
// (the default), and PostgreSQL, reached by a libpq connection string. Every write is one
// transaction; every failure is a result with its reason, never an exception.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ocuarchive/ArchiveSettings.h"
#include "ocuarchive/RunFiles.h"

namespace ocuarchive {

struct HistoryRow {
    std::string timeIso;   // "2026-12-21T19:34:02Z", when the run started
    std::string station;   // the station that made the run
    std::string aircraft;  // AircraftName
    std::string sensor;    // "front", ...
    std::string kind;      // "calibration" or "restore"
    std::string verdict;   // the quality verdict; empty when the run has none
    double rmsPx = -1;     // overall reprojection RMS in pixels; negative: unknown
    double epipolarMeanPx =
        -1;                 // mean vertical disagreement after rectification; negative: unknown
    bool uploaded = false;  // something went to set 2
    bool verified = false;  // the read-back matched what was sent
    std::string folder;     // the run folder
    std::string note;       // what else happened (a put-back after a failed upload, ...)
    // "uploading": recorded before the first upload message and not completed since (a run
    // that was killed, or whose end could not be recorded); "done" once completed.
    std::string state = "done";
    std::string runKey;   // NewRunKey; empty: none (the run is recorded each time it is given)
    std::string figures;  // the verdict's figures and limits (RunFigures); empty: none
    int64_t id = 0;       // the run's number in this history, given when it is recorded
};

struct HistoryFilter {
    std::string aircraft;  // empty: every aircraft
    std::string sensor;    // empty: every sensor
};

namespace detail {
struct StoredRun;  // the files as the back ends store them (private to the archive)
}

class History {
  public:
    virtual ~History() = default;
    // Where the rows go, for messages ("SQLite /x/history.sqlite", "PostgreSQL host=...").
    virtual std::string Describe() const = 0;
    // The row and its files in one transaction, so that a row never names files the database
    // does not hold; `id` is the run's number. A row whose run key is recorded already is not
    // recorded again: true with the number it has; when that row is still "uploading" and this
    // one is not, it is completed with this row and these files (a run's end replayed from the
    // station's queue). False with the reason (locked, read-only, damaged, gone, files over
    // their bounds); then nothing of the run was written.
    bool RecordRun(const HistoryRow& row, const std::vector<RunFile>& files, int64_t& id,
                   std::string& error);
    // A row without files.
    bool Record(const HistoryRow& row, std::string& error) {
        int64_t ignored = 0;
        return RecordRun(row, {}, ignored, error);
    }
    // Replaces, in one transaction, the row of the same station and run folder that is still
    // "uploading" with `row`, and stores `files` as the run's files; `id` is the run's number.
    // False with the reason, also when there is no such row; then nothing was written.
    bool CompleteRun(const HistoryRow& row, const std::vector<RunFile>& files, int64_t& id,
                     std::string& error);
    bool Complete(const HistoryRow& row, std::string& error) {
        int64_t ignored = 0;
        return CompleteRun(row, {}, ignored, error);
    }
    // One run by its number, with its files, each put together from its pieces and checked
    // against its SHA-256. False with the reason (no such run, a file missing or damaged).
    virtual bool ReadRun(int64_t id, HistoryRow& row, std::vector<RunFile>& files,
                         std::string& error) = 0;
    // Rows newest first.
    virtual bool List(const HistoryFilter& filter, std::vector<HistoryRow>& rows,
                      std::string& error) = 0;

  protected:
    // RecordRun (`complete` false) or CompleteRun (true) of files checked and packed already,
    // in the back end's one transaction.
    virtual bool WriteRun(const HistoryRow& row, const detail::StoredRun& files, bool complete,
                          int64_t& id, std::string& error) = 0;

  private:
    bool writeFiles(const HistoryRow& row, const std::vector<RunFile>& files, bool complete,
                    int64_t& id, std::string& error);
};

// "<folder>/history.sqlite".
std::string SqlitePath(const std::string& archiveFolder);

// The history that resolved settings name: PostgreSQL when `database` is set, else SQLite in
// the archive folder. Null with the reason when it cannot be opened or is not usable; a damaged
// database is left as it is.
std::unique_ptr<History> OpenHistory(const ArchiveSettings& resolved, std::string& error);

std::unique_ptr<History> OpenSqliteHistory(const std::string& path, std::string& error);
std::unique_ptr<History> OpenPostgresHistory(const std::string& connection, std::string& error);

// One line of `ocuctl history`: run number, time, station, aircraft, sensor, kind, verdict, RMS,
// epipolar mean, uploaded/verified, folder.
std::string HistoryLine(const HistoryRow& row);

}  // namespace ocuarchive
