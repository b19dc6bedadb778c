// What a restore may send: the run's before/ exactly as the archive kept it, and only when it is
// what its names say, a calibration of the run's own sensor and its two tables. Every restore
// passes here before anything touches the aircraft, whether its files come from a run folder or
// from elsewhere (a history that keeps them): CheckRestoreFiles is the one check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ocuarchive/RunFolder.h"
#include "ocuarchive/RunReport.h"

namespace ocuarchive {

// The raw picture of a sensor pair's camera, in pixels. The front and rear pairs read their
// 640 x 400 chips out a quarter turn round: 400 columns by 640 rows; the others 640 x 400.
struct PictureSize {
    int cols = 0;
    int rows = 0;
};
// False for a word that names no sensor.
bool SensorPictureSize(const std::string& sensorWord, PictureSize& size);

// Why `param` cannot be a calibration record of the sensor, empty when it can: 2168 bytes; the
// raw size that sensor's cameras deliver; rectified sizes of 1 to 4096 pixels; principal points
// inside the picture and positive focal lengths; finite distortion; R, R1 and R2 rotations; a
// baseline that is not zero.
std::string RecordProblem(const std::string& sensorWord, const std::vector<uint8_t>& param);

// Why `tables` cannot be the two "DPU_1.0" tables of a record whose rectified picture is
// `dstCols` x `dstRows`, empty when they can: two halves, each of 20 + 4 x cols x rows bytes,
// each with the magic, those sizes in its header and its CRC-32 right.
std::string TablesProblem(int dstCols, int dstRows, const std::vector<uint8_t>& tables);

// The one check before a restore. `recorded` is what the archive wrote down when it kept the
// run (its record's files); before/param.dat and before/tables.dat must be there with the
// length and SHA-256 of `param` and `tables`, which must be a record of `sensorWord` and its
// two tables. False with the reason, which names the file at fault.
bool CheckRestoreFiles(const std::string& sensorWord, const std::vector<KeptFile>& recorded,
                       const std::vector<uint8_t>& param, const std::vector<uint8_t>& tables,
                       std::string& error);

// Only the lengths and digests: the files are exactly what the archive kept (a put-back of a
// run's own before/ sends what the aircraft held, plausible or not).
bool CheckKeptFiles(const std::vector<KeptFile>& recorded, const std::vector<uint8_t>& param,
                    const std::vector<uint8_t>& tables, std::string& error);

// A run's before/ as it is read for sending.
struct KeptBefore {
    std::vector<uint8_t> param, tables;
    unsigned paramMode = kArchiveFileMode;  // the files' permission bits, kept on their copies
    unsigned tablesMode = kArchiveFileMode;
};

// Reads before/param.dat and before/tables.dat of a run folder: regular files, no link below
// the run folder followed, at most kMaxArchivedFile bytes each. Checks nothing else.
bool ReadKeptBefore(const std::string& runFolder, KeptBefore& before, std::string& error);

// A run folder ready to be restored: its record (the aircraft and sensor come from there, never
// from the folder's path) and before/ read and passed through CheckRestoreFiles.
struct RestoreSource {
    RunReport record;
    KeptBefore before;
};
bool ReadRestoreSource(const std::string& runFolder, RestoreSource& source, std::string& error);

}  // namespace ocuarchive
