// Where the archive and its history live, and which station writes them: section [ARCHIVE] of
// "Ocuvane.ini", overridden by the command line (--archive, --database, --station).
#pragma once

#include <string>

namespace ocuarchive {

struct ArchiveSettings {
    std::string folder;    // archive root; empty: the user's data folder
    std::string database;  // PostgreSQL connection string; empty: SQLite in the archive folder
    std::string station;   // the name each history row carries; empty: the host name
};

// Reads Folder, Database and Station of [ARCHIVE] from an INI file; keys that are missing (or a
// file that does not exist) leave their fields as they were. Never creates the file.
void ReadArchiveSection(const std::string& iniPath, ArchiveSettings& settings);

// Non-empty command-line values replace the file's.
void ApplyOverrides(const ArchiveSettings& overrides, ArchiveSettings& settings);

// Fills what is still empty: the folder becomes $XDG_DATA_HOME/Ocutool/archive (else
// ~/.local/share/Ocutool/archive), the station the host name ("station" when it has none). The
// folder is made absolute.
ArchiveSettings Resolved(ArchiveSettings settings);

// Whether a libpq connection string (key=value or URI) carries a password.
bool ConnectionHasPassword(const std::string& connection);

// Takes "--archive DIR", "--database CONN" or "--station NAME" at argv[i]: the number of
// arguments used (2), 0 when argv[i] is none of them, -1 when its value is missing or empty, or
// is a connection string with a password (which would show in every process listing).
int ParseArchiveArgument(int argc, char** argv, int i, ArchiveSettings& overrides);

// The three options' lines of a program's usage text.
const char* ArchiveUsage();

}  // namespace ocuarchive
