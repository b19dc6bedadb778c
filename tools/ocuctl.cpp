// ocuctl: the aircraft from the command line, through the link library's exported class only.
#include <HalvoClientWin.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "caliupload/CaliArchive.h"
#include "digest/digest.h"
#include "ocuctl_archive.h"
#include "ocuctl_fleet.h"
#include "safewrite/safewrite.h"

namespace {

// The help text tells users the link is made within "up to 5 s", so a new value here needs that
// sentence changed as well.
constexpr int kLinkTimeoutMs = 5000;
constexpr int kReplyTimeoutMs = 3000;
// Counted from the last sign that a frame arrived, saved or dropped, and not from the start of the
// command, so a long recording may run far beyond it.
constexpr int kFrameTimeoutMs = 5000;  // without a new frame the stream counts as stalled
constexpr const char* kOverwriteFactorySet = "--overwrite-factory-set";
// A message body must stay below 8 MiB with its 44-byte header.
constexpr size_t kMaxMessageBody = 8388608 - 44;

// The text is in two parts because run() prints ocuarchive::ArchiveUsage() between them. This part
// must therefore end with the "Archive options" heading, and kHelpTail must begin with a blank
// line to close the option list.
const char* kHelp =
    "usage: ocuctl [--aircraft HOST:PORT] [--archive DIR] [--database CONN] [--station NAME]\n"
    "              COMMAND ARGS...\n"
    "\n"
    "Talks to the aircraft through libHalvoClientWin. It connects the way the calibration tool\n"
    "does: the aircraft's USB port is switched to its network function and the link made\n"
    "(up to 5 s). With --aircraft HOST:PORT, or HALVO_AIRCRAFT=HOST:PORT in the environment, it\n"
    "connects straight to that address with no USB step (a virtual aircraft, for example).\n"
    "\n"
    "Commands:\n"
    "  firmware\n"
    "      prints version=<decimal> battery=<decimal> faults=0x<8 hex digits>\n"
    "  get-calib SET SENSORBIT OUTDIR\n"
    "      reads calibration set SET of a sensor and writes OUTDIR/param.dat (the 2168-byte\n"
    "      parameter record), OUTDIR/tables.dat (both remap tables as received) and\n"
    "      OUTDIR/imu.dat (304 bytes); a reply shorter than its record, or tables that are not\n"
    "      two whole tables, is a failure and writes nothing\n"
    "  publish SET SENSORBIT PARAMFILE TABLE1 TABLE2 [--overwrite-factory-set]\n"
    "      uploads a parameter file and the two table files into calibration set SET, reads\n"
    "      the set back and compares the MD5 digests of the three files with what the\n"
    "      aircraft returned; prints \"verified\" when all three match. Archived like a\n"
    "      calibration: the set as it was kept in before/ of a run folder (nothing is sent\n"
    "      when that fails), the files in after/, a history row. Set 1 holds the factory\n"
    "      calibration: publish 1 is refused unless --overwrite-factory-set is given.\n"
    "  stream SENSORBIT COUNT OUTDIR\n"
    "      subscribes the sensor's images, saves the picture of COUNT complete frames as\n"
    "      OUTDIR/frame_<n>.<ext> (n from 1, the extension from the picture's format), stops\n"
    "      the stream and prints how many it saved and how many it dropped (frames the\n"
    "      stream overwrote before they were saved); fails unless COUNT intact frames were\n"
    "      saved\n"
    "  history [--sync] [AIRCRAFT] [SENSOR]\n"
    "      prints the archive's history, one line per run, newest first: run number, time,\n"
    "      station, aircraft, sensor, kind, verdict, RMS, epipolar mean (px), uploaded,\n"
    "      verified, run folder; AIRCRAFT (16 hex digits) and SENSOR (front, ...) narrow it (no\n"
    "      link needed). --sync first records the runs this station queued while the history\n"
    "      could not be reached (DIR/history-queue); it fails while one still cannot be\n"
    "      recorded\n"
    "  restore RUNFOLDER [--force]\n"
    "      uploads the run folder's before/ to set 2 of its sensor (tables.dat split into its\n"
    "      two tables), reads it back, compares MD5 digests and prints \"verified\". The restore\n"
    "      is archived and recorded like any upload. The aircraft and sensor are those the\n"
    "      run's archive.json names. Refused before the aircraft is touched: files that are\n"
    "      links or not regular, larger than 16 MiB, not of the length and SHA-256 archive.json\n"
    "      recorded, not a plausible record of that sensor with its two whole tables. A run\n"
    "      folder of another aircraft than the one connected is refused unless --force is\n"
    "      given.\n"
    "  restore --run ID [--force]\n"
    "      the same for the run numbered ID in the history (`history` shows the numbers),\n"
    "      from the files the database keeps alone: each is checked against its SHA-256 there\n"
    "      and then as a run folder's, so a station restores what another station archived\n"
    "  fleet-report OUT.html\n"
    "      draws the fleet page from the whole history (no link needed): the sensors that\n"
    "      drifted beyond 1 % of baseline or 0.5 deg since their previous verified\n"
    "      calibration, each station's runs, refusals, baseline changes and screen bias, and\n"
    "      each aircraft's sensors over time against the limits; its data is kept beside it\n"
    "      as OUT.json. A station whose baselines run consistently long or short (its screen\n"
    "      not the size the tool believes) and each drifted sensor are also named on standard\n"
    "      error\n"
    "\n"
    "Archive options (else [ARCHIVE] Folder, Database, Station in the Ocuvane.ini beside\n"
    "ocuctl):\n";

const char* kHelpTail =
    "\n"
    "SENSORBIT: 1 front, 2 rear, 4 bottom, 8 right, 16 left, 32 top. SET: 1 holds the factory\n"
    "calibration, 2 the uploaded one. OUTDIR is created when missing.\n"
    "\n"
    "Exit status: 0 on success; 1 with one line on standard error otherwise (no link, link\n"
    "lost, time-out, short reply, upload not sent whole or not verified, unreadable or\n"
    "unwritable file, bad arguments).\n";

// Carries the one line that main prints after "ocuctl: ". It does not derive from std::exception,
// so a handler for that type does not catch it and main names both.
struct Failure {
    std::string message;
};

// Being noreturn lets parseSensorBit end in a call to it with no return statement. As it works by
// throwing, whatever must still be done on a failure, such as finishing an archived run or
// stopping the stream, has to come before the call or catch the Failure.
[[noreturn]] void fail(const std::string& message) {
    throw Failure{message};
}

// Accepts text only when strtol consumed all of it: "12x" leaves end at the x and is refused, and
// empty text is tested separately because end then already points at the terminator. Leading
// blanks and a sign pass, as strtol allows them.
int parseInt(const std::string& text, const char* what) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The INT32 comparison matters where long has 64 bits: 3000000000 is then read without an
    // errno, yet would not survive the cast to int.
    if (text.empty() || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX) {
        fail(std::string(what) + " must be a whole number, not \"" + text + "\"");
    }
    return static_cast<int>(value);
}

