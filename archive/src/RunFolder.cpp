/*
 * Creates, names and recognises run folders, laid out as root/aircraft/sensor/time, and reads and
 * writes the files in them. A run begins with CreateRunFolder, which claims a new folder;
 * WriteBefore and KeepAfter then each make a subfolder in it and can report the name, length and
 * digest of what they stored. New files go through WriteNewFile, which does not replace an
 * existing one. Both read functions end in readOpened, which accepts only a regular file of
 * limited size that holds still while it is read.
 */
#include "ocuarchive/RunFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>

#include "digest/digest.h"
#include "halvobase.h"
#include "safewrite/safewrite.h"

namespace ocuarchive {

namespace {

namespace fs = std::filesystem;

// Sixteen hex digits are the first 64 bits of the SHA-256. The aircraft pattern in ParseRunFolder
// expects the same count, so the two must change together.
constexpr int kAircraftDigits = 16;
constexpr int kMaxRunsPerSecond = 100;

// Takes its reason from errno, so call it before anything else can overwrite that value.
std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

bool isSensorWord(const std::string& word) {
    for (int id = 0; id < HalvoBase::kSensorCount; ++id) {
        if (word == HalvoBase::sensorWord(id))
            return true;
    }
    return false;
}

// The text must fit in 31 characters and a closing zero; the longer of the two patterns used here
// makes 20 with a four-digit year.
std::string formatUtc(std::time_t time, const char* pattern) {
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32] = {};
    std::strftime(text, sizeof text, pattern, &utc);
    return text;
}

// Never through a link at the name, and never blocked on a pipe or a device that was put there:
// what is not a regular file is refused once it is open.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Empty parts are dropped, so "before//x" gives "before" and "x", and an empty name gives no parts
// at all.
std::vector<std::string> splitPath(const std::string& name) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        if (end > start)
            parts.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Reads the file open at `fd` (closed here; negative: the open failed with errno), which must
// be a regular file of at most `maxBytes`, whatever its size turns out to be while it is read.
bool readOpened(int fd, const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                std::string& error, unsigned* mode, bool* missing = nullptr) {
    // errno still belongs to the failed open here, so it is examined before any other call.
    if (missing != nullptr)
        *missing = fd < 0 && errno == ENOENT;
    if (fd < 0) {
        // With O_NOFOLLOW, open reports a link at the last part of the path as ELOOP.
        error = errno == ELOOP ? path + " is a link; the archive does not follow links"
                               : systemError("cannot read", path);
        return false;
    }
    struct stat info {};
    // Asks the open descriptor rather than the path, so the answer is about the very file that
    // will be read even if the name is given to another one meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<unsigned long long>(info.st_size) > maxBytes) {
        error = path + " is not a regular file of at most " + std::to_string(maxBytes) + " bytes";
        ::close(fd);
        return false;
    }
    bytes.assign(static_cast<size_t>(info.st_size), 0);
    size_t done = 0;
    bool grew = false;
    while (true) {
        if (done == bytes.size()) {
            // One byte more than it said tells a file that is still growing.
            uint8_t extra = 0;
            ssize_t n = 0;
            // A signal can interrupt the read before any byte arrives; that is no result, so it is
            // tried again.
            do {
                n = ::read(fd, &extra, 1);
            } while (n < 0 && errno == EINTR);
            grew = n > 0;
            break;
        }
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Stopping short leaves `done` below the announced size, which the test after the loop
        // turns into an error.
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done != bytes.size() || grew) {
        error = path + " changed while it was read";
        return false;
    }
    // Keeps the permission bits together with set-user-ID, set-group-ID and sticky, and drops the
    // file type.
    if (mode != nullptr)
        *mode = static_cast<unsigned>(info.st_mode) & 07777;
    return true;
}

}  // namespace

// Names an aircraft by a shortened digest, so the same 64 bytes always lead to the same folder and
// the identifier itself does not appear in the path.
std::string AircraftName(const uint8_t (&ident)[64]) {
    return digest::sha256Hex(ident, sizeof ident).substr(0, kAircraftDigits);
}

std::string FolderStamp(std::time_t time) {
    return formatUtc(time, "%Y%m%dT%H%M%SZ");
}

std::string IsoStamp(std::time_t time) {
    return formatUtc(time, "%Y-%m-%dT%H:%M:%SZ");
}

