// A run's files in the form both back ends store them: cut into pieces (RunFiles PiecesOf),
// each piece packed and named by its digest, and put together again with every digest checked.
// The packing is done before a transaction begins, so that a transaction holds its locks only
// for the writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HistoryColumns.h"
#include "ocuarchive/RunFiles.h"

namespace ocuarchive::detail {

struct StoredPiece {
    std::string sha256;  // of the unpacked piece
    size_t size = 0;     // unpacked
    std::string packing;
    std::vector<uint8_t> stored;
};

struct StoredFile {
    std::string name;
    std::string sha256;  // of the whole file
    size_t size = 0;
    std::string pieces;  // the pieces' digests in order, joined by ','
};

// A statement parameter: SQL NULL, text, or bytes (which PostgreSQL takes in binary).
struct Param {
    enum class Kind { Null, Text, Bytes } kind = Kind::Null;
    std::string text;
    const std::vector<uint8_t>* bytes = nullptr;  // borrowed for the statement's run
};
inline Param TextParam(std::string text) {
    return {Param::Kind::Text, std::move(text), nullptr};
}
inline Param BytesParam(const std::vector<uint8_t>& bytes) {
    return {Param::Kind::Bytes, {}, &bytes};
}

// A run's files ready to be stored: each file's row, and each distinct piece once.
struct StoredRun {
    std::vector<StoredFile> files;
    std::vector<StoredPiece> pieces;
};

// Checks the files (names, digests, bounds) and cuts and packs them; each distinct piece once,
// in the order of their digests, so that two stations storing the same pieces take their locks
// in one order and never wait for each other in a circle.
bool PrepareFiles(const std::vector<RunFile>& files, StoredRun& run, std::string& error);

// The row's columns as statement parameters, in InsertSql's order (UpdateRunSql takes the id
// after them); an unknown value is NULL.
std::vector<Param> RowParams(const HistoryRow& row);
// The filter's values as SelectSql's parameters (FilterValues).
std::vector<Param> FilterParams(const HistoryFilter& filter);

// The two statements that store a run's files, each back end's own in its dialect, run inside
// the transaction that writes the run's row. False when the statement failed; the back end
// keeps the reason.
class FileStatements {
  public:
    // InsertBlobSql's parameters: sha256, size, packing, content.
    virtual bool InsertBlob(const std::vector<Param>& params) = 0;
    // InsertFileSql's: run id, name, sha256, size, pieces.
    virtual bool InsertFile(const std::vector<Param>& params) = 0;

  protected:
    ~FileStatements() = default;
};

// Stores the prepared files of the run numbered `runId`: every piece first (one stored already
// is left as it is), then every file row, in the order PrepareFiles gave them. Stops at the
// first statement that fails and answers false.
bool StoreFiles(const StoredRun& run, const std::string& runId, FileStatements& statements);

// A file row as SelectFilesSql answers it: name, sha256, size, pieces.
StoredFile FileRowOf(const Values& values);

// Reads one piece's stored form: its packing and content; false when there is none.
using PieceReader = bool (*)(void* context, const std::string& sha256, std::string& packing,
                             std::vector<uint8_t>& content, std::string& error);

// The file again from its pieces, each unpacked and checked against its digest, the whole
// against the file's. False with the reason (a piece missing, damaged or of another size).
bool AssembleFile(const StoredFile& file, PieceReader read, void* context, RunFile& out,
                  std::string& error);

}  // namespace ocuarchive::detail
