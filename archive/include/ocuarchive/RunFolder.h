// One run's place in the archive: DIR/<aircraft>/<sensor word>/<UTC time>/ with before/ (set 2
// as the aircraft held it before the first upload message), after/ (what was uploaded) and the
// run's report beside them. Nothing in the archive is ever overwritten: every file is written
// under a fresh temporary name and renamed onto a name that must not exist yet.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace ocuarchive {

// The aircraft's archive name: the first 16 hexadecimal digits (lower case) of the SHA-256 of
// its firmware identification block, all 64 bytes of it.
std::string AircraftName(const uint8_t (&ident)[64]);

// "20261221T193402Z": the folder name of a run started at `time` (UTC).
std::string FolderStamp(std::time_t time);
// "2026-12-21T19:34:02Z": the same instant as the history shows it.
std::string IsoStamp(std::time_t time);

// File names inside a run folder.
inline constexpr const char* kBeforeFolder = "before";
inline constexpr const char* kAfterFolder = "after";
inline constexpr const char* kParamFile = "param.dat";
inline constexpr const char* kTablesFile = "tables.dat";
inline constexpr const char* kImuFile = "imu.dat";

struct RunFolder {
    std::string path;      // DIR/<aircraft>/<sensor>/<stamp>
    std::string aircraft;  // AircraftName
    std::string sensor;    // "front", ...
    std::string stamp;     // FolderStamp, with "-2", "-3" ... when that second already has a run
    std::string timeIso;   // IsoStamp of the run's start
};

// Creates the run folder (and its parents) for a run that starts now; a second run in the same
// second gets the next free suffix. False with the reason in `error` when it cannot be made.
bool CreateRunFolder(const std::string& root, const std::string& aircraft,
                     const std::string& sensorWord, RunFolder& run, std::string& error);

// Names a run folder from its path: the last three components must be an aircraft name, a
// sensor word and a stamp. False with the reason when the path does not look like one.
bool ParseRunFolder(const std::string& path, RunFolder& run, std::string& error);

// The mode of what the archive writes; a copy takes its source's permission bits instead.
inline constexpr unsigned kArchiveFileMode = 0644;

// Writes `bytes` to `path`, which must not exist yet: fresh temporary name in the same folder,
// exclusive create with `mode` (less the umask), flushed, then renamed without replacing. False
// with the reason.
bool WriteNewFile(const std::string& path, const void* bytes, size_t size, std::string& error,
                  unsigned mode = kArchiveFileMode);

// Reads a whole regular file of at most `maxBytes` (checked before anything is allocated);
// false with the reason otherwise, also when it grows or shrinks while it is read. A link at
// `path` is refused, not followed, and a device or a pipe is never opened for reading. `mode`,
// when given, gets the file's permission bits; `missing`, when given, tells whether the file
// was not there at all.
bool ReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                   std::string& error, unsigned* mode = nullptr, bool* missing = nullptr);

// Reads `name` ("before/param.dat") inside a run folder as ReadWholeFile does, except that no
// component below the run folder may be a link either.
bool ReadRunFile(const std::string& runFolder, const std::string& name, size_t maxBytes,
                 std::vector<uint8_t>& bytes, std::string& error, unsigned* mode = nullptr);

// A file the archive kept, as the run's record names it.
struct KeptFile {
    std::string name;    // inside the run folder: "before/param.dat", "after/frontLut1.dat", ...
    uint64_t bytes = 0;  // its length
    std::string sha256;  // digest::sha256Hex of its content when it was written
};

// The largest file the archive reads back: more than any single upload message can carry.
inline constexpr size_t kMaxArchivedFile = 16u << 20;

// before/ with the three files exactly as `ocuctl get-calib` writes them; `kept` (when given)
// gets the three files' names, lengths and digests, for the run's record.
bool WriteBefore(const RunFolder& run, const void* param, size_t paramSize, const void* tables,
                 size_t tablesSize, const void* imu, size_t imuSize, std::string& error,
                 std::vector<KeptFile>* kept = nullptr);

// after/ with copies of the uploaded files, under their own names and with their permission
// bits; `kept` (when given) gets each copy's name, length and digest appended.
bool KeepAfter(const RunFolder& run, const std::vector<std::string>& uploadedFiles,
               std::string& error, std::vector<KeptFile>* kept = nullptr);

}  // namespace ocuarchive
