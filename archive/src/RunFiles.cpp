/*
 * Gathers the files of a run folder into memory with their digests, and converts their bytes to
 * and from a packed form. CollectRunFiles lists and reads the files under limits on name, count
 * and size. PiecesOf then says how a file's bytes are divided, PackPiece compresses one piece and
 * names the packing used, and UnpackPiece reverses it given that name and the expected size.
 * NewRunKey makes a random key and stands apart from the rest.
 */
#include "ocuarchive/RunFiles.h"

#include <QByteArray>

#include <algorithm>
#include <filesystem>
#include <random>

#include "digest/digest.h"
#include "ocuarchive/RunFolder.h"

namespace ocuarchive {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTopFiles[] = {"report.json", "report.html", "archive.json", "archive.html"};
constexpr int kPackLevel = 6;

// Accepts 1 to 128 letters, digits, dots, underscores and hyphens. With no slash allowed and "."
// and ".." refused, such a name cannot lead out of its folder.
bool isPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 128)
        return false;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!plain)
            return false;
    }
    return true;
}

}  // namespace

RunFile MakeRunFile(std::string name, std::vector<uint8_t> bytes) {
    RunFile file;
    file.name = std::move(name);
    // The digest must be taken before the next line moves the bytes away.
    file.sha256 = digest::sha256Hex(bytes.data(), bytes.size());
    file.bytes = std::move(bytes);
    return file;
}

// Allows a plain name, or one below the before or after folder. Deeper paths fail because the
// remainder may not hold a slash: "a/b" after the folder is refused.
bool IsRunFileName(const std::string& name) {
    const size_t slash = name.find('/');
    if (slash == std::string::npos)
        return isPlainName(name);
    const std::string folder = name.substr(0, slash);
    return (folder == kBeforeFolder || folder == kAfterFolder) &&
           isPlainName(name.substr(slash + 1));
}

// The order is fixed: before, after, then the reports. On failure `files` may already hold the
// files read so far.
bool CollectRunFiles(const std::string& runFolder, std::vector<RunFile>& files,
                     std::string& error) {
    files.clear();
    std::vector<std::string> names;
    for (const char* folder : {kBeforeFolder, kAfterFolder}) {
        std::error_code ec;
        const fs::path at = fs::path(runFolder) / folder;
        // symlink_status does not follow a link, so a linked folder is skipped just like a missing
        // one.
        if (!fs::is_directory(fs::symlink_status(at, ec)))
            continue;
        std::vector<std::string> inside;
        for (const auto& entry : fs::directory_iterator(at, ec)) {
            if (entry.symlink_status(ec).type() == fs::file_type::regular)
                inside.push_back(std::string(folder) + "/" + entry.path().filename().string());
        }
        // Directory iteration has no defined order; sorting gives the same list for the same
        // files.
        std::sort(inside.begin(), inside.end());
        names.insert(names.end(), inside.begin(), inside.end());
    }
    for (const char* top : kTopFiles)
        names.emplace_back(top);
    size_t total = 0;
    for (const std::string& name : names) {
        if (!IsRunFileName(name)) {
            error =
                "the run file " + runFolder + "/" + name + " has a name the archive never gives";
            return false;
        }
        std::vector<uint8_t> bytes;
        bool missing = false;
        if (!ReadWholeFile(runFolder + "/" + name, kMaxRunFileBytes, bytes, error, nullptr,
                           &missing)) {
            // The reports are there only once the run has them; before/ and after/ were listed.
            if (missing && name.find('/') == std::string::npos)
                continue;
            return false;
        }
        total += bytes.size();
        // Tested before the file is added, so the list never exceeds either limit. The total
        // counts unpacked bytes.
        if (files.size() + 1 > kMaxRunFiles || total > kMaxRunBytes) {
            error = runFolder + " holds more than " + std::to_string(kMaxRunFiles) + " files or " +
                    std::to_string(kMaxRunBytes >> 20) + " MiB, more than any run makes";
            return false;
        }
        files.push_back(MakeRunFile(name, std::move(bytes)));
    }
    // A report that was missing has left its message in `error`.
    error.clear();
    return true;
}

// Returns pairs of offset and length. The kept tables file is cut in half: 2048040 bytes give {0,
// 1024020} and {1024020, 1024020}. Other files, and one of odd length, stay whole.
std::vector<std::pair<size_t, size_t>> PiecesOf(const std::string& name, size_t size) {
    if (name == std::string(kBeforeFolder) + "/" + kTablesFile && size >= 2 && size % 2 == 0)
        return {{0, size / 2}, {size / 2, size / 2}};
    return {{0, size}};
}

// The compressed form is used only if it is smaller than the input, with its length prefix
// counted. An empty piece is therefore stored raw. `packing` must be kept with the result, as
// UnpackPiece cannot tell the forms apart.
std::vector<uint8_t> PackPiece(const uint8_t* bytes, size_t size, std::string& packing) {
    const QByteArray packed =
        qCompress(bytes, static_cast<qsizetype>(size), kPackLevel);  // 4-byte length first
    if (!packed.isEmpty() && static_cast<size_t>(packed.size()) < size) {
        packing = "zlib";
        return std::vector<uint8_t>(packed.begin(), packed.end());
    }
    packing = "raw";
    return std::vector<uint8_t>(bytes, bytes + size);
}

// `size` is the unpacked length the caller expects, and `bytes` is written only on success. A
// prefix of 00 00 04 00 (hex) declares 1024 bytes and passes only if `size` is 1024.
bool UnpackPiece(const std::vector<uint8_t>& stored, const std::string& packing, size_t size,
                 std::vector<uint8_t>& bytes) {
    if (packing == "raw") {
        if (stored.size() != size)
            return false;
        bytes = stored;
        return true;
    }
    if (packing != "zlib" || stored.size() < 4 || size > kMaxRunFileBytes)
        return false;
    // qCompress puts the unpacked length first, big-endian: checked before anything is unpacked.
    const size_t declared = (size_t{stored[0]} << 24) | (size_t{stored[1]} << 16) |
                            (size_t{stored[2]} << 8) | size_t{stored[3]};
    if (declared != size)
        return false;
    const QByteArray unpacked = qUncompress(stored.data(), static_cast<qsizetype>(stored.size()));
    // qUncompress returns an empty array for damaged data, which shows up here as a wrong length.
    if (static_cast<size_t>(unpacked.size()) != size)
        return false;
    bytes.assign(unpacked.begin(), unpacked.end());
    return true;
}

// Four 32-bit words of eight hex digits each make 32 characters. The lowest four bits come first,
// so the word 0x12345678 is written as "87654321".
std::string NewRunKey() {
    std::random_device source;
    static const char digits[] = "0123456789abcdef";
    std::string key;
    for (int i = 0; i < 4; ++i) {
        const uint32_t word = source();
        for (int nibble = 0; nibble < 8; ++nibble)
            key += digits[(word >> (4 * nibble)) & 0xf];
    }
    return key;
}

}  // namespace ocuarchive