int parseCalibSet(const std::string& text) {
    const int set = parseInt(text, "SET");
    if (set != 1 && set != 2)
        fail("SET must be 1 or 2, not " + text);
    return set;
}

// Accepts exactly one sensor. The number is compared for equality with each sensor's bit, so a
// combination such as 3 (front and rear) is refused like any other unknown value.
int parseSensorBit(const std::string& text) {
    const int bit = parseInt(text, "SENSORBIT");
    for (int id = 0; id < HalvoBase::kSensorCount; ++id) {
        if (bit == HalvoBase::sensorBit(id))
            return bit;
    }
    fail("SENSORBIT must be 1, 2, 4, 8, 16 or 32, not " + text);
}

void makeFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The result of create_directories is not used, since it also returns false for a folder that
    // was already there. What counts is whether a folder exists at the path afterwards; a plain
    // file of that name fails here.
    if (!std::filesystem::is_directory(folder))
        fail("cannot create the folder " + folder);
}

// Through safewrite: a file of that name is always whole and a link planted at it is replaced,
// never written through.
void writeFile(const std::string& path, const void* data, size_t size) {
    std::string error;
    if (!safewrite::replaceFile(path, data, size, &error))
        fail("cannot write " + path + " (" + error + ")");
}

// An empty file gives an empty vector and no failure, so callers that need content must test for
// it, as readUpload does.
std::vector<uint8_t> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail())
        fail("cannot read " + path);
    return bytes;
}

