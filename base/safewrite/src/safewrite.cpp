#include "safewrite/safewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace safewrite {
namespace {

// Enough tries that a clash of random names is never the reason a write fails.
constexpr int kNameAttempts = 64;

std::string reason(const char* what, const std::string& path, int error) {
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

// "<folder>/<name>.part-<8 random letters or digits>", beside the destination so that the
// rename stays inside one file system.
std::string temporaryNameFor(const std::string& path) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = path + ".part-";
    for (int i = 0; i < 8; ++i)
        name += kLetters[arc4random_uniform(sizeof(kLetters) - 1)];
    return name;
}

bool writeAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// The absolute, normalised form of `path` with the links of its existing part resolved.
std::string resolved(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::weakly_canonical(path, ec);
    return ec ? std::filesystem::absolute(path, ec).lexically_normal().string() : full.string();
}

// Moves `from` onto `to` only if nothing is there, in one step: RENAME_NOREPLACE where the
// file system has it, else a hard link, which fails on an existing name just the same. errno
// says why on failure (EEXIST: the name was taken).
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

}  // namespace

StagedFile::~StagedFile() {
    discardTemporary();
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::exchange(other.temporary_, {})),
      error_(std::move(other.error_)),
      existed_(other.existed_) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        discardTemporary();
        path_ = std::move(other.path_);
        temporary_ = std::exchange(other.temporary_, {});
        error_ = std::move(other.error_);
        existed_ = other.existed_;
    }
    return *this;
}

void StagedFile::discardTemporary() {
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool StagedFile::stage(const std::string& path, const void* data, size_t size, unsigned mode) {
    discardTemporary();
    path_ = path;
    error_.clear();
    existed_ = false;
    if (path.empty()) {
        error_ = "no file name given";
        return false;
    }
    int fd = -1;
    std::string name;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
        name = temporaryNameFor(path);
        // O_EXCL refuses every existing name, a dangling link included; O_NOFOLLOW says so twice.
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode & 07777));
        if (fd < 0 && errno != EEXIST) {
            error_ = reason("cannot create a file beside", path, errno);
            return false;
        }
    }
    if (fd < 0) {
        error_ = reason("cannot find a free temporary name beside", path, EEXIST);
        return false;
    }
    temporary_ = name;
    const bool whole = writeAll(fd, static_cast<const unsigned char*>(data), size);
    const int writeError = errno;
    // Flushed before the rename, so that a crash cannot leave a renamed but empty file.
    const bool synced = whole && ::fsync(fd) == 0;
    const int syncError = errno;
    const bool closed = ::close(fd) == 0;
    if (!whole || !synced || !closed) {
        error_ = reason("cannot write", path, !whole ? writeError : !synced ? syncError : errno);
        discardTemporary();
        return false;
    }
    return true;
}

bool StagedFile::commit() {
    if (temporary_.empty()) {
        if (error_.empty())
            error_ = "nothing staged for " + path_;
        return false;
    }
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error_ = reason("cannot rename into place", path_, errno);
        discardTemporary();
        return false;
    }
    temporary_.clear();
    return true;
}

bool StagedFile::commitNew() {
    existed_ = false;
    if (temporary_.empty()) {
        if (error_.empty())
            error_ = "nothing staged for " + path_;
        return false;
    }
    if (!renameNoReplace(temporary_, path_)) {
        existed_ = errno == EEXIST;
        error_ = existed_ ? path_ + " exists already; it is not replaced"
                          : reason("cannot put in place", path_, errno);
        discardTemporary();
        return false;
    }
    temporary_.clear();
    return true;
}

bool replaceFile(const std::string& path, const void* data, size_t size, std::string* error) {
    StagedFile file;
    const bool done = file.stage(path, data, size) && file.commit();
    if (!done && error != nullptr)
        *error = file.error();
    return done;
}

bool createFile(const std::string& path, const void* data, size_t size, std::string* error,
                unsigned mode, bool* existed) {
    StagedFile file;
    const bool done = file.stage(path, data, size, mode) && file.commitNew();
    if (!done && error != nullptr)
        *error = file.error();
    if (existed != nullptr)
        *existed = file.existed();
    return done;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return resolved(a) == resolved(b);
}

bool sameEntry(const std::string& a, const std::string& b) {
    const std::filesystem::path pa(a), pb(b);
    return pa.filename() == pb.filename() &&
           resolved(pa.parent_path().empty() ? "." : pa.parent_path().string()) ==
               resolved(pb.parent_path().empty() ? "." : pb.parent_path().string());
}

bool discardOutput(const std::string& path) {
    if (path.empty() || ::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR)
        return true;  // gone, or its folder is not there to hold it
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode))
        return true;  // never an output file, and never removed here
    if (!S_ISREG(st.st_mode))
        return false;  // a link the folder will not let go of: its target is not ours to touch
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat opened {};
    const bool emptied = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                         opened.st_ino == st.st_ino && ::ftruncate(fd, 0) == 0;
    ::close(fd);
    return emptied;
}

}  // namespace safewrite
