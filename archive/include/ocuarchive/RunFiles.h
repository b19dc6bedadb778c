// A run's files as the history database keeps them beside its row: before/, after/ and the
// reports, each named by its path inside the run folder and addressed by the SHA-256 of its
// bytes. The database stores each distinct content once, so the tables that one run uploads and
// the next run finds as its before/ cost their bytes only once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ocuarchive {

struct RunFile {
    std::string name;  // inside the run folder: "before/param.dat", "report.json", ...
    std::vector<uint8_t> bytes;
    std::string sha256;  // lowercase hex of `bytes`
};

// Bounds of what one run may put into the database: more files or bytes than any run makes are
// refused, so a planted folder cannot fill the line's database. A run is about 2 MB of tables
// before and 2 MB after; the reports are well below 1 MB.
inline constexpr size_t kMaxRunFiles = 16;
inline constexpr size_t kMaxRunFileBytes = 16u << 20;
inline constexpr size_t kMaxRunBytes = 48u << 20;

// A RunFile of `bytes` under `name`, its digest computed.
RunFile MakeRunFile(std::string name, std::vector<uint8_t> bytes);

// Whether `name` may name a run file: "before/<file>", "after/<file>" or a file at the top of
// the run folder, made of letters, digits, '.', '_' and '-', never "." or "..".
bool IsRunFileName(const std::string& name);

// Reads the run folder's files that the database keeps: every regular file of before/ and
// after/ and report.json, report.html, archive.json, archive.html where present. Links are not
// followed; the bounds above hold. False with the reason.
bool CollectRunFiles(const std::string& runFolder, std::vector<RunFile>& files, std::string& error);

// How a file is cut into stored pieces, as (offset, length) in order: before/tables.dat holds
// both of set 2's tables, which are the previous run's after/ tables, so it is kept as its two
// halves; every other file is one piece.
std::vector<std::pair<size_t, size_t>> PiecesOf(const std::string& name, size_t size);

// The stored form of a piece: zlib-packed ("zlib") when that is smaller, else as it is ("raw").
std::vector<uint8_t> PackPiece(const uint8_t* bytes, size_t size, std::string& packing);
// The piece again from its stored form; false when it cannot be unpacked to `size` bytes.
bool UnpackPiece(const std::vector<uint8_t>& stored, const std::string& packing, size_t size,
                 std::vector<uint8_t>& bytes);

// 32 random hexadecimal digits naming one run for ever: a run recorded twice (a replay of the
// queue after a commit whose answer was lost) is still one row.
std::string NewRunKey();

}  // namespace ocuarchive