// "link lost" when the link went away while waiting, else a time-out.
[[noreturn]] void failWaiting(HalvoClientWin& client, const std::string& what) {
    fail(client.HasConnected() ? "time-out waiting for " + what
                               : "link lost while waiting for " + what);
}

// A reply at least as long as its record.
void needWhole(int64_t received, size_t record, const std::string& what) {
    // The record size is cast to the signed type so that a negative count compares as too small
    // instead of wrapping to a huge unsigned number. For the 2168-byte parameter record, 2000
    // received bytes fail, while 2168 or more pass.
    if (received < static_cast<int64_t>(record)) {
        fail("the " + what + " reply holds " + std::to_string(received) + " of " +
             std::to_string(record) + " bytes");
    }
}

// Size of a readable file; failure for one that cannot be read.
uintmax_t readableSize(const std::string& path) {
    // The file is opened as well as measured, because its size can be had without the right to
    // read it. Directories are tested on their own, since opening one for reading can succeed.
    std::ifstream in(path, std::ios::binary);
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (!in || error || std::filesystem::is_directory(path))
        fail("cannot read " + path);
    return size;
}

// The file name extension of an encoded picture, from its first bytes.
std::string pictureExtension(const uint8_t* data, size_t size) {
    // The length is passed explicitly because some signatures contain zero bytes, at which a
    // string function would stop. The size test comes first, so a picture shorter than its
    // signature is never read past its end.
    const auto starts = [&](const char* magic, size_t n, size_t at = 0) {
        return size >= at + n && std::memcmp(data + at, magic, n) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8))
        return "png";
    if (starts("\xFF\xD8\xFF", 3))
        return "jpg";
    if (starts("BM", 2))
        return "bmp";
    if (starts("II*\0", 4) || starts("MM\0*", 4))
        return "tif";
    // RIFF is a container shared with other formats, so the type at offset 8 must match too; the
    // four bytes between hold a length and are ignored.
    if (starts("RIFF", 4) && starts("WEBP", 4, 8))
        return "webp";
    if (starts("\0\0\0\x0CjP  ", 8))
        return "jp2";
    if (size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6') {
        static const char* const kinds[] = {"pbm", "pgm", "ppm"};
        // The digits 1 to 3 are the plain and 4 to 6 the raw variants of the same three kinds, so
        // the remainder selects the extension: for P5, ('5' - '1') % 3 is 4 % 3 = 1, which gives
        // "pgm".
        return kinds[(data[1] - '1') % 3];
    }
    // An unrecognised picture is still saved, under a neutral extension, so the format never makes
    // a stream fail.
    return "bin";
}

// The count must match exactly, so flags have to be taken out of args before this call.
void needArgs(const std::vector<std::string>& args, size_t count, const char* usage) {
    if (args.size() != count)
        fail(std::string("usage: ocuctl [--aircraft HOST:PORT] ") + usage);
}

void commandFirmware(HalvoClientWin& client) {
    HalvoBase::FirmwareID firmware{};
    int64_t received = 0;
    // Two different failures are told apart: no reply in time or a lost link here, and a reply
    // that came but was too short in needWhole below. Without the second test the zeros the record
    // was initialised with would be printed as readings.
    if (!client.GetFirmwareID(&firmware, kReplyTimeoutMs, &received))
        failWaiting(client, "the firmware identification");
    needWhole(received, sizeof firmware, "firmware identification");
    std::printf("version=%u battery=%d faults=0x%08x\n", firmware.firmwareVersion,
                firmware.batteryPercent, firmware.sensorFaultMask);
}

