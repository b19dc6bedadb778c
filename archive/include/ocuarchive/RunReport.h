// The run's own report in its archive folder: report.json (for programs) and report.html (for
// people), both from the figures of the history row and the outcome of each step.
#pragma once

#include <string>
#include <vector>

#include "ocuarchive/History.h"
#include "ocuarchive/RunFiles.h"
#include "ocuarchive/RunFolder.h"

namespace ocuarchive {

struct RunReport {
    HistoryRow row;
    std::vector<std::string> steps;  // what happened, in order, one sentence each
    std::vector<KeptFile> files;     // every file the archive kept for the run, with its digest
    int calibSet = 2;                // the calibration set before/ is a copy of
};

// Writes <name>.json and <name>.html into the run folder (neither may exist yet): "report" when
// the run has no report of its own, "archive" beside the calibration verdict's report.
bool WriteRunReport(const RunFolder& run, const RunReport& report, std::string& error,
                    const std::string& name = "report");

// Only the page, <name>.html.
bool WriteRunPage(const RunFolder& run, const RunReport& report, const std::string& name,
                  std::string& error);

// The run's record, archive.json: who, what and when, each kept file with its length and
// SHA-256, the steps so far. Written as soon as before/ is kept, so that a run that dies later
// still names what it kept, and replaced whole (never through a link) as the run goes on; the
// files once named keep their digests.
inline constexpr const char* kRecordFile = "archive.json";
bool WriteRunRecord(const RunFolder& run, const RunReport& report, std::string& error);

// Reads a run folder's archive.json (no link followed, at most 1 MiB): the row's time, station,
// aircraft, sensor, kind and state, the set and the kept files. False with the reason when it is
// missing, not a record, or names no sensor or aircraft.
bool ReadRunRecord(const std::string& runFolder, RunReport& record, std::string& error);

// The same two files in memory, <name>.json then <name>.html, as the history keeps them.
std::vector<RunFile> RenderRunReport(const RunReport& report, const std::string& name);

// Writes files made by RenderRunReport into the run folder (none may exist yet).
bool WriteRunFiles(const RunFolder& run, const std::vector<RunFile>& files, std::string& error);

}  // namespace ocuarchive
