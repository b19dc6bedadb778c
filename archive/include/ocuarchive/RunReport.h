// The run's own report in its archive folder: report.json (for programs) and report.html (for
// people), both from the figures of the history row and the outcome of each step.
#pragma once

#include <string>
#include <vector>

#include "ocuarchive/History.h"
#include "ocuarchive/RunFolder.h"

namespace ocuarchive {

struct RunReport {
    HistoryRow row;
    std::vector<std::string> steps;  // what happened, in order, one sentence each
};

// Writes <name>.json and <name>.html into the run folder (neither may exist yet): "report" when
// the run has no report of its own, "archive" beside the calibration verdict's report.
bool WriteRunReport(const RunFolder& run, const RunReport& report, std::string& error,
                    const std::string& name = "report");

}  // namespace ocuarchive
