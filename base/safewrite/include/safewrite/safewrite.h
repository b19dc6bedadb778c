// Writing output files so that a reader, a crash or a planted link never sees or causes anything
// but the old file or the whole new one.
//
// Every file is first written under a fresh name in its destination folder, created
// exclusively (an existing name, link or not, is never opened, followed or reused), flushed to
// the disk, and then renamed over the destination. The rename replaces a link at the
// destination itself; it never writes through it. Where nothing may be replaced (an archive
// keeps what it wrote), the file is put in place only if nothing at all, a link included, has
// that name, in one step of the file system, so that two writers cannot both win.
#pragma once

#include <cstddef>
#include <string>

namespace safewrite {

// One output under its temporary name, waiting to be renamed into place. Several of them let a
// run write everything first and commit only once all of it is on disk. A staged file that is
// not committed is removed when the object goes.
class StagedFile {
  public:
    StagedFile() = default;
    ~StagedFile();
    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Writes `size` bytes to a new file beside `path`, with the permissions `mode` (less the
    // process's umask). False when it could not be written whole (nothing is left behind then);
    // error() says why.
    bool stage(const std::string& path, const void* data, size_t size, unsigned mode = 0666);

    // Renames the staged file over its destination. False (and the temporary removed) when
    // nothing was staged or the rename failed; error() says why.
    bool commit();
    // Puts the staged file at its destination only if that name is free: an existing file,
    // folder or link (dangling or not) stays as it was, the call fails and existed() is true.
    // The temporary is removed either way.
    bool commitNew();

    // Whether the last commitNew() failed because the destination existed.
    bool existed() const { return existed_; }

    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

  private:
    void discardTemporary();

    std::string path_;
    std::string temporary_;  // empty when nothing is staged
    std::string error_;
    bool existed_ = false;
};

// Stages and commits one file. On failure the destination keeps what it held and `error`
// (when given) says why.
bool replaceFile(const std::string& path, const void* data, size_t size,
                 std::string* error = nullptr);

// Stages one file and puts it at `path` only if nothing has that name (StagedFile::commitNew).
// On failure nothing at `path` was touched; `error` (when given) says why and `existed` (when
// given) whether the name was taken.
bool createFile(const std::string& path, const void* data, size_t size,
                std::string* error = nullptr, unsigned mode = 0666, bool* existed = nullptr);

// Whether two paths name one file: the same device and inode once links are followed (hard
// links included), or, where a path does not exist yet, the same absolute path once "." and
// ".." and the links of its existing folders are resolved.
bool sameFile(const std::string& a, const std::string& b);

// Whether two paths name one entry of one folder, so that a file renamed to one replaces the
// other: the same name in the same folder once the folders' links, "." and ".." are resolved.
// Unlike sameFile(), two links to one file are two entries.
bool sameEntry(const std::string& a, const std::string& b);

// Takes an output that a failed run could not make out of the way, so that an older file there
// cannot pass for this run's: it is removed, or, where its folder forbids that, emptied through
// its own name (a link there is removed or left, never followed). True when nothing but an
// empty file, a folder or nothing at all is left at `path`.
bool discardOutput(const std::string& path);

}  // namespace safewrite
