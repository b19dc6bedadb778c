/*
 * Wraps a calibration upload in a backup and a record, so that it can be undone and traced.
 * ArchivedConvertAndUpload sets the order: ArchiveBefore keeps what the set holds, the result is
 * converted, ArchiveAfter keeps the new files, RecordUploading leaves an early history row, the
 * upload runs, and FinishArchivedRun closes report and history. One ArchivedRun carries folder,
 * report, row and digests through these steps. When an upload fails after something went out, the
 * kept before/ files are sent back through UploadKept, and WhatSetHolds describes the set if that
 * fails as well.
 */
#include "caliupload/CaliArchive.h"

#include <opencv2/core.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "HalvoClientWin.h"
#include "digest/digest.h"
#include "halvobase.h"
#include "ocuarchive/History.h"
#include "ocuarchive/HistoryQueue.h"
#include "ocuarchive/RestoreCheck.h"
#include "ocuarchive/RunFigures.h"
#include "resultfiles/calibresult.h"

namespace caliupload {

namespace {

constexpr int kFirmwareTimeoutMs = 3000;
// Applies to putting before/ back only; the calibration's own upload gets kUploadAttempts.
constexpr int kPutBackAttempts = 1;

// ArchiveBefore relies on an empty word to recognise a mask that is not a sensor.
std::string sensorWordOf(int camMask) {
    return HalvoBase::sensorWord(HalvoBase::camIdOfBit(camMask));
}

std::string setWord(int calibSet) {
    return calibSet == 1 ? "set 1 (the factory set)" : "set " + std::to_string(calibSet);
}

// Steps reach the folder only when the report is next rendered or its record written, so a step
// must be added before that.
void step(ArchivedRun& run, std::string text) {
    run.report.steps.push_back(std::move(text));
}

}  // namespace

// Sets `aircraft` on success only. The received byte count is checked apart from the call's
// result, because a reply can arrive and still be too short to name an aircraft.
bool ConnectedAircraft(HalvoClientWin& client, std::string& aircraft, std::string& error) {
    HalvoBase::FirmwareID firmware{};
    int64_t received = 0;
    if (!client.GetFirmwareID(&firmware, kFirmwareTimeoutMs, &received)) {
        error = "the aircraft's firmware identification could not be read";
        return false;
    }
    // A short reply is zero-filled: every aircraft that gives one would be the same aircraft.
    if (received < static_cast<int64_t>(sizeof firmware)) {
        error = "the aircraft's firmware identification reply holds " + std::to_string(received) +
                " of " + std::to_string(sizeof firmware) + " bytes";
        return false;
    }
    aircraft = ocuarchive::AircraftName(firmware.ident);
    return true;
}

// The checks run from cheap to costly: sensor word, aircraft identification, then the whole set.
// The folder is made only once a complete backup is in memory, so a refused run up to that point
// leaves nothing on disk and `run` as it was.
bool ArchiveBefore(HalvoClientWin& client, int camMask, const ocuarchive::ArchiveSettings& settings,
                   const std::string& kind, ArchivedRun& run, std::string& error, int calibSet) {
    const std::string sensor = sensorWordOf(camMask);
    if (sensor.empty()) {
        error = "not a sensor: " + std::to_string(camMask);
        return false;
    }
    std::string aircraft;
    if (!ConnectedAircraft(client, aircraft, error)) {
        error += ": nothing was uploaded";
        return false;
    }
    HalvoBase::CalibParam param{};
    HalvoBase::CalibRemap remap{};
    HalvoBase::CaIMUParam imu{};
    HalvoClientWin::CalibReceived arrived;
    const std::string set = setWord(calibSet);
    // `arrived` holds the sizes really received, which the structs alone cannot show.
    if (!client.GetCalib(calibSet, camMask, &param, &remap, &imu, kReadBackTimeoutMs, &arrived)) {
        error = set + " of the " + sensor +
                " sensor could not be read before the upload: nothing was uploaded, because an "
                "upload that cannot be undone is not made";
        return false;
    }
    // What came short would be kept zero-filled, as if the aircraft had held that.
    std::string shortReply;
    // The parameter record and the IMU data are fixed structs and are compared with their size;
    // the tables vary in length, so their own check judges them. Only the first shortfall found is
    // named in the error.
    if (arrived.param < static_cast<int64_t>(sizeof param))
        shortReply = "its parameter reply holds " + std::to_string(arrived.param) + " of " +
                     std::to_string(sizeof param) + " bytes";
    else if (!HalvoClientWin::HoldsTwoWholeTables(remap))
        shortReply =
            "its table reply of " + std::to_string(remap.size) + " bytes is not two whole tables";
    else if (arrived.imu < static_cast<int64_t>(sizeof imu))
        shortReply = "its IMU reply holds " + std::to_string(arrived.imu) + " of " +
                     std::to_string(sizeof imu) + " bytes";
    if (!shortReply.empty()) {
        error = "the backup of " + set + " of the " + sensor + " sensor is not whole (" +
                shortReply +
                "): nothing was uploaded, because an upload that cannot be undone "
                "is not made";
        return false;
    }
    // Starts from a fresh run, so no step, file or digest of an earlier one in the same object
    // gets into this record.
    run = ArchivedRun{};
    run.settings = settings;
    run.camMask = camMask;
    run.report.calibSet = calibSet;
    std::string why;
    // The tables live in the link library until its next reply: kept before anything else.
    const auto tablesSize = static_cast<size_t>(remap.size);
    if (!ocuarchive::CreateRunFolder(settings.folder, aircraft, sensor, run.folder, why) ||
        !ocuarchive::WriteBefore(run.folder, &param, sizeof param, remap.data, tablesSize, &imu,
                                 sizeof imu, why, &run.report.files)) {
        error = set + " could not be kept in the archive (" + why + "): nothing was uploaded";
        return false;
    }
    // Both tables are digested as one block, the form DigestsOfFiles also produces, so
    // WhatSetHolds can compare the two directly.
    run.before = {digest::md5Hex(&param, sizeof param), digest::md5Hex(remap.data, tablesSize)};
    // A reference into run.report: what is filled in here is part of the record written at the end
    // of this method.
    ocuarchive::HistoryRow& row = run.report.row;
    row.timeIso = run.folder.timeIso;
    row.station = settings.station;
    row.aircraft = aircraft;
    row.sensor = sensor;
    row.kind = kind;
    row.folder = run.folder.path;
    // From here on the run is one run wherever it is recorded: its early row, its completion, a
    // replay from the station's queue.
    row.runKey = ocuarchive::NewRunKey();
    step(run, set + " as the aircraft held it kept in before/ (" + std::to_string(tablesSize) +
                  " bytes of tables)");
    // Without the record a restore could not tell these files from any others.
    if (!ocuarchive::WriteRunRecord(run.folder, run.report, why)) {
        error = "the run's record could not be written (" + why + "): nothing was uploaded";
        return false;
    }
    return true;
}

bool ArchiveAfter(ArchivedRun& run, const std::string& paramPath, const std::string* tablePaths,
                  const std::string& resultPath, std::string& error) {
    // The list of kept files grows in run.report.files, which already names those of before/.
    if (!ocuarchive::KeepAfter(run.folder, {paramPath, tablePaths[0], tablePaths[1]}, error,
                               &run.report.files))
        return false;
    // These are the record's own figures; ArchivedConvertAndUpload replaces them later when the
    // verdict brings its own.
    FiguresOf(paramPath, resultPath, run.report.row.rmsPx, run.report.row.epipolarMeanPx);
    step(run, "the files to upload kept in after/");
    // Written again because the record on disk so far names only before/. A failure here returns
    // false, and the caller then sends nothing.
    return ocuarchive::WriteRunRecord(run.folder, run.report, error);
}

// Has no result to return: the backup and a record of it are already on disk by now, so trouble
// here is noted as a step and does not stop the upload.
void RecordUploading(ArchivedRun& run) {
    ocuarchive::HistoryRow& row = run.report.row;
    row.state = "uploading";
    // The run's end, or its replay from the station's queue, finds this row by the run's key.
    if (row.runKey.empty())
        row.runKey = ocuarchive::NewRunKey();
    // Until the run says otherwise set 2 may hold the upload: a row left so says uploaded.
    row.uploaded = true;
    std::string problem;
    if (!ocuarchive::WriteRunRecord(run.folder, run.report, problem))
        step(run, "the run's record could not be brought up to date before the upload: " + problem);
    auto history = ocuarchive::OpenHistory(run.settings, problem);
    // The flag later decides how FinishArchivedRun writes the row: CompleteRun for a row that
    // exists, RecordRun for one that does not. When the history did not open, `problem` still
    // holds the reason from OpenHistory.
    run.recordedUploading = history != nullptr && history->Record(row, problem);
    if (!run.recordedUploading)
        step(run, "not recorded in the history before the upload: " + problem);
}

bool WriteDeviceFiles(int camMask, const ocuarchive::KeptBefore& before, const std::string& run,
                      const std::string& subfolder, DeviceFiles& files, std::string& error,
                      std::vector<ocuarchive::KeptFile>* kept) {
    DeviceFiles names;
    // Called with the run folder as data folder merely to learn the sensor's file names; its paths
    // are not used.
    if (!deviceFilesOf(run, camMask, names)) {
        error = "not a sensor: " + std::to_string(camMask);
        return false;
    }
    // The block is cut in the middle below, so an odd length could not give two equal tables. For
    // example, 2000 bytes become bytes 0 to 999 and 1000 to 1999.
    if (before.tables.empty() || before.tables.size() % 2 != 0) {
        error = "the " + std::to_string(before.tables.size()) +
                " bytes of tables are not two tables of equal size";
        return false;
    }
    const std::string folder = run + "/" + subfolder;
    // mkdir also fails when the folder exists, so a second call with the same subfolder stops here
    // instead of mixing its files with the first one's.
    if (::mkdir(folder.c_str(), 0755) != 0) {
        error = "cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    // deviceFilesOf names the files under run/halvo; here they belong in the subfolder.
    const auto name = [](const std::string& path) {
        return std::filesystem::path(path).filename().string();
    };
    // Cleared first: paramDump and the remap paths stay empty, as a kept set has neither.
    files = DeviceFiles{};
    files.folder = folder;
    files.param = folder + "/" + name(names.param);
    files.tables[0] = folder + "/" + name(names.tables[0]);
    files.tables[1] = folder + "/" + name(names.tables[1]);
    const size_t half = before.tables.size() / 2;
    // The entries point into `files` and `before`, which both outlive the loop; nothing is copied.
    const struct {
        const std::string& path;
        const uint8_t* bytes;
        size_t size;
        unsigned mode;
    } writes[] = {{files.param, before.param.data(), before.param.size(), before.paramMode},
                  {files.tables[0], before.tables.data(), half, before.tablesMode},
                  {files.tables[1], before.tables.data() + half, half, before.tablesMode}};
    for (const auto& w : writes) {
        // Stops at the first failure. Files written before it stay in the folder and in `kept`.
        if (!ocuarchive::WriteNewFile(w.path, w.bytes, w.size, error, w.mode))
            return false;
        // Names are relative to the run folder, for example "putback/frontCalib.dat", and the
        // digest is taken from the bytes in memory, not read back from disk.
        if (kept != nullptr)
            kept->push_back(
                {subfolder + "/" + name(w.path), w.size, digest::sha256Hex(w.bytes, w.size)});
    }
    return true;
}

int UploadKept(HalvoClientWin& client, int camMask, const ocuarchive::KeptBefore& before,
               const std::string& run, const std::string& subfolder, int attempts,
               UploadOutcome& outcome, std::vector<ocuarchive::KeptFile>* kept) {
    // Reset first, so that when the files cannot be written, zero publishes and no cut tell the
    // caller that nothing went out.
    outcome = UploadOutcome{};
    DeviceFiles files;
    if (!WriteDeviceFiles(camMask, before, run, subfolder, files, outcome.reason, kept)) {
        outcome.reason += ": nothing was sent";
        return -1;
    }
    // Always goes to set 2, with neither a sink nor a trace; progress shows only in `outcome`.
    return TryUploadVisionCaliParams(client, camMask, files.param, files.tables, {}, attempts, {},
                                     &outcome);
}

// Feeds both table files into one running MD5, first table first. That equals the digest of the
// joined block the aircraft returns, so the order must stay the same as in WriteDeviceFiles, which
// puts the first half into tables[0].
SetDigests DigestsOfFiles(const std::string& paramPath, const std::string* tablePaths) {
    digest::Md5 tables;
    for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t> bytes;
        std::string ignored;
        // A read error is not passed on: this result serves only for comparison.
        ocuarchive::ReadWholeFile(tablePaths[i], ocuarchive::kMaxArchivedFile, bytes, ignored);
        tables.update(bytes.data(), bytes.size());
    }
    return {digest::md5HexOfFile(paramPath), tables.hex()};
}

// Compares a fresh read with both known states by digest and returns a sentence for the report. It
// changes nothing on the aircraft.
std::string WhatSetHolds(HalvoClientWin& client, int calibSet, int camMask, const SetDigests& sent,
                         const SetDigests& before) {
    HalvoBase::CalibParam param{};
    HalvoBase::CalibRemap remap{};
    HalvoBase::CaIMUParam imu{};
    HalvoClientWin::CalibReceived arrived;
    const std::string set = setWord(calibSet);
    // Only the parameter record must be whole here. Tables of an unexpected length are still worth
    // reporting, and the last sentence gives their size and digest.
    if (!client.GetCalib(calibSet, camMask, &param, &remap, &imu, kReadBackTimeoutMs, &arrived) ||
        arrived.param < static_cast<int64_t>(sizeof param))
        return set + " could not be read after the failure: what it holds now is not known";
    const size_t tablesSize =
        remap.data != nullptr && remap.size > 0 ? static_cast<size_t>(remap.size) : 0;
    const SetDigests now{digest::md5Hex(&param, sizeof param),
                         digest::md5Hex(remap.data, tablesSize)};
    const auto same = [&now](const SetDigests& other) {
        return now.param == other.param && now.tables == other.tables;
    };
    // Tested before `before`: if the run sent exactly what the set already held, both match and
    // the answer is that the sent files are there.
    if (same(sent))
        return set + " now holds the files that were sent (read once more after the failure)";
    if (same(before))
        return set + " now holds what it held before this run (its before/)";
    // Reached when the pair matches neither state, for example the new parameter record beside the
    // old tables. Naming the record's origin shows how far the upload got.
    const std::string paramWord = now.param == sent.param ? "the parameter record that was sent"
                                  : now.param == before.param
                                      ? "the parameter record it held before this run"
                                      : "a parameter record with MD5 " + now.param;
    return set + " now holds neither what was sent nor what it held before this run: " + paramWord +
           ", and " + std::to_string(tablesSize) + " bytes of tables with MD5 " + now.tables;
}

void FiguresOf(const std::string& paramPath, const std::string& resultPath, double& rmsPx,
               double& epipolarMeanPx) {
    // Set before anything can fail, so each early return leaves a figure that was not found as
    // unknown.
    rmsPx = -1;
    epipolarMeanPx = -1;
    std::vector<uint8_t> bytes;
    std::string ignored;
    HalvoBase::CalibParam param{};
    // The limit and the exact comparison go together: a file of any other length is not this
    // record and must not be copied into the struct.
    if (!ocuarchive::ReadWholeFile(paramPath, sizeof param, bytes, ignored) ||
        bytes.size() != sizeof param)
        return;
    std::memcpy(&param, bytes.data(), sizeof param);
    rmsPx = param.errRepr[0][0];
    // The larger part of the translation gives the direction of the baseline, whatever its sign: t
    // of (-60, 1) counts as side by side and uses the record, (1, 60) goes on to the result file.
    // A tie counts as side by side.
    if (std::abs(param.t[0]) >= std::abs(param.t[1])) {
        epipolarMeanPx = param.errYEpi[0][0];
        return;
    }
    if (resultPath.empty())
        return;
    try {
        const cv::FileStorage result(resultPath, cv::FileStorage::READ);
        const cv::FileNode node = result["errXEpiAll"];
        // A missing entry is not a map either, so an absent or unopened result file ends here
        // without an exception.
        if (!node.isMap() || !HalvoBase::matrixHeaderAgrees(node))
            return;
        cv::Mat figures;
        node >> figures;
        // at<double> does not convert, so the element type must be checked first. The first of the
        // two values is the one taken as the mean.
        if (figures.type() == CV_64F && figures.total() == 2)
            epipolarMeanPx = figures.at<double>(0);
    } catch (const cv::Exception&) {
        // A result file that cannot be read leaves the figure unknown.
    }
}

// The row is settled before the folder's final files, because those files state whether the row
// was recorded. Hence the order: copy the verdict's report, record or queue the row, then write
// the ending.
std::string FinishArchivedRun(ArchivedRun& run) {
    ocuarchive::HistoryRow& row = run.report.row;
    row.state = "done";
    if (row.runKey.empty())
        row.runKey = ocuarchive::NewRunKey();
    struct stat folder {};
    // lstat does not follow links, so a symbolic link in the folder's place counts as gone too.
    if (::lstat(run.folder.path.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
        // The archive was taken away under the run: nothing more can be kept there, and a
        // history in its place would be a new, empty one that hides the old one's loss.
        run.folderGone = true;
        std::string problem = "the run folder " + run.folder.path +
                              " has gone (its archive was removed during the run): the run's "
                              "files and report are lost";
        // Without a named database the history belongs to the archive folder itself, so opening it
        // would create it anew.
        if (run.settings.database.empty())
            return problem + "; not recorded in the history, and no new history was made in " +
                   run.settings.folder;
        // The shared history still gets the row, without files: there are none left to keep.
        row.note += (row.note.empty() ? "" : "; ") + std::string("run folder gone");
        std::string why;
        auto history = ocuarchive::OpenHistory(run.settings, why);
        int64_t id = 0;
        // The empty braces are the list of files.
        const bool recorded =
            history != nullptr && (run.recordedUploading ? history->CompleteRun(row, {}, id, why)
                                                         : history->RecordRun(row, {}, id, why));
        if (recorded) {
            row.id = id;
            step(run, "recorded in the history (" + history->Describe() + ")");
        } else {
            step(run, "not recorded in the history: " + why);
        }
        // Never empty, even when the row was recorded, because the run's files are lost either
        // way.
        return problem + (recorded ? "" : "; " + why);
    }
    // The verdict's report goes into the folder first: the history keeps it with the row.
    std::string reportError;
    bool kept = true;
    // Either report may be absent and is then skipped. The first copy that fails ends the loop,
    // and reportError keeps its reason for the end of this method.
    const std::string verdictReports[2] = {run.verdict.reportJson, run.verdict.reportHtml};
    const char* names[2] = {"/report.json", "/report.html"};
    for (int i = 0; i < 2 && kept; ++i) {
        std::vector<uint8_t> bytes;
        if (!verdictReports[i].empty())
            kept = ocuarchive::ReadWholeFile(verdictReports[i], ocuarchive::kMaxArchivedFile, bytes,
                                             reportError) &&
                   ocuarchive::WriteNewFile(run.folder.path + names[i], bytes.data(), bytes.size(),
                                            reportError);
    }
    const bool ownReport = run.verdict.reportJson.empty() && run.verdict.reportHtml.empty();
    if (!ownReport && kept) {
        // The fleet's statistics read the verdict's figures from the row, queued or not.
        std::vector<uint8_t> report;
        std::string ignored;
        // Read from the copy in the run folder. With only an HTML report there is nothing to read,
        // and row.figures stays as it was.
        if (ocuarchive::ReadWholeFile(run.folder.path + "/report.json",
                                      ocuarchive::kMaxArchivedFile, report, ignored))
            row.figures = ocuarchive::FiguresOfReport(report);
    }
    // How the run ended, as the folder keeps it: the record (archive.json, replaced), and the
    // run's own report or the archive's page beside the verdict's.
    const auto ending = [ownReport](const ocuarchive::RunReport& report) {
        // Called with the report as a parameter because the text depends on how recording went:
        // once for the hoped-for end and, if that fails, again for the real one.
        std::vector<ocuarchive::RunFile> files = ocuarchive::RenderRunReport(report, "archive");
        if (ownReport) {
            files.resize(1);  // archive.json alone: the page is report.html
            const auto own = ocuarchive::RenderRunReport(report, "report");
            files.insert(files.end(), own.begin(), own.end());
        }
        return files;
    };

    std::string problem;
    auto history = ocuarchive::OpenHistory(run.settings, problem);
    std::vector<ocuarchive::RunFile> own;
    bool recorded = false;
    if (history != nullptr) {
        // Runs that ended while the history could not be reached go in first, in their order.
        const ocuarchive::ReplayOutcome replay =
            ocuarchive::ReplayQueue(*history, run.settings.folder);
        if (replay.recorded > 0)
            step(run, std::to_string(replay.recorded) +
                          " earlier runs of this station recorded in the history from its queue");
        std::vector<ocuarchive::RunFile> files;
        std::string why;
        if (!ocuarchive::CollectRunFiles(run.folder.path, files, why)) {
            // A partly filled list is dropped, so the history does not present some files as the
            // whole run. The note is added before the report is copied below, so the copy carries
            // it.
            files.clear();
            row.note +=
                (row.note.empty() ? "" : "; ") + ("its files were not kept in the history: " + why);
        }
        // The ending says the run is recorded; the folder keeps it only if that came true.
        ocuarchive::RunReport tentative = run.report;
        tentative.steps.push_back("recorded in the history with its files (" + history->Describe() +
                                  ")");
        own = ending(tentative);
        // The folder still holds archive.json as written before the upload. Files that the ending
        // renders anew are taken out by name, so the history gets one version of each, the final
        // one.
        std::erase_if(files, [&own](const ocuarchive::RunFile& f) {
            return std::any_of(own.begin(), own.end(),
                               [&f](const ocuarchive::RunFile& o) { return o.name == f.name; });
        });
        files.insert(files.end(), own.begin(), own.end());
        // The row recorded before the upload is completed; a run whose early row could not be
        // written is recorded now.
        int64_t id = 0;
        recorded = run.recordedUploading ? history->CompleteRun(row, files, id, problem)
                                         : history->RecordRun(row, files, id, problem);
        if (recorded) {
            // Makes the step about recording part of the report for good. `row` refers into
            // run.report and stays valid through the assignment; its id is known only now.
            run.report = tentative;
            row.id = id;
        }
    }
    if (!recorded) {
        std::string why;
        // Queues the row alone; the files stay in the run folder.
        const bool queued = ocuarchive::QueueRun(run.settings.folder, row, why);
        problem += queued ? "; kept in the station's queue, recorded by the next run or "
                            "`ocuctl history --sync`"
                          : "; and it could not be queued either: " + why;
        // Added before the ending is rendered again, as the earlier rendering, if there was one,
        // claims that the run was recorded.
        step(run, "not recorded in the history: " + problem);
        own = ending(run.report);
    }
    if (kept)
        kept = ocuarchive::WriteRunFiles(run.folder, own, reportError);
    if (!kept)
        problem += (problem.empty() ? "" : "; ") + ("the report was not written: " + reportError);
    // A recorded run with its report kept returns empty, whatever `problem` may still contain.
    return recorded ? (kept ? std::string() : problem) : problem;
}

// Only a failed ArchiveBefore returns early. Later failures run on to FinishArchivedRun, so a run
// that has a backup also gets its report and its row.
ArchivedUpload ArchivedConvertAndUpload(HalvoClientWin& client, int camMask,
                                        const ocuarchive::ArchiveSettings& settings,
                                        const std::string& resultPath, const std::string& dataDir,
                                        int lutWidth, int lutHeight, const UploadVerdict& verdict,
                                        const std::function<void(std::string_view)>& trace,
                                        const PublishedSink& published) {
    ArchivedUpload out;
    ArchivedRun run;
    if (!ArchiveBefore(client, camMask, ocuarchive::Resolved(settings), "calibration", run,
                       out.reason))
        return out;
    out.folder = run.folder.path;
    run.verdict = verdict;
    run.report.row.verdict = verdict.verdict;
    DeviceFiles files;
    std::string error;
    bool sent = false;  // something may have reached set 2
    if (!ConvertResult(camMask, resultPath, dataDir, lutWidth, lutHeight, files, trace)) {
        out.reason = "the calibration could not be converted";
    } else if (!ArchiveAfter(run, files.param, files.tables, resultPath, error)) {
        out.reason = "the files to upload could not be kept in the archive (" + error +
                     "): nothing was uploaded";
    } else {
        RecordUploading(run);
        UploadOutcome outcome;
        // The sink notes each attempt that went out whole, so on success out.attempts is the one
        // the aircraft confirmed. It stays 0 when none did.
        out.result = TryUploadVisionCaliParams(
            client, camMask, files.param, files.tables,
            [&](int attempt) {
                out.attempts = attempt;
                if (published)
                    published(attempt);
            },
            kUploadAttempts, trace, &outcome);
        // A cut publish counts as sent, since part of it may have arrived. This flag decides
        // whether anything has to be put back.
        sent = outcome.published > 0 || outcome.cut;
        if (out.result != 0)
            out.reason =
                outcome.reason + (outcome.published > 0
                                      ? " (" + std::to_string(outcome.published) +
                                            (outcome.published == 1 ? " attempt)" : " attempts)")
                                      : "");
    }
    ocuarchive::HistoryRow& row = run.report.row;
    // rmsPx alone decides, and both figures change together, so the row does not mix the verdict's
    // with the record's.
    if (verdict.rmsPx >= 0) {
        row.rmsPx = verdict.rmsPx;
        row.epipolarMeanPx = verdict.epipolarMeanPx;
    }
    // Corrects the early row, which assumed an upload: when nothing went out, it becomes false
    // here.
    row.uploaded = sent;
    row.verified = out.result == 0;
    step(run, out.result == 0 ? "uploaded to set 2 and verified by read-back (attempt " +
                                    std::to_string(out.attempts) + ")"
                              : "the upload failed: " + out.reason);
    if (out.result != 0 && sent) {
        // Set 2 may now be half written: put back what the aircraft held, once.
        std::string why;
        ocuarchive::KeptBefore before;
        UploadOutcome putBack;
        // The backup is read from disk and compared with the digests noted when it was written, so
        // files changed since then are not sent to the aircraft.
        if (!ocuarchive::ReadKeptBefore(run.folder.path, before, why) ||
            !ocuarchive::CheckKeptFiles(run.report.files, before.param, before.tables, why)) {
            putBack.reason = why + ": nothing was sent";
        } else if (UploadKept(client, camMask, before, run.folder.path, "putback", kPutBackAttempts,
                              putBack, &run.report.files) == 0) {
            out.putBack = "set 2 was put back as it was before the run (verified by read-back)";
        }
        // Still empty means the put-back failed at some stage. The set is then read once more, so
        // the report says what it holds and does not leave that open.
        if (out.putBack.empty())
            out.putBack = "putting set 2 back as it was before the run failed: " + putBack.reason +
                          "; " +
                          WhatSetHolds(client, kUploadCalibSet, camMask,
                                       DigestsOfFiles(files.param, files.tables), run.before);
        row.note = out.putBack;
        step(run, out.putBack);
    }
    // Comes after the put-back, so that its note, its step and the files under putback/ are in the
    // final report.
    out.history = FinishArchivedRun(run);
    if (run.folderGone)
        out.folder.clear();
    return out;
}

}  // namespace caliupload
