/*
 * Decides whether the calibration files kept in a run's before folder are fit to be restored.
 * ReadRestoreSource loads the run's record and the two kept files, then CheckRestoreFiles holds
 * them to that record and to their own contents. The identity test by length and SHA-256 comes
 * first, the parameter record next and the tables last, because the rectified size in the record
 * fixes how long the tables must be. The first check that fails ends the sequence, and its text
 * becomes the error.
 */
#include "ocuarchive/RestoreCheck.h"

#include <zlib.h>

#include <cmath>
#include <cstring>

#include "digest/digest.h"
#include "halvobase.h"

namespace ocuarchive {

namespace {

// A table's layout: CRC-32 of everything after it, magic, columns, rows, then 4 bytes a pixel.
constexpr size_t kTableHeader = 20;
// Seven characters and the closing zero fill the 8 bytes, and the comparison in TablesProblem
// includes that zero. The header adds up as 4 (CRC) + 8 (magic) + 4 (columns) + 4 (rows) = 20.
constexpr char kTableMagic[8] = "DPU_1.0";
// The largest rectified side the tool makes a table for.
constexpr int kMaxSide = 4096;
// How far a stored rotation may be from orthonormal: rounding of doubles, far below a change
// any calibration makes.
constexpr double kRotationTolerance = 1e-6;

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters.
// Bytes 80 02 00 00 (hex) give 0x280 = 640. The casts come before the shifts so that a high last
// byte is not shifted into an int's sign bit.
uint32_t littleEndian32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool finite(const double* values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i]))
            return false;
    }
    return true;
}

// The first two values must be positive and the last two must be a point strictly inside the
// picture: with 640 columns, m[2] = 639.5 passes and 640 fails. The finite test is needed because
// an infinite m[0] would pass the comparison with zero.
bool plausiblePinhole(const double (&m)[4], int cols, int rows) {
    return finite(m, 4) && m[0] > 0 && m[1] > 0 && m[2] > 0 && m[2] < cols && m[3] > 0 &&
           m[3] < rows;
}

// R^T R = I and det R = +1, row-major.
bool isRotation(const double (&r)[9]) {
    // A NaN compares false against the tolerance, so the loop below would not stop it.
    if (!finite(r, 9))
        return false;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Dot product of columns i and j, which is element (i, j) of R^T R: 1 on the diagonal
            // and 0 elsewhere.
            double dot = 0;
            for (int k = 0; k < 3; ++k)
                dot += r[3 * k + i] * r[3 * k + j];
            if (std::abs(dot - (i == j ? 1.0 : 0.0)) > kRotationTolerance)
                return false;
        }
    }
    // The columns are orthonormal by now, so the determinant is close to +1 or -1 and its sign
    // settles the matter. A mirror such as diag(1, 1, -1) passes the loop and is refused here.
    const double det = r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
                       r[2] * (r[3] * r[7] - r[4] * r[6]);
    return det > 0;
}

// The pointer refers into `recorded` and lasts only as long as that vector is left unchanged. If a
// name occurs twice, the first entry counts.
const KeptFile* recordedFile(const std::vector<KeptFile>& recorded, const std::string& name) {
    for (const KeptFile& file : recorded) {
        if (file.name == name)
            return &file;
    }
    return nullptr;
}

// Looks the file up under its name with the before folder in front, the form WriteBefore records.
// Length is compared ahead of the digest so that a cut or grown file is reported with both sizes.
bool matchesRecord(const std::vector<KeptFile>& recorded, const char* file,
                   const std::vector<uint8_t>& bytes, std::string& error) {
    const std::string name = std::string(kBeforeFolder) + "/" + file;
    const KeptFile* kept = recordedFile(recorded, name);
    if (kept == nullptr) {
        error = name + " has no digest in the run's record: it cannot be told from another file";
        return false;
    }
    if (kept->bytes != bytes.size()) {
        error = name + " holds " + std::to_string(bytes.size()) + " bytes, the archive kept " +
                std::to_string(kept->bytes);
        return false;
    }
    if (digest::sha256Hex(bytes.data(), bytes.size()) != kept->sha256) {
        error = name + " is not the file the archive kept (its SHA-256 differs from the record's)";
        return false;
    }
    return true;
}

}  // namespace

// Sensors 0 and 1 have upright pictures of 400 x 640, the others 640 x 400. For an unknown word
// `size` keeps its old value.
bool SensorPictureSize(const std::string& sensorWord, PictureSize& size) {
    for (int id = 0; id < HalvoBase::kSensorCount; ++id) {
        if (sensorWord == HalvoBase::sensorWord(id)) {
            const bool quarterTurn = id == 0 || id == 1;  // front, rear
            size = quarterTurn ? PictureSize{400, 640} : PictureSize{640, 400};
            return true;
        }
    }
    return false;
}

