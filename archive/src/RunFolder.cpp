/*
 * Creates, names and fills the folders of single runs. CreateRunFolder comes first, since
 * WriteBefore and KeepAfter each make just one subfolder inside an existing run folder. Every file
 * goes through WriteNewFile, which finishes it under a temporary name and then moves it to its
 * final one without replacing anything. ParseRunFolder goes the other way and recovers a run's
 * fields from its path, so its patterns must agree with the names built here. SplitBeforeTables
 * reads a stored backup and writes its halves by the same route.
 */
#include "ocuarchive/RunFolder.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>

#include "halvobase.h"

namespace ocuarchive {

namespace {

namespace fs = std::filesystem;

// ParseRunFolder's pattern spells out the same 16, so the two must change together or it will
// reject the folders of new runs.
constexpr int kAircraftDigits = 16;
constexpr int kMaxRunsPerSecond = 100;

// Reads errno, so it must be called before another system call can change it.
std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Limits the sensor part of a path to the words HalvoBase knows, both when a folder is made and
// when one is parsed.
bool isSensorWord(const std::string& word) {
    for (int id = 0; id < HalvoBase::kSensorCount; ++id) {
        if (word == HalvoBase::sensorWord(id))
            return true;
    }
    return false;
}

// gmtime_r fills a local structure instead of the one gmtime shares between threads. The buffer
// has room for the longer of the two stamps, 20 characters and the final zero.
std::string formatUtc(std::time_t time, const char* pattern) {
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32] = {};
    std::strftime(text, sizeof text, pattern, &utc);
    return text;
}

// A name no other writer in this or any other process picks: process id and a counter.
std::string temporaryNameFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    // Added to the full path, so the temporary file sits in the target's folder and the later
    // rename stays within one file system.
    return path + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// write may take only part of the data, so the loop moves on by what was accepted and repeats a
// call that a signal interrupted. With size 0 it succeeds without writing.
bool writeAll(int fd, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Moves the finished temporary file onto `path` only if nothing is there yet.
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only these two errors mean that the flag is not supported; others, such as EEXIST for a
    // taken name, are final and stay in errno for the caller.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a hard link fails on an existing name just the same.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    // The new name already holds the complete file, so the result of removing the temporary name
    // does not matter.
    return true;
}

}  // namespace

std::string AircraftName(const uint8_t (&ident)[64]) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(ident), sizeof ident),
                                 QCryptographicHash::Sha256);
    // toHex gives lower case digits, which is what ParseRunFolder's pattern accepts.
    return digest.toHex().left(kAircraftDigits).toStdString();
}

std::string FolderStamp(std::time_t time) {
    return formatUtc(time, "%Y%m%dT%H%M%SZ");
}

std::string IsoStamp(std::time_t time) {
    return formatUtc(time, "%Y-%m-%dT%H:%M:%SZ");
}

bool CreateRunFolder(const std::string& root, const std::string& aircraft,
                     const std::string& sensorWord, RunFolder& run, std::string& error) {
    if (root.empty() || aircraft.empty() || !isSensorWord(sensorWord)) {
        error = "no archive folder, aircraft or sensor for the run folder";
        return false;
    }
    const std::string parent = root + "/" + aircraft + "/" + sensorWord;
    std::error_code ec;
    fs::create_directories(parent, ec);
    // The outcome is judged by whether the folder is there, not by the error code of the creation.
    if (!fs::is_directory(parent, ec)) {
        error = "cannot create the archive folder " + parent;
        return false;
    }
    const std::time_t now = std::time(nullptr);
    const std::string stamp = FolderStamp(now);
    // mkdir both tests and claims a name in one step, so two processes starting in the same second
    // cannot get the same folder. The first run gets "20261221T193402Z", the next
    // "20261221T193402Z-2", and so on up to "-100". Errors other than an existing name end the
    // search at once.
    for (int n = 1; n <= kMaxRunsPerSecond; ++n) {
        const std::string name = n == 1 ? stamp : stamp + "-" + std::to_string(n);
        const std::string path = parent + "/" + name;
        if (::mkdir(path.c_str(), 0755) == 0) {
            run = RunFolder{path, aircraft, sensorWord, name, IsoStamp(now)};
            return true;
        }
        if (errno != EEXIST) {
            error = systemError("cannot create the run folder", path);
            return false;
        }
    }
    error = "too many runs in one second under " + parent;
    return false;
}

