// ocuctl's archive commands: the history of runs and the restore of a run's before/ to set 2.
#pragma once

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
};
bool ParseHistoryArgs(const std::vector<std::string>& args, HistoryArgs& out, std::string& error);

// Prints one line per run, newest first; false with the reason when the history cannot be read.
bool PrintHistory(const ocuarchive::ArchiveSettings& settings, const HistoryArgs& args,
                  std::string& error);

// `restore RUNFOLDER [--force]`: the run folder read and checked before anything touches the
// link; the aircraft and the sensor are the ones its record names.
struct RestoreArgs {
    std::string runFolder;
    bool force = false;
    int camMask = 0;
    ocuarchive::RestoreSource source;
};
bool ParseRestoreArgs(const std::vector<std::string>& args, RestoreArgs& out, std::string& error);

// Uploads the run's before/ to set 2 of its sensor, reads it back and compares digests; the
// restore is archived and recorded like any upload. True (after printing "verified") when the
// aircraft holds before/ again; false with the reason otherwise.
bool Restore(HalvoClientWin& client, const ocuarchive::ArchiveSettings& settings,
             const RestoreArgs& args, std::string& error);

}  // namespace ocuctl