// Returns an empty string for a usable record, otherwise the end of a sentence that
// CheckRestoreFiles puts after the file name. The exact size test must stay ahead of the memcpy,
// which reads a whole CalibParam.
std::string RecordProblem(const std::string& sensorWord, const std::vector<uint8_t>& bytes) {
    HalvoBase::CalibParam p{};
    if (bytes.size() != sizeof p)
        return "holds " + std::to_string(bytes.size()) + " bytes, not one " +
               std::to_string(sizeof p) + "-byte parameter record";
    std::memcpy(&p, bytes.data(), sizeof p);
    PictureSize sensor;
    if (!SensorPictureSize(sensorWord, sensor))
        return "is for no sensor (\"" + sensorWord + "\")";
    if (p.srcCols != sensor.cols || p.srcRows != sensor.rows)
        return "is a record of " + std::to_string(p.srcCols) + " x " + std::to_string(p.srcRows) +
               " pixel pictures, but the " + sensorWord + " sensor's are " +
               std::to_string(sensor.cols) + " x " + std::to_string(sensor.rows);
    // These bounds also keep the arithmetic in TablesProblem small: the largest table is 4 x 4096
    // x 4096 + 20 = 67108884 bytes.
    if (p.dstCols < 1 || p.dstCols > kMaxSide || p.dstRows < 1 || p.dstRows > kMaxSide)
        return "has a rectified size of " + std::to_string(p.dstCols) + " x " +
               std::to_string(p.dstRows) + " pixels, not within 1 to " + std::to_string(kMaxSide);
    if (!plausiblePinhole(p.M1, p.srcCols, p.srcRows) ||
        !plausiblePinhole(p.M2, p.srcCols, p.srcRows) || !finite(p.D1, 5) || !finite(p.D2, 5))
        return "holds intrinsics that are not those of a camera of its picture size";
    if (!isRotation(p.R) || !isRotation(p.R1) || !isRotation(p.R2))
        return "holds a rotation that is not one";
    // The translation between the cameras must have a length above zero; P1 and P2 are only
    // required to be finite.
    if (!finite(p.t, 3) || !finite(p.P1, 4) || !finite(p.P2, 4) ||
        std::hypot(p.t[0], p.t[1], p.t[2]) <= 0)
        return "holds no baseline between its cameras";
    return "";
}

// Expects two tables of equal size back to back, camera 1's first. For 640 x 400 one table is 20 +
// 4 x 640 x 400 = 1024020 bytes, so the file must hold 2048040. As in RecordProblem, an empty
// result means no problem.
std::string TablesProblem(int dstCols, int dstRows, const std::vector<uint8_t>& tables) {
    const size_t one =
        kTableHeader + 4 * static_cast<size_t>(dstCols) * static_cast<size_t>(dstRows);
    // The exact length is settled before any table is touched, so every offset used in the loop
    // lies inside the buffer.
    if (dstCols < 1 || dstRows < 1 || tables.size() != 2 * one)
        return "holds " + std::to_string(tables.size()) + " bytes, not two tables of " +
               std::to_string(dstCols) + " x " + std::to_string(dstRows) + " pixels (2 x " +
               std::to_string(one) + " bytes)";
    for (int i = 0; i < 2; ++i) {
        const uint8_t* table = tables.data() + i * one;
        const std::string which = i == 0 ? "camera 1's table" : "camera 2's table";
        if (std::memcmp(table + 4, kTableMagic, sizeof kTableMagic) != 0)
            return "holds no \"DPU_1.0\" table as " + which;
        if (littleEndian32(table + 12) != static_cast<uint32_t>(dstCols) ||
            littleEndian32(table + 16) != static_cast<uint32_t>(dstRows))
            return "has " + which + " of another size than the record's rectified picture";
        // The checksum covers the magic, both sizes and the pixels, but not its own four bytes,
        // hence the start at 4 and the length one - 4.
        const uLong crc = crc32_z(0, table + 4, one - 4);
        if (static_cast<uint32_t>(crc) != littleEndian32(table))
            return "has " + which + " damaged (its CRC-32 does not match)";
    }
    return "";
}

bool CheckKeptFiles(const std::vector<KeptFile>& recorded, const std::vector<uint8_t>& param,
                    const std::vector<uint8_t>& tables, std::string& error) {
    return matchesRecord(recorded, kParamFile, param, error) &&
           matchesRecord(recorded, kTablesFile, tables, error);
}

// Needs both files already in memory and changes neither. Messages start with the path below the
// run folder; ReadRestoreSource adds the folder itself.
bool CheckRestoreFiles(const std::string& sensorWord, const std::vector<KeptFile>& recorded,
                       const std::vector<uint8_t>& param, const std::vector<uint8_t>& tables,
                       std::string& error) {
    if (!CheckKeptFiles(recorded, param, tables, error))
        return false;
    const std::string before = std::string(kBeforeFolder) + "/";
    if (const std::string problem = RecordProblem(sensorWord, param); !problem.empty()) {
        error = before + kParamFile + " " + problem;
        return false;
    }
    // RecordProblem has confirmed that `param` is exactly this long and that the rectified size is
    // in range, so the copy and the size passed on are sound.
    HalvoBase::CalibParam p{};
    std::memcpy(&p, param.data(), sizeof p);
    if (const std::string problem = TablesProblem(p.dstCols, p.dstRows, tables); !problem.empty()) {
        error = before + kTablesFile + " " + problem;
        return false;
    }
    return true;
}

// Each file's permission bits are stored beside its bytes.
bool ReadKeptBefore(const std::string& runFolder, KeptBefore& before, std::string& error) {
    const std::string folder = std::string(kBeforeFolder) + "/";
    return ReadRunFile(runFolder, folder + kParamFile, kMaxArchivedFile, before.param, error,
                       &before.paramMode) &&
           ReadRunFile(runFolder, folder + kTablesFile, kMaxArchivedFile, before.tables, error,
                       &before.tablesMode);
}

bool ReadRestoreSource(const std::string& runFolder, RestoreSource& source, std::string& error) {
    if (!ReadRunRecord(runFolder, source.record, error) ||
        !ReadKeptBefore(runFolder, source.before, error))
        return false;
    if (!CheckRestoreFiles(source.record.row.sensor, source.record.files, source.before.param,
                           source.before.tables, error)) {
        // Only the check's messages need the run folder in front; errors from the reading
        // functions above already carry it.
        error = runFolder + "/" + error;
        return false;
    }
    return true;
}

}  // namespace ocuarchive