// One GetCalib call fills all three records. Each of them is checked before the first file is
// written, so a short or malformed reply leaves the folder without new files.
void commandGetCalib(HalvoClientWin& client, int set, int bit, const std::string& folder) {
    makeFolder(folder);
    HalvoBase::CalibParam param{};
    HalvoBase::CalibRemap remap{};
    HalvoBase::CaIMUParam imu{};
    HalvoClientWin::CalibReceived received;
    if (!client.GetCalib(set, bit, &param, &remap, &imu, kReplyTimeoutMs, &received)) {
        failWaiting(client,
                    "calibration set " + std::to_string(set) + " of sensor " + std::to_string(bit));
    }
    needWhole(received.param, sizeof param, "parameter");
    needWhole(received.imu, sizeof imu, "IMU");
    // remap.size becomes the length written to tables.dat, so this test has to stay ahead of the
    // write.
    if (!HalvoClientWin::HoldsTwoWholeTables(remap)) {
        fail("the table reply of " + std::to_string(remap.size) + " bytes is not two whole tables");
    }
    writeFile(folder + "/tables.dat", remap.data, static_cast<size_t>(remap.size));
    writeFile(folder + "/param.dat", &param, sizeof param);
    writeFile(folder + "/imu.dat", &imu, sizeof imu);
    std::printf(
        "wrote %s/param.dat (%zu bytes), %s/tables.dat (%lld bytes), %s/imu.dat (%zu "
        "bytes)\n",
        folder.c_str(), sizeof param, folder.c_str(), static_cast<long long>(remap.size),
        folder.c_str(), sizeof imu);
}

// The three files of an upload, read and checked before anything touches the link.
struct Upload {
    // The digests and the printed sizes come from these bytes, while PublishCalib is given the
    // paths. The read-back is thus compared with the files as they were when the arguments were
    // checked.
    std::vector<uint8_t> param, table1, table2;
};

Upload readUpload(const std::string& paramPath, const std::string& table1,
                  const std::string& table2) {
    // The sizes are not needed here; the calls are made for their failures, so that a missing
    // file, a directory or an unreadable file is reported by name before anything is loaded.
    readableSize(paramPath);
    readableSize(table1);
    readableSize(table2);
    Upload upload{readWholeFile(paramPath), readWholeFile(table1), readWholeFile(table2)};
    if (upload.param.empty())
        fail(paramPath + " is empty");
    const size_t tables = upload.table1.size() + upload.table2.size();
    // Only both tables being empty is refused here, because the two are measured as one body.
    if (tables == 0)
        fail("both table files are empty");
    // The parameter file and the pair of tables are held to the limit separately, and the tables
    // by their sum. The limit is 8388608 - 44 = 8388564, so two tables of 4194304 bytes each,
    // 8388608 together, are refused although either alone would fit.
    if (tables >= kMaxMessageBody || upload.param.size() >= kMaxMessageBody) {
        fail("too large for one message (8 MiB with its header): " +
             (upload.param.size() >= kMaxMessageBody ? paramPath : table1 + " + " + table2));
    }
    return upload;
}

