// A run's files in the form both back ends store them: cut into pieces (RunFiles PiecesOf),
// each piece packed and named by its digest, and put together again with every digest checked.
// The packing is done before a transaction begins, so that a transaction holds its locks only
// for the writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Checks the files (names, digests, bounds) and cuts and packs them; each distinct piece once,
// in the order of their digests, so that two stations storing the same pieces take their locks
// in one order and never wait for each other in a circle.
bool PrepareFiles(const std::vector<RunFile>& files, std::vector<StoredFile>& stored,
                  std::vector<StoredPiece>& pieces, std::string& error);

// Reads one piece's stored form: its packing and content; false when there is none.
using PieceReader = bool (*)(void* context, const std::string& sha256, std::string& packing,
                             std::vector<uint8_t>& content, std::string& error);

// The file again from its pieces, each unpacked and checked against its digest, the whole
// against the file's. False with the reason (a piece missing, damaged or of another size).
bool AssembleFile(const StoredFile& file, PieceReader read, void* context, RunFile& out,
                  std::string& error);

}  // namespace ocuarchive::detail
