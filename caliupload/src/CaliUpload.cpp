/*
 * Turns a calibration result file into the files the aircraft takes, uploads them for one camera,
 * and accepts the upload only once the aircraft has sent the same bytes back. ConvertAndUpload
 * runs the chain: ConvertResult fills a DeviceFiles with paths and writes the files, then
 * UploadWithReadBack sends and checks them. The steps hand data over through the disk, so old
 * outputs are removed first, and a converter that wrote nothing is noticed by the size check
 * before sending.
 */
#include "caliupload/CaliUpload.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "HalvoClientWin.h"
#include "digest/digest.h"
#include "dputool/dputransmap.h"
#include "halvobase.h"
#include "resultconvert/calibrst2calibbin.h"
#include "resultfiles/calibresult.h"

namespace caliupload {

namespace {

// The converter's table files are given time to settle before the next step reads them.
constexpr auto kAfterTableWrite = std::chrono::milliseconds(500);

// Size by seeking to the end; 0 for a file that cannot be opened. A folder opens on this
// platform but has no size to speak of, so it counts as 0 too.
long long fileSize(const std::string& path) {
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored))
        return 0;
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file.is_open())
        return 0;
    const std::streamoff size = file.tellg();
    // tellg gives -1 on failure, which counts as 0 here, so callers need just one test for
    // missing, unreadable and empty.
    return size < 0 ? 0 : static_cast<long long>(size);
}

// An empty std::function throws when called, so callers may leave the trace out and still pass it
// through here.
void traceStep(const std::function<void(std::string_view)>& trace, std::string_view line) {
    if (trace)
        trace(line);
}

}  // namespace

// For an unknown camera bit the three strings stay as they were; deviceFilesOf passes empty ones
// and takes an empty param as the failure. The leading slash lets the names be appended straight
// to a folder.
void sensorFileNames(int camMask, std::string& lut1, std::string& lut2, std::string& param) {
    const int camId = HalvoBase::camIdOfBit(camMask);
    if (camId < 0)
        return;
    const std::string word = HalvoBase::sensorWord(camId);
    lut1 = "/" + word + "Lut1.dat";
    lut2 = "/" + word + "Lut2.dat";
    param = "/" + word + "Calib.dat";
}

// Builds paths without touching the disk, and leaves files unchanged when it returns false. The
// two remap names carry no sensor word, so all cameras share them within one dataDir: conversions
// into the same dataDir must run one after the other.
bool deviceFilesOf(const std::string& dataDir, int camMask, DeviceFiles& files) {
    std::string lut1, lut2, param;
    sensorFileNames(camMask, lut1, lut2, param);
    if (param.empty())
        return false;
    files.folder = dataDir + "/halvo";
    files.param = files.folder + param;
    files.paramDump = HalvoBase::dumpPathOf(files.param);
    files.remaps[0] = files.folder + "/reproRemap1.dat";
    files.remaps[1] = files.folder + "/reproRemap2.dat";
    files.tables[0] = files.folder + lut1;
    files.tables[1] = files.folder + lut2;
    return true;
}

// Without this, a conversion that failed would leave an earlier run's files in place, and they
// would pass the size check and be uploaded as new.
void RemovePreviousOutputs(const DeviceFiles& files) {
    for (const std::string* path : {&files.param, &files.paramDump, &files.remaps[0],
                                    &files.remaps[1], &files.tables[0], &files.tables[1]}) {
        std::error_code ignored;
        // remove would also delete an empty folder that happens to bear one of these names, so
        // folders are passed over.
        if (!std::filesystem::is_directory(*path, ignored))
            std::filesystem::remove(*path, ignored);
    }
}

int TryUploadVisionCaliParams(HalvoClientWin& client, int camMask, const std::string& paramPath,
                              const std::string* tablePaths, const PublishedSink& published,
                              int attempts, const std::function<void(std::string_view)>& trace,
                              UploadOutcome* outcome) {
    return UploadWithReadBack(client, kUploadCalibSet, camMask, paramPath, tablePaths, published,
                              attempts, trace, outcome);
}

