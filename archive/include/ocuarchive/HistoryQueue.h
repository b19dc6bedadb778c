// The station's own queue of runs that the history could not take when they ended (the line's
// database unreachable, locked, read-only): one file per run in DIR/history-queue/, named by the
// run's key. The next run, or `ocuctl history --sync`, records them with the files of their run
// folders; a run recorded twice is one row, because its key is recorded with it.
#pragma once

#include <string>
#include <vector>

#include "ocuarchive/History.h"

namespace ocuarchive {

// "<archive folder>/history-queue".
std::string QueueFolder(const std::string& archiveFolder);

// Keeps the row (it must have a run key) until the history takes it. False with the reason.
bool QueueRun(const std::string& archiveFolder, const HistoryRow& row, std::string& error);

// How many runs wait in the queue.
size_t QueuedRuns(const std::string& archiveFolder);

struct ReplayOutcome {
    int recorded = 0;                   // taken by the history and removed from the queue
    int left = 0;                       // still waiting
    std::vector<std::string> problems;  // why each one left is waiting
};

// Records the queued runs, oldest first, each with the files its run folder holds now; stops at
// the first the history refuses for a reason of its own (then the rest wait as well).
ReplayOutcome ReplayQueue(History& history, const std::string& archiveFolder);

}  // namespace ocuarchive