// Uploads the three files into the set and reads it back once: empty when the aircraft holds
// them, else what went wrong. `sent`: whether anything may have reached the set.
std::string publishAndVerify(HalvoClientWin& client, int set, int bit, const std::string& paramPath,
                             const std::string* tables, const Upload& upload, bool& sent) {
    // Set on every path, because commandPublish uses it both for the history row and to decide
    // whether the set has to be examined after a failure.
    sent = false;
    if (!client.PublishCalib(set, bit, paramPath, tables)) {
        // Refusals come before the first byte and were checked for already: this one was cut.
        sent = true;
        return client.HasConnected() ? "the upload did not go out whole"
                                     : "the upload did not go out whole (link lost or dropped)";
    }
    sent = true;
    // The aircraft does not answer an upload: what it holds now is the only confirmation.
    HalvoBase::CalibParam param{};
    HalvoBase::CalibRemap remap{};
    HalvoBase::CaIMUParam imu{};
    HalvoClientWin::CalibReceived received;
    if (!client.GetCalib(set, bit, &param, &remap, &imu, kReplyTimeoutMs, &received)) {
        return client.HasConnected()
                   ? "time-out waiting for the read-back of set " + std::to_string(set)
                   : "link lost while waiting for the read-back of set " + std::to_string(set);
    }
    // The digest below covers the whole record, including any tail the reply did not fill, so a
    // short reply would otherwise be reported as a different parameter file. The tables need no
    // such test: missing bytes change their digests.
    if (received.param < static_cast<int64_t>(sizeof param))
        return "the parameter read-back reply holds " + std::to_string(received.param) + " of " +
               std::to_string(sizeof param) + " bytes";
    // Both tables come back in one buffer, the first directly followed by the second, and are
    // split in the middle: 1000 bytes give two tables of 500. Two table files of unequal length
    // can therefore not verify. A size of zero or less gives two empty halves.
    const size_t half = remap.size > 0 ? static_cast<size_t>(remap.size) / 2 : 0;
    // Pairs the digest of each file sent with that of what came back. The aircraft's side of the
    // parameter digest always spans the full record, so a parameter file of another length ends as
    // not verified.
    const struct {
        const char* what;
        std::string sent, held;
    } files[] = {
        {"parameter", digest::md5Hex(upload.param.data(), upload.param.size()),
         digest::md5Hex(&param, sizeof param)},
        {"table 1", digest::md5Hex(upload.table1.data(), upload.table1.size()),
         digest::md5Hex(remap.data, half)},
        {"table 2", digest::md5Hex(upload.table2.data(), upload.table2.size()),
         digest::md5Hex(half > 0 ? remap.data + half : nullptr, half)},
    };
    // Stops at the first difference, so the message names one file even when several differ.
    for (const auto& file : files) {
        if (file.sent != file.held) {
            return "not verified: the aircraft's " + std::string(file.what) + " has MD5 " +
                   file.held + ", the file sent " + file.sent;
        }
    }
    return "";
}

// Every write of a set is archived as a calibration's is: the set as it was in before/, the
// files in after/, the run in the history before the first upload message and completed after.
void commandPublish(HalvoClientWin& client, const ocuarchive::ArchiveSettings& settings, int set,
                    int bit, const std::string& paramPath, const std::string& table1,
                    const std::string& table2, const Upload& upload) {
    const std::string tables[2] = {table1, table2};
    caliupload::ArchivedRun run;
    std::string problem;
    // The set number is handed over so that the copy in before/ is of the set about to be
    // overwritten, which may be set 1. A failure here ends the command with nothing sent.
    if (!caliupload::ArchiveBefore(client, bit, settings, "publish", run, problem, set))
        fail(problem);
    // A reference into the run, so the values assigned to row below are part of what
    // FinishArchivedRun is given.
    ocuarchive::HistoryRow& row = run.report.row;
    if (set == 1)
        row.note = "set 1 (the factory set) overwritten on request";
    bool sent = false;
    // A failure here does not leave the function: sent stays false, and the run is still finished
    // below with the reason among its steps.
    if (!caliupload::ArchiveAfter(run, paramPath, tables, "", problem)) {
        problem = "the files to upload could not be kept in the archive (" + problem +
                  "): nothing was uploaded";
    } else {
        caliupload::RecordUploading(run);
        problem = publishAndVerify(client, set, bit, paramPath, tables, upload, sent);
        // After a failure with something possibly sent, the set may no longer be what it was.
        // WhatSetHolds receives both the digests of the files sent and the earlier contents, and
        // its answer is added to the message.
        if (!problem.empty() && sent) {
            problem += "; " + caliupload::WhatSetHolds(
                                  client, set, bit, caliupload::DigestsOfFiles(paramPath, tables),
                                  run.before);
        }
    }
    // The two flags are independent: an upload that was cut, or whose read-back differed, is
    // recorded as uploaded but not verified.
    row.uploaded = sent;
    row.verified = problem.empty();
    run.report.steps.push_back(problem.empty() ? "published to set " + std::to_string(set) +
                                                     " and verified by read-back"
                                               : "the publish failed: " + problem);
    // Must come before fail(problem), which throws: otherwise a failed publish would leave its run
    // unfinished.
    const std::string historyProblem = caliupload::FinishArchivedRun(run);
    if (!run.folderGone)
        std::printf("archived in %s\n", run.folder.path.c_str());
    // Trouble with the history is only printed. The exit status follows problem alone, so a
    // verified publish succeeds even when its row could not be recorded.
    if (!historyProblem.empty())
        std::printf("%s%s\n",
                    run.folderGone ? "not archived: " : "history: ", historyProblem.c_str());
    if (!problem.empty())
        fail(problem);
    std::printf("published set %d of sensor %d: parameter %zu bytes, tables %zu bytes, verified\n",
                set, bit, upload.param.size(), upload.table1.size() + upload.table2.size());
}