// Returns 0 only when a read-back matched all three files, otherwise -1 with the last attempt's
// reason. A -1 does not mean the aircraft is unchanged: outcome->published tells how many uploads
// went out whole. A failed read-back leads to another attempt, while a failed send or a lost link
// ends the call.
int UploadWithReadBack(HalvoClientWin& client, int calibSet, int camMask,
                       const std::string& paramPath, const std::string* tablePaths,
                       const PublishedSink& published, int attempts,
                       const std::function<void(std::string_view)>& trace, UploadOutcome* outcome) {
    UploadOutcome local;
    // Callers may pass no outcome; the local one stands in, so the code below writes without null
    // tests.
    UploadOutcome& out = outcome != nullptr ? *outcome : local;
    out = UploadOutcome{};
    if (tablePaths == nullptr) {
        out.reason = "no table files to upload: nothing was sent";
        return -1;
    }
    // The order parameter file, first table, second table is the same in paths, sent and received;
    // the comparison goes by index.
    const std::string* paths[3] = {&paramPath, &tablePaths[0], &tablePaths[1]};
    for (const std::string* path : paths) {
        if (fileSize(*path) <= 0) {
            out.reason = *path + " is missing or empty: nothing was sent";
            return -1;
        }
    }
    // Both tables travel in one message, so their sum is what has to fit: at most 8388608 - 44 - 1
    // = 8388563 bytes.
    const long long tableBytes = fileSize(tablePaths[0]) + fileSize(tablePaths[1]);
    // What the link cannot carry in one message it refuses; said here, before anything goes.
    if (!HalvoClientWin::FitsInOneMessage(fileSize(paramPath)) ||
        !HalvoClientWin::FitsInOneMessage(tableBytes)) {
        out.reason = "the upload (a " + std::to_string(fileSize(paramPath)) +
                     "-byte parameter file, " + std::to_string(tableBytes) +
                     " bytes of tables) is too large for one message of the link (8 MiB): "
                     "nothing was sent";
        return -1;
    }
    // Hashed once for all attempts, while PublishCalib is given the paths each time: the files
    // must not change until this function returns.
    std::string sent[3];
    for (int i = 0; i < 3; ++i)
        sent[i] = digest::md5HexOfFile(*paths[i]);

    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Without a link the library sends nothing: that is no upload, not a cut one.
        if (!client.HasConnected()) {
            out.reason = attempt == 0 ? "no link to the aircraft: nothing was sent"
                                      : "the link was lost after attempt " +
                                            std::to_string(attempt) + ": nothing more was sent";
            return -1;
        }
        if (!client.PublishCalib(calibSet, camMask, paramPath, tablePaths)) {
            // Whatever stopped it (a link gone, an aircraft that reads too slowly) stops the
            // next attempt as well: no use sending again on a link that was dropped.
            out.cut = true;
            out.reason =
                "attempt " + std::to_string(attempt + 1) + ": the upload did not go out whole (" +
                (client.HasConnected() ? "the link refused it" : "the link was lost or dropped") +
                ")";
            traceStep(trace, "publish: " + out.reason);
            return -1;
        }
        // Counted before the read-back, so an upload that went out still shows when no answer
        // comes.
        out.published = attempt + 1;
        if (published)
            published(attempt + 1);
        HalvoBase::CalibParam param{};
        HalvoBase::CalibRemap remap{};
        HalvoBase::CaIMUParam imu{};
        HalvoClientWin::CalibReceived arrived;
        // If the link drops during this wait, the call fails like a time-out, and the HasConnected
        // test of the next attempt tells the two apart. remap.data is valid only until the next
        // successful GetCalib, so it is hashed within this same pass.
        if (!client.GetCalib(calibSet, camMask, &param, &remap, &imu, kReadBackTimeoutMs,
                             &arrived)) {
            out.reason = "the read-back of set " + std::to_string(calibSet) + " got no answer";
            continue;
        }
        // A short record arrives zero-filled and could match a file that is zero there too.
        if (arrived.param < static_cast<int64_t>(sizeof param)) {
            out.reason = "the read-back's parameter reply holds " + std::to_string(arrived.param) +
                         " of " + std::to_string(sizeof param) + " bytes";
            traceStep(trace, "read-back: " + out.reason);
            continue;
        }
        if (remap.data == nullptr || remap.size != tableBytes) {
            out.reason = "the read-back's table reply of " + std::to_string(remap.size) +
                         " bytes is not the two whole tables sent (" + std::to_string(tableBytes) +
                         " bytes)";
            traceStep(trace, "read-back: " + out.reason);
            continue;
        }
        // The two tables come back one after the other; an odd last byte belongs to neither.
        const size_t half = static_cast<size_t>(remap.size) / 2;
        // The record is hashed at its full struct size, so a parameter file of any other length
        // does not match. The tables must be equally long: 100 and 100 bytes split at 100, but 96
        // and 104 would also split at 100 and match neither.
        const std::string received[3] = {
            digest::md5Hex(&param, sizeof param),
            digest::md5Hex(remap.data, half),
            digest::md5Hex(remap.data + half, half),
        };
        if (received[0] == sent[0] && received[1] == sent[1] && received[2] == sent[2]) {
            out.reason.clear();
            return 0;
        }
        out.reason = "the aircraft did not return the files unchanged";
    }
    return -1;
}

// True means the steps ran, not that the files are good: no converter result is checked here.
bool ConvertResult(int camMask, const std::string& resultPath, const std::string& dataDir,
                   int lutWidth, int lutHeight, DeviceFiles& files,
                   const std::function<void(std::string_view)>& trace) {
    if (!deviceFilesOf(dataDir, camMask, files))
        return false;
    std::error_code ignored;
    std::filesystem::create_directories(files.folder, ignored);
    // Has to come before the converter runs, or it would delete the fresh outputs.
    RemovePreviousOutputs(files);

    HalvoBase::calibRst2calibBin(resultPath, files.param, files.remaps);
    traceStep(trace, "calibRst2calibBin done");
    // A negative size would wrap when made unsigned, -1 becoming 4294967295, so it is raised to 0
    // first.
    const auto width = static_cast<uint32_t>(std::max(lutWidth, 0));
    const auto height = static_cast<uint32_t>(std::max(lutHeight, 0));
    for (int i = 0; i < 2; ++i) {
        // Reads the remap files calibRst2calibBin was told to write, so it must follow that call.
        // The pause comes after each table, the last one too, which adds a second in total.
        dpuTransMap(files.remaps[i].c_str(), files.tables[i].c_str(), width, height);
        std::this_thread::sleep_for(kAfterTableWrite);
    }
    return true;
}

// An unknown camera and a failed upload both give -1; no outcome is passed on, so details reach
// the caller only through trace.
int ConvertAndUpload(HalvoClientWin& client, int camMask, const std::string& resultPath,
                     const std::string& dataDir, int lutWidth, int lutHeight,
                     const std::function<void(std::string_view)>& trace,
                     const PublishedSink& published) {
    DeviceFiles files;
    if (!ConvertResult(camMask, resultPath, dataDir, lutWidth, lutHeight, files, trace))
        return -1;
    return TryUploadVisionCaliParams(client, camMask, files.param, files.tables, published,
                                     kUploadAttempts, trace);
}

}  // namespace caliupload