bool ParseRunFolder(const std::string& path, RunFolder& run, std::string& error) {
    fs::path p = fs::path(path).lexically_normal();
    // A path ending in a slash has an empty last component, so step up once to make the stamp the
    // file name.
    if (!p.has_filename())
        p = p.parent_path();
    const std::string stamp = p.filename().string();
    const std::string sensor = p.parent_path().filename().string();
    const std::string aircraft = p.parent_path().parent_path().filename().string();
    static const std::regex stampPattern(R"((\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z(-\d+)?)");
    static const std::regex aircraftPattern("[0-9a-f]{16}");
    std::smatch m;
    // regex_match must cover the whole text, so extra characters before or after a stamp or
    // aircraft name are refused.
    if (!std::regex_match(stamp, m, stampPattern) || !isSensorWord(sensor) ||
        !std::regex_match(aircraft, aircraftPattern)) {
        error = path + " is not a run folder (…/<aircraft>/<sensor>/<UTC time>)";
        return false;
    }
    std::error_code ec;
    if (!fs::is_directory(p, ec)) {
        error = path + " is not a folder";
        return false;
    }
    run.path = p.string();
    run.aircraft = aircraft;
    run.sensor = sensor;
    run.stamp = stamp;
    // Rebuilt from the matched digits without the suffix: "20261221T193402Z-2" gives
    // "2026-12-21T19:34:02Z", the same text IsoStamp gave when the run was made.
    run.timeIso = m[1].str() + "-" + m[2].str() + "-" + m[3].str() + "T" + m[4].str() + ":" +
                  m[5].str() + ":" + m[6].str() + "Z";
    return true;
}

bool WriteNewFile(const std::string& path, const void* bytes, size_t size, std::string& error) {
    struct stat existing {};
    // Gives an early, clear message, and lstat also notices a symbolic link that points nowhere.
    // The guarantee itself comes from the rename below, since the name may be taken in between.
    if (::lstat(path.c_str(), &existing) == 0) {
        error = path + " exists already; the archive never replaces a file";
        return false;
    }
    const std::string temporary = temporaryNameFor(path);
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = systemError("cannot create", temporary);
        return false;
    }
    // The data is flushed before the rename, so the final name does not appear ahead of contents
    // that are still unwritten.
    const bool written = writeAll(fd, static_cast<const uint8_t*>(bytes), size) && ::fsync(fd) == 0;
    const int writeErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        // close may have changed errno, so a failed write or flush gets its own saved reason back;
        // if only close failed, its errno stands.
        errno = written ? errno : writeErrno;
        error = systemError("cannot write", temporary);
        ::unlink(temporary.c_str());
        return false;
    }
    if (!renameNoReplace(temporary, path)) {
        // The message is built before the unlink, which could overwrite errno.
        error = systemError("cannot put in place", path);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool ReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                   std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = systemError("cannot read", path);
        return false;
    }
    struct stat info {};
    // Checked on the open descriptor, so the type and size belong to the very file that is read
    // below, even if the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<unsigned long long>(info.st_size) > maxBytes) {
        error = path + " is not a regular file of at most " + std::to_string(maxBytes) + " bytes";
        ::close(fd);
        return false;
    }
    bytes.assign(static_cast<size_t>(info.st_size), 0);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    // The loop also stops at an early end of file or a read error, so a file that became shorter
    // is reported instead of being padded with zeros.
    if (done != bytes.size()) {
        error = path + " changed while it was read";
        return false;
    }
    return true;
}

bool WriteBefore(const RunFolder& run, const void* param, size_t paramSize, const void* tables,
                 size_t tablesSize, const void* imu, size_t imuSize, std::string& error) {
    const std::string folder = run.path + "/" + kBeforeFolder;
    // Fails if the folder exists already, so a run's backup can be started only once.
    if (::mkdir(folder.c_str(), 0755) != 0) {
        error = systemError("cannot create", folder);
        return false;
    }
    // Stops at the first failure and leaves the files already written in place.
    return WriteNewFile(folder + "/" + kParamFile, param, paramSize, error) &&
           WriteNewFile(folder + "/" + kTablesFile, tables, tablesSize, error) &&
           WriteNewFile(folder + "/" + kImuFile, imu, imuSize, error);
}

bool KeepAfter(const RunFolder& run, const std::vector<std::string>& uploadedFiles,
               std::string& error) {
    const std::string folder = run.path + "/" + kAfterFolder;
    if (::mkdir(folder.c_str(), 0755) != 0) {
        error = systemError("cannot create", folder);
        return false;
    }
    for (const std::string& file : uploadedFiles) {
        std::vector<uint8_t> bytes;
        // Only the last path component is kept, so two uploaded files with the same name in
        // different folders collide, and the second one fails.
        if (!ReadWholeFile(file, kMaxArchivedFile, bytes, error) ||
            !WriteNewFile(folder + "/" + fs::path(file).filename().string(), bytes.data(),
                          bytes.size(), error))
            return false;
    }
    return true;
}

bool SplitBeforeTables(const RunFolder& run, const std::string& table1, const std::string& table2,
                       std::string& error) {
    std::vector<uint8_t> tables;
    const std::string path = run.path + "/" + kBeforeFolder + "/" + kTablesFile;
    if (!ReadWholeFile(path, kMaxArchivedFile, tables, error))
        return false;
    if (tables.empty() || tables.size() % 2 != 0) {
        error = path + " holds " + std::to_string(tables.size()) +
                " bytes, which are not two tables of equal size";
        return false;
    }
    // A file of 6 bytes gives bytes 0 to 2 to camera 1 and bytes 3 to 5 to camera 2. If the second
    // write fails, the first file remains.
    const size_t half = tables.size() / 2;
    return WriteNewFile(table1, tables.data(), half, error) &&
           WriteNewFile(table2, tables.data() + half, half, error);
}

}  // namespace ocuarchive
