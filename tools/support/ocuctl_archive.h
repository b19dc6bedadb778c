// ocuctl's archive commands: the history of runs and the restore of a run's before/ to set 2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ocuarchive/ArchiveSettings.h"
#include "ocuarchive/RestoreCheck.h"

class HalvoClientWin;

namespace ocuctl {

// The settings ocuctl works with: [ARCHIVE] of the Ocuvane.ini beside the program, then the
// command line's, then the defaults.
ocuarchive::ArchiveSettings ArchiveSettingsFor(const ocuarchive::ArchiveSettings& overrides);

// `history [AIRCRAFT] [SENSOR]`: checks the arguments into the filter; false with the reason.
struct HistoryArgs {
    std::string aircraft;
    std::string sensor;
    bool sync = false;  // first record the station's queued runs
};
bool ParseHistoryArgs(const std::vector<std::string>& args, HistoryArgs& out, std::string& error);

// Prints one line per run, newest first (after the queue's runs are recorded, with --sync);
// false with the reason when the history cannot be read, or a queued run cannot be recorded.
bool PrintHistory(const ocuarchive::ArchiveSettings& settings, const HistoryArgs& args,
                  std::string& error);

// `restore RUNFOLDER [--force]`: the run folder read and checked before anything touches the
// link; the aircraft and the sensor are the ones its record names.
struct RestoreArgs {
    std::string runFolder;  // for --run: how the run is named in messages
    int64_t runId = 0;      // > 0: `restore --run ID`, the run's files from the history
    bool force = false;
    int camMask = 0;
    ocuarchive::RestoreSource source;
};
bool ParseRestoreArgs(const std::vector<std::string>& args, RestoreArgs& out, std::string& error);

// For --run, before anything touches the link: the run's row and files from the history, each
// file put together from its pieces and checked against its SHA-256 there, then before/ through
// the one check every restore passes (CheckRestoreFiles: the digests the database recorded, a
// plausible record of the row's sensor and its two whole tables). The aircraft and sensor are
// the row's. False with the reason.
bool LoadRestoreRun(const ocuarchive::ArchiveSettings& settings, RestoreArgs& args,
                    std::string& error);

// Uploads the run's before/ to set 2 of its sensor, reads it back and compares digests; the
// restore is archived and recorded like any upload. True (after printing "verified") when the
// aircraft holds before/ again; false with the reason otherwise.
bool Restore(HalvoClientWin& client, const ocuarchive::ArchiveSettings& settings,
             const RestoreArgs& args, std::string& error);

}  // namespace ocuctl
