/*
 * Turns a run's files into the rows a history keeps, and back again. On the way in, PrepareFiles
 * checks the files and fills a StoredRun without touching a database; StoreFiles then feeds that
 * to the back end's FileStatements. On the way out, FileRowOf reads a file row and AssembleFile
 * fetches its pieces through a callback. Both directions get their cuts from PiecesOf, by name and
 * size alone, so cut positions are not stored and a change to them could leave files already
 * stored unreadable.
 */
#include "StoredFiles.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "digest/digest.h"
#include "ocuarchive/RunFolder.h"

namespace ocuarchive::detail {

namespace {

// Empty parts are kept: "ab,cd" gives "ab" and "cd", while "ab," gives "ab" and "", so a stray
// comma changes the count AssembleFile compares.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    size_t from = 0;
    while (from <= text.size()) {
        const size_t comma = text.find(',', from);
        const size_t end = comma == std::string::npos ? text.size() : comma;
        parts.push_back(text.substr(from, end - from));
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    return parts;
}

bool isDigest(const std::string& text) {
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

}  // namespace

// On failure `run` may hold the files handled before the bad one, so it is only usable after true.
bool PrepareFiles(const std::vector<RunFile>& files, StoredRun& run, std::string& error) {
    std::vector<StoredFile>& stored = run.files;
    std::vector<StoredPiece>& pieces = run.pieces;
    stored.clear();
    pieces.clear();
    if (files.size() > kMaxRunFiles) {
        error = std::to_string(files.size()) + " run files, more than the " +
                std::to_string(kMaxRunFiles) + " a run may keep";
        return false;
    }
    std::set<std::string> names;
    // Shared by all files of the run, unlike the piece list of each file, so a piece common to two
    // files is packed once.
    std::set<std::string> seen;
    size_t total = 0;
    for (const RunFile& file : files) {
        total += file.bytes.size();
        if (!IsRunFileName(file.name) || !names.insert(file.name).second) {
            error = "the run file name \"" + file.name + "\" is not one the archive gives";
            return false;
        }
        if (file.bytes.size() > kMaxRunFileBytes || total > kMaxRunBytes) {
            error = "the run's files are larger than a run may keep (" +
                    std::to_string(kMaxRunFileBytes >> 20) + " MiB a file, " +
                    std::to_string(kMaxRunBytes >> 20) + " MiB a run)";
            return false;
        }
        if (digest::sha256Hex(file.bytes.data(), file.bytes.size()) != file.sha256) {
            error = "the run file " + file.name + " does not have the digest it names";
            return false;
        }
        StoredFile out{file.name, file.sha256, file.bytes.size(), ""};
        for (const auto& [offset, length] : PiecesOf(file.name, file.bytes.size())) {
            const uint8_t* at = file.bytes.data() + offset;
            const std::string digest =
                ::digest::sha256Hex(at, length);  // ::, the local has its name
            // Must come before the duplicate check: files cut into x,y and y,z list "x,y" and
            // "y,z", while the run holds x, y and z once each.
            out.pieces += (out.pieces.empty() ? "" : ",") + digest;
            if (!seen.insert(digest).second)
                continue;
            StoredPiece piece{digest, length, "", {}};
            piece.stored = PackPiece(at, length, piece.packing);
            pieces.push_back(std::move(piece));
        }
        stored.push_back(std::move(out));
    }
    // Reordering is harmless to the files, since each lists its own digests in file order.
    std::sort(pieces.begin(), pieces.end(),
              [](const StoredPiece& a, const StoredPiece& b) { return a.sha256 < b.sha256; });
    return true;
}

std::vector<Param> RowParams(const HistoryRow& row) {
    std::vector<Param> params;
    // A default Param has kind Null, which keeps an unknown value distinct from an empty text.
    for (const auto& v : ToValues(row))
        params.push_back(v ? TextParam(*v) : Param{});
    return params;
}

std::vector<Param> FilterParams(const HistoryFilter& filter) {
    std::vector<Param> params;
    for (const std::string& value : FilterValues(filter))
        params.push_back(TextParam(value));
    return params;
}

// The byte parameters point into `run`, so a statement must be done with them when its call
// returns. Rows written before a failure are left for the caller's rollback.
bool StoreFiles(const StoredRun& run, const std::string& runId, FileStatements& statements) {
    for (const StoredPiece& p : run.pieces) {
        if (!statements.InsertBlob({TextParam(p.sha256), TextParam(std::to_string(p.size)),
                                    TextParam(p.packing), BytesParam(p.stored)}))
            return false;
    }
    for (const StoredFile& f : run.files) {
        if (!statements.InsertFile({TextParam(runId), TextParam(f.name), TextParam(f.sha256),
                                    TextParam(std::to_string(f.size)), TextParam(f.pieces)}))
            return false;
    }
    return true;
}

// Needs at least four values. NULL becomes empty text or size 0, and a size without leading digits
// also reads as 0.
StoredFile FileRowOf(const Values& values) {
    return {values[0].value_or(""), values[1].value_or(""),
            std::strtoull(values[2].value_or("0").c_str(), nullptr, 10), values[3].value_or("")};
}

bool AssembleFile(const StoredFile& file, PieceReader read, void* context, RunFile& out,
                  std::string& error) {
    // Checked before anything is reserved, so a damaged size in the row cannot demand a huge
    // buffer.
    if (!IsRunFileName(file.name) || file.size > kMaxRunFileBytes) {
        error = "the history names a run file \"" + file.name + "\" the archive never keeps";
        return false;
    }
    const std::vector<std::string> digests = split(file.pieces);
    const auto cuts = PiecesOf(file.name, file.size);
    if (digests.size() != cuts.size()) {
        error = "the history's " + file.name + " is not cut into the pieces it should be";
        return false;
    }
    out = RunFile{file.name, {}, file.sha256};
    out.bytes.reserve(file.size);
    for (size_t i = 0; i < digests.size(); ++i) {
        std::string packing;
        std::vector<uint8_t> content, piece;
        // The reader may return false without a reason when there is no such piece; only a
        // non-empty `error` is added in brackets.
        if (!isDigest(digests[i]) || !read(context, digests[i], packing, content, error)) {
            error = "a piece of " + file.name + " is missing from the history" +
                    (error.empty() ? "" : " (" + error + ")");
            return false;
        }
        if (!UnpackPiece(content, packing, cuts[i].second, piece) ||
            digest::sha256Hex(piece.data(), piece.size()) != digests[i]) {
            error = "a piece of " + file.name + " in the history is damaged: its SHA-256 is not " +
                    digests[i];
            return false;
        }
        out.bytes.insert(out.bytes.end(), piece.begin(), piece.end());
    }
    // Catches what the piece checks cannot: intact pieces of equal length listed in the wrong
    // order.
    if (digest::sha256Hex(out.bytes.data(), out.bytes.size()) != file.sha256) {
        error = "the history's " + file.name + " does not have its SHA-256 " + file.sha256;
        return false;
    }
    return true;
}

}  // namespace ocuarchive::detail