// Polls the library for frames and writes each one out until COUNT are saved or a problem is set.
// Once subscribed, errors are collected in problem instead of thrown, so that every way out of the
// loop passes the call that stops the stream.
void commandStream(HalvoClientWin& client, int bit, int count, const std::string& folder) {
    if (count < 1)
        fail("COUNT must be at least 1");
    makeFolder(folder);
    if (!client.SubscribeRobotVision(10, 1, 2, bit))
        fail("cannot subscribe the image stream");
    int saved = 0;
    int64_t tornAfterTaking = 0;  // overwritten while being written out
    int64_t dropped = 0;
    std::string problem;
    // Starting the clock at the subscription gives the first frame the same 5 s as any later one.
    auto lastFrame = std::chrono::steady_clock::now();
    while (saved < count && problem.empty()) {
        // A fresh, zeroed record for each round, so the test for an empty picture cannot see
        // pointers left from the frame before.
        HalvoBase::RobotVision frame{};
        // Read first: once the link is seen gone, whatever came before it is in the store.
        const bool connected = client.HasConnected();
        const bool taken = client.GetRobotVision(bit, &frame, 0, 1000);
        // A frame dropped is a frame that arrived: the stream has not stalled.
        if (const int64_t now = client.GetRobotVisionDropped(bit) + tornAfterTaking;
            taken || now != dropped) {
            dropped = now;
            lastFrame = std::chrono::steady_clock::now();
        }
        if (taken) {
            // Tested before the path is built, since pictureExtension and writeFile both read
            // through this pointer.
            if (frame.data[0] == nullptr || frame.size[0] == 0) {
                problem = "frame " + std::to_string(frame.timestamp) + " has an empty picture";
                break;
            }
            // The picture stays in the receive buffer only for a while: saved at once, and
            // kept only when the stream has not overwritten it meanwhile.
            const std::string path = folder + "/frame_" + std::to_string(saved + 1) + "." +
                                     pictureExtension(frame.data[0], frame.size[0]);
            // The Failure is caught here because letting it reach main would skip the call that
            // ends the subscription.
            try {
                writeFile(path, frame.data[0], frame.size[0]);
            } catch (const Failure& f) {
                problem = f.message;
                break;
            }
            if (!client.IsRobotVisionIntact(bit)) {
                // The file may hold parts of two pictures. saved is not raised, so the next frame
                // takes the same number: if frame 3 is torn, the following one becomes frame_3
                // again. Removing the file also matters because that frame might get another
                // extension.
                std::remove(path.c_str());
                ++tornAfterTaking;
                continue;
            }
            // Only frames still intact after writing are counted, which is what makes COUNT a
            // number of whole pictures.
            ++saved;
        } else if (!connected) {
            // Reached only when no frame was taken, so frames still waiting after the link is lost
            // are saved first.
            problem = "link lost";
        } else if (std::chrono::steady_clock::now() - lastFrame >
                   std::chrono::milliseconds(kFrameTimeoutMs)) {
            problem = "time-out waiting for a frame";
        } else {
            // Keeps the polling from using a whole processor core while no frame is waiting.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Read once more because frames may have been dropped since the last look inside the loop, for
    // example while the last picture was written.
    dropped = client.GetRobotVisionDropped(bit) + tornAfterTaking;
    client.SubscribeRobotVision(-1, 1, 2, 0);
    const std::string tally = std::to_string(dropped) + " dropped";
    if (!problem.empty()) {
        fail(problem + " after saving " + std::to_string(saved) + " of " + std::to_string(count) +
             " frames (" + tally + ")");
    }
    std::printf("saved %d %s, %s\n", saved, saved == 1 ? "frame" : "frames", tally.c_str());
}

// Takes the arguments by value because they are consumed from the front: global options first,
// then the command, until args holds only the command's own arguments.
int run(std::vector<std::string> args) {
    // Looks for help before anything is parsed, so --help works after a command or beside
    // arguments that would otherwise be refused.
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            std::fputs(ocuarchive::ArchiveUsage(), stdout);
            std::fputs(kHelpTail, stdout);
            return 0;
        }
    }
    std::string aircraft;
    ocuarchive::ArchiveSettings archiveOverrides;
    // Only options ahead of the command are handled here. The loop ends at the first word without
    // "--", so flags such as --force or --sync stay in args for their command.
    while (!args.empty() && args[0].rfind("--", 0) == 0) {
        if (args[0] == "--aircraft") {
            if (args.size() < 2)
                fail("--aircraft needs HOST:PORT");
            aircraft = args[1];
            // The override is set on the class, not on an object, and this happens before the
            // client is constructed and asked for its link.
            if (!HalvoClientWin::SetAircraftOverride(aircraft)) {
                fail("--aircraft needs HOST:PORT, not \"" + aircraft + "\"");
            }
        } else {
            // ParseArchiveArgument takes its input in the form of argc and argv, so the option and
            // the word after it, if there is one, are presented as such a pair. Zero comes back
            // for an option it does not know, a negative number when the value is missing or
            // refused.
            char* pair[] = {args[0].data(), args.size() > 1 ? args[1].data() : nullptr};
            const int used = ocuarchive::ParseArchiveArgument(args.size() > 1 ? 2 : 1, pair, 0,
                                                              archiveOverrides);
            if (used == 0)
                fail("unknown option " + args[0] + " (see ocuctl --help)");
            // Must precede the general message below: a connection string refused for its password
            // would otherwise be reported as a missing value.
            if (used < 0 && args[0] == "--database" && args.size() > 1 &&
                ocuarchive::ConnectionHasPassword(args[1]))
                fail(
                    "--database takes no password: every user of this machine sees a program's "
                    "arguments; put it in ~/.pgpass (or the file PGPASSFILE names), or in "
                    "PGPASSWORD");
            if (used < 0)
                fail(args[0] + " needs a value");
        }
        // Each option here occupies two words, itself and its value. The erase needs both to be
        // present: --aircraft checked that above, and for the others a positive result has to mean
        // that the value was there.
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty())
        fail("no command (see ocuctl --help)");
    const std::string command = args[0];
    args.erase(args.begin());
    // Arguments and files are checked before anything touches the link.
    int set = 0;
    int bit = 0;
    int count = 0;
    Upload upload;
    ocuctl::RestoreArgs restore;
    std::string problem;
    // history and fleet-report return before the client exists, which is why they work with no
    // aircraft attached.
    if (command == "history") {
        ocuctl::HistoryArgs history;
        if (!ocuctl::ParseHistoryArgs(args, history, problem) ||
            !ocuctl::PrintHistory(ocuctl::ArchiveSettingsFor(archiveOverrides), history, problem))
            fail(problem);
        return 0;
    }
    if (command == "fleet-report") {
        ocuctl::FleetArgs fleet;
        if (!ocuctl::ParseFleetArgs(args, fleet, problem) ||
            !ocuctl::FleetReport(ocuctl::ArchiveSettingsFor(archiveOverrides), fleet, problem))
            fail(problem);
        return 0;
    }
    if (command == "restore") {
        // A run folder is read and checked by the parser itself. A run number needs the database,
        // so LoadRestoreRun is called for it afterwards, still ahead of the link.
        if (!ocuctl::ParseRestoreArgs(args, restore, problem) ||
            (restore.runId > 0 &&
             !ocuctl::LoadRestoreRun(ocuctl::ArchiveSettingsFor(archiveOverrides), restore,
                                     problem)))
            fail(problem);
    } else if (command == "firmware") {
        needArgs(args, 0, "firmware");
    } else if (command == "get-calib") {
        needArgs(args, 3, "get-calib SET SENSORBIT OUTDIR");
        set = parseCalibSet(args[0]);
        bit = parseSensorBit(args[1]);
    } else if (command == "publish") {
        // The flag may stand anywhere among the arguments and is taken out before they are
        // counted. Only the first one is removed, so giving it twice fails the count of five.
        const auto factory = std::find(args.begin(), args.end(), kOverwriteFactorySet);
        // Worked out before the erase, which invalidates the iterator.
        const bool overwriteFactory = factory != args.end();
        if (overwriteFactory)
            args.erase(factory);
        needArgs(args, 5,
                 "publish SET SENSORBIT PARAMFILE TABLE1 TABLE2 [--overwrite-factory-set]");
        set = parseCalibSet(args[0]);
        bit = parseSensorBit(args[1]);
        if (set == 1 && !overwriteFactory)
            fail(
                "set 1 holds the factory calibration: publish 1 overwrites it only with "
                "--overwrite-factory-set");
        // Refusing the flag for set 2 means that "publish 2" with it stops as a contradiction
        // instead of quietly writing the other set.
        if (set != 1 && overwriteFactory)
            fail("--overwrite-factory-set is for publish 1 only");
        upload = readUpload(args[2], args[3], args[4]);
    } else if (command == "stream") {
        needArgs(args, 3, "stream SENSORBIT COUNT OUTDIR");
        bit = parseSensorBit(args[0]);
        count = parseInt(args[1], "COUNT");
    } else {
        fail("unknown command \"" + command + "\" (see ocuctl --help)");
    }

    HalvoClientWin client;
    if (!client.ConvertUSB2NET(kLinkTimeoutMs)) {
        // Serves only the wording of the failure: the option is named first, then the environment
        // variable, and an empty variable counts as unset.
        const char* environment = std::getenv("HALVO_AIRCRAFT");
        const std::string where = !aircraft.empty() ? aircraft
                                  : environment != nullptr && *environment != '\0'
                                      ? std::string(environment)
                                      : std::string("over USB");
        fail("no link to the aircraft (" + where + ")");
    }
    if (command == "firmware") {
        commandFirmware(client);
    } else if (command == "get-calib") {
        commandGetCalib(client, set, bit, args[2]);
    } else if (command == "publish") {
        commandPublish(client, ocuctl::ArchiveSettingsFor(archiveOverrides), set, bit, args[2],
                       args[3], args[4], upload);
    } else if (command == "restore") {
        if (!ocuctl::Restore(client, ocuctl::ArchiveSettingsFor(archiveOverrides), restore,
                             problem))
            fail(problem);
    } else {
        // Only stream can arrive here: unknown commands failed above, and history and fleet-report
        // have returned.
        commandStream(client, bit, count, args[2]);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Failure& f) {
        std::fprintf(stderr, "ocuctl: %s\n", f.message.c_str());
    } catch (const std::exception& e) {
        // Catches what the standard library throws, such as the filesystem calls made without an
        // error_code. Both handlers fall through to exit status 1, so a message is printed for
        // either kind.
        std::fprintf(stderr, "ocuctl: %s\n", e.what());
    }
    return 1;
}