// The folder is named after the current UTC second. Further runs in that second get "-2", "-3" and
// so on up to "-100", after which the call gives up.
bool CreateRunFolder(const std::string& root, const std::string& aircraft,
                     const std::string& sensorWord, RunFolder& run, std::string& error) {
    if (root.empty() || aircraft.empty() || !isSensorWord(sensorWord)) {
        error = "no archive folder, aircraft or sensor for the run folder";
        return false;
    }
    const std::string parent = root + "/" + aircraft + "/" + sensorWord;
    std::error_code ec;
    fs::create_directories(parent, ec);
    // Asks for the outcome instead of looking at `ec`, so a folder that was already there is as
    // good as a new one.
    if (!fs::is_directory(parent, ec)) {
        error = "cannot create the archive folder " + parent;
        return false;
    }
    const std::time_t now = std::time(nullptr);
    const std::string stamp = FolderStamp(now);
    for (int n = 1; n <= kMaxRunsPerSecond; ++n) {
        const std::string name = n == 1 ? stamp : stamp + "-" + std::to_string(n);
        const std::string path = parent + "/" + name;
        // mkdir either creates the folder or fails, so two programs running at once cannot both
        // claim one name. Testing for existence first would leave a gap between the two steps.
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

// The reverse of CreateRunFolder: the last three parts of the path are read as aircraft, sensor
// and time. `run` is filled only after all checks have passed.
bool ParseRunFolder(const std::string& path, RunFolder& run, std::string& error) {
    fs::path p = fs::path(path).lexically_normal();
    // A path ending in a slash has an empty last part; its parent is the same folder without the
    // slash.
    if (!p.has_filename())
        p = p.parent_path();
    const std::string stamp = p.filename().string();
    const std::string sensor = p.parent_path().filename().string();
    const std::string aircraft = p.parent_path().parent_path().filename().string();
    static const std::regex stampPattern(R"((\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z(-\d+)?)");
    static const std::regex aircraftPattern("[0-9a-f]{16}");
    std::smatch m;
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
    // Rebuilt from the first six groups, so the "-2" of a second run in the same second does not
    // reach the time.
    run.timeIso = m[1].str() + "-" + m[2].str() + "-" + m[3].str() + "T" + m[4].str() + ":" +
                  m[5].str() + ":" + m[6].str() + "Z";
    return true;
}

// The mask removes execute and set-ID bits: a mode of 0755 becomes 0644.
bool WriteNewFile(const std::string& path, const void* bytes, size_t size, std::string& error,
                  unsigned mode) {
    bool existed = false;
    if (safewrite::createFile(path, bytes, size, &error, mode & 0666, &existed))
        return true;
    if (existed)
        error = path + " exists already; the archive never replaces a file";
    return false;
}

// O_NOFOLLOW guards only the last part of `path`; links in the folders above it are followed.
// ReadRunFile is stricter below the run folder.
bool ReadWholeFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& bytes,
                   std::string& error, unsigned* mode, bool* missing) {
    return readOpened(::open(path.c_str(), kReadFlags), path, maxBytes, bytes, error, mode,
                      missing);
}

bool ReadRunFile(const std::string& runFolder, const std::string& name, size_t maxBytes,
                 std::vector<uint8_t>& bytes, std::string& error, unsigned* mode) {
    const std::string path = runFolder + "/" + name;
    // The run folder itself may be reached through a link, as O_NOFOLLOW is not given here.
    int at = ::open(runFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) {
        error = systemError("cannot open the run folder", runFolder);
        return false;
    }
    // Every folder below the run folder is opened from the one above it, none through a link.
    const std::vector<std::string> parts = splitPath(name);
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next =
            ::openat(at, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close can change errno, so the reason for a failed openat is saved across it.
        const int openErrno = errno;
        ::close(at);
        if (next < 0) {
            errno = openErrno;
            error = systemError("cannot open (a link is not followed)", runFolder + "/" + parts[i]);
            return false;
        }
        at = next;
    }
    const int fd = parts.empty() ? -1 : ::openat(at, parts.back().c_str(), kReadFlags);
    const int openErrno = errno;
    ::close(at);
    // readOpened takes the reason for a negative descriptor from errno.
    errno = openErrno;
    return readOpened(fd, path, maxBytes, bytes, error, mode);
}

// mkdir fails if the folder exists, so this works once for each run. A file is added to `kept`
// only after it has been written, so after a failure the list names just the files that were
// stored.
bool WriteBefore(const RunFolder& run, const void* param, size_t paramSize, const void* tables,
                 size_t tablesSize, const void* imu, size_t imuSize, std::string& error,
                 std::vector<KeptFile>* kept) {
    const std::string folder = run.path + "/" + kBeforeFolder;
    if (::mkdir(folder.c_str(), 0755) != 0) {
        error = systemError("cannot create", folder);
        return false;
    }
    const struct {
        const char* name;
        const void* bytes;
        size_t size;
    } files[] = {{kParamFile, param, paramSize},
                 {kTablesFile, tables, tablesSize},
                 {kImuFile, imu, imuSize}};
    for (const auto& f : files) {
        if (!WriteNewFile(folder + "/" + f.name, f.bytes, f.size, error))
            return false;
        if (kept != nullptr)
            kept->push_back({std::string(kBeforeFolder) + "/" + f.name, f.size,
                             digest::sha256Hex(f.bytes, f.size)});
    }
    return true;
}

// Copies the files under their last path part only. Two uploads with the same file name from
// different folders therefore collide, and the second one fails. Each copy takes over its source's
// permission bits, within the mask of WriteNewFile.
bool KeepAfter(const RunFolder& run, const std::vector<std::string>& uploadedFiles,
               std::string& error, std::vector<KeptFile>* kept) {
    const std::string folder = run.path + "/" + kAfterFolder;
    if (::mkdir(folder.c_str(), 0755) != 0) {
        error = systemError("cannot create", folder);
        return false;
    }
    for (const std::string& file : uploadedFiles) {
        std::vector<uint8_t> bytes;
        unsigned mode = kArchiveFileMode;
        const std::string name = fs::path(file).filename().string();
        if (!ReadWholeFile(file, kMaxArchivedFile, bytes, error, &mode) ||
            !WriteNewFile(folder + "/" + name, bytes.data(), bytes.size(), error, mode))
            return false;
        if (kept != nullptr)
            kept->push_back({std::string(kAfterFolder) + "/" + name, bytes.size(),
                             digest::sha256Hex(bytes.data(), bytes.size())});
    }
    return true;
}

}  // namespace ocuarchive
