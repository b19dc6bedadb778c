/*
 * Turns the arguments of the history and restore commands into checked requests and carries them
 * out, with the archive settings taken from the ini file and the command line. A restore passes
 * through one RestoreArgs: ParseRestoreArgs fills it from a run folder, or keeps only a run number
 * that LoadRestoreRun must then resolve from the database. Both ways end with the same record,
 * file bytes and sensor mask, so Restore need not know the source. Restore expects them to be
 * checked already; it compares the aircraft, archives the current set, uploads and records the
 * outcome. Failures come back as false with the reason in error.
 */
#include "ocuctl_archive.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "caliupload/CaliArchive.h"
#include "digest/digest.h"
#include "halvobase.h"
#include "ocuarchive/History.h"
#include "ocuarchive/HistoryQueue.h"
#include "ocuarchive/RestoreCheck.h"
#include "ocuarchive/RunFolder.h"

namespace ocuctl {

namespace {

namespace fs = std::filesystem;

// Zero means that the word names no sensor, and callers use it as that test as well as for the
// mask.
int camMaskOfWord(const std::string& word) {
    for (int id = 0; id < HalvoBase::kSensorCount; ++id) {
        if (word == HalvoBase::sensorWord(id))
            return HalvoBase::sensorBit(id);
    }
    return 0;
}

bool isAircraftName(const std::string& text) {
    // Only lower-case digits match, and regex_match demands the whole text, so 15 or 17 digits are
    // refused. Being static, the expression is compiled once.
    static const std::regex name("[0-9a-f]{16}");
    return std::regex_match(text, name);
}

std::string programFolder() {
    std::error_code ec;
    // On Linux this link names the running executable, so the ini file is found beside the program
    // whatever the current folder is. If the link cannot be read, the current folder serves
    // instead.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

}  // namespace

ocuarchive::ArchiveSettings ArchiveSettingsFor(const ocuarchive::ArchiveSettings& overrides) {
    ocuarchive::ArchiveSettings settings;
    // The ini file is read first and the command line applied over it, so an option given by the
    // user wins. Resolved comes last and sees the combined values.
    ocuarchive::ReadArchiveSection(programFolder() + "/Ocuvane.ini", settings);
    ocuarchive::ApplyOverrides(overrides, settings);
    return ocuarchive::Resolved(settings);
}

bool ParseHistoryArgs(const std::vector<std::string>& args, HistoryArgs& out, std::string& error) {
    std::vector<std::string> rest;
    for (const std::string& arg : args) {
        if (arg == "--sync")
            out.sync = true;
        else
            rest.push_back(arg);
    }
    if (rest.size() > 2) {
        error = "usage: ocuctl history [--sync] [AIRCRAFT] [SENSOR]";
        return false;
    }
    for (const std::string& arg : rest) {
        // The sensor can only come last: an aircraft is accepted only while no sensor has been
        // taken. "front" followed by an aircraft is refused, as are two words of the same kind.
        if (out.sensor.empty() && camMaskOfWord(arg) != 0) {
            out.sensor = arg;
        } else if (out.aircraft.empty() && out.sensor.empty() && isAircraftName(arg)) {
            out.aircraft = arg;
        } else {
            error = "\"" + arg +
                    "\" is neither an aircraft (16 hexadecimal digits) nor a sensor (front, rear, "
                    "bottom, right, left, top)";
            return false;
        }
    }
    return true;
}

bool PrintHistory(const ocuarchive::ArchiveSettings& settings, const HistoryArgs& args,
                  std::string& error) {
    auto history = ocuarchive::OpenHistory(settings, error);
    if (history == nullptr)
        return false;
    // Runs before the listing, so the runs it records can already appear in it.
    if (args.sync) {
        const ocuarchive::ReplayOutcome replay = ocuarchive::ReplayQueue(*history, settings.folder);
        std::fprintf(stderr, "ocuctl: %d queued runs recorded, %d still waiting\n", replay.recorded,
                     replay.left);
        // Ends the command without a listing. front() requires ReplayQueue to report at least one
        // problem whenever left is above zero.
        if (replay.left > 0) {
            error = std::to_string(replay.left) +
                    " queued runs could not be recorded: " + replay.problems.front();
            return false;
        }
    }
    std::vector<ocuarchive::HistoryRow> rows;
    if (!history->List({args.aircraft, args.sensor}, rows, error))
        return false;
    for (const ocuarchive::HistoryRow& row : rows)
        std::printf("%s\n", ocuarchive::HistoryLine(row).c_str());
    // The summary goes to standard error, leaving only the rows on standard output for a program
    // that reads them.
    std::fprintf(stderr, "ocuctl: %zu %s in %s\n", rows.size(), rows.size() == 1 ? "run" : "runs",
                 history->Describe().c_str());
    return true;
}

bool ParseRestoreArgs(const std::vector<std::string>& args, RestoreArgs& out, std::string& error) {
    bool extra = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A --run without a following word, or a second one, matches neither of the next two
        // branches and ends as extra, which brings up the usage message.
        if (arg == "--force") {
            out.force = true;
        } else if (arg == "--run" && i + 1 < args.size() && out.runId == 0) {
            const std::string& number = args[++i];
            char* end = nullptr;
            errno = 0;
            const long long id = std::strtoll(number.c_str(), &end, 10);
            if (number.empty() || *end != '\0' || errno != 0 || id <= 0) {
                error =
                    "--run needs a run number as `ocuctl history` shows it, not \"" + number + "\"";
                return false;
            }
            out.runId = id;
        } else if (out.runFolder.empty() && arg != "--run") {
            out.runFolder = arg;
        } else {
            extra = true;
        }
    }
    // Exactly one source must be given. The two tests are equal when both are missing (true and
    // true) and when both are present (false and false), and either case is refused.
    if (out.runFolder.empty() == (out.runId == 0) || extra) {
        error =
            "usage: ocuctl [--aircraft HOST:PORT] [--archive DIR] [--database CONN] restore "
            "RUNFOLDER|--run ID [--force]";
        return false;
    }
    if (out.runId > 0)
        return true;  // LoadRestoreRun reads and checks the run once the history is open
    std::error_code ec;
    const std::string folder = fs::path(out.runFolder).lexically_normal().string();
    if (!fs::is_directory(folder, ec)) {
        error = out.runFolder + " is not a folder";
        return false;
    }
    // Made absolute because this path is quoted in the history note, where one relative to the
    // current folder would mean nothing later. Normalising keeps a trailing slash, which is
    // removed below.
    out.runFolder = fs::absolute(folder, ec).lexically_normal().string();
    if (!out.runFolder.empty() && out.runFolder.back() == '/')
        out.runFolder.pop_back();
    if (!ocuarchive::ReadRestoreSource(out.runFolder, out.source, error)) {
        error += ": nothing was sent to the aircraft";
        return false;
    }
    // Restore uploads to set 2 only, so a run that kept the factory set must not pass: its
    // contents would land in the wrong set.
    if (out.source.record.calibSet != caliupload::kUploadCalibSet) {
        error = out.runFolder + " kept set " + std::to_string(out.source.record.calibSet) +
                " (the factory set), and restore puts back set 2 only: nothing was sent to the "
                "aircraft";
        return false;
    }
    // The sensor comes from the run's record, not from the folder's name, which may have been
    // changed.
    out.camMask = camMaskOfWord(out.source.record.row.sensor);
    return true;
}

bool LoadRestoreRun(const ocuarchive::ArchiveSettings& settings, RestoreArgs& args,
                    std::string& error) {
    auto history = ocuarchive::OpenHistory(settings, error);
    if (history == nullptr)
        return false;
    ocuarchive::HistoryRow row;
    std::vector<ocuarchive::RunFile> files;
    if (!history->ReadRun(args.runId, row, files, error)) {
        error += ": nothing was sent to the aircraft";
        return false;
    }
    // A run from the database has no folder here, so the field receives a description that the
    // messages and the history note can quote in its place.
    args.runFolder =
        "run " + std::to_string(args.runId) + " of the history (" + history->Describe() + ")";
    if (!isAircraftName(row.aircraft) || camMaskOfWord(row.sensor) == 0) {
        error = args.runFolder + " names no aircraft or sensor the archive knows";
        return false;
    }
    // The database's digests are the archive's record of the run.
    std::vector<ocuarchive::KeptFile> recorded;
    // These point into files, which must stay unchanged while they are in use; the bytes are
    // copied into args only after the checks.
    const std::vector<uint8_t>* param = nullptr;
    const std::vector<uint8_t>* tables = nullptr;
    const std::string before = std::string(ocuarchive::kBeforeFolder) + "/";
    for (const ocuarchive::RunFile& f : files) {
        // Every file of the run is listed, not only the two to be restored. The length is that of
        // the bytes received, so it is the SHA-256 that ties them to the record.
        recorded.push_back({f.name, static_cast<uint64_t>(f.bytes.size()), f.sha256});
        if (f.name == before + ocuarchive::kParamFile)
            param = &f.bytes;
        if (f.name == before + ocuarchive::kTablesFile)
            tables = &f.bytes;
    }
    if (param == nullptr || tables == nullptr) {
        error = args.runFolder + " holds no before/ to restore: nothing was sent to the aircraft";
        return false;
    }
    if (!ocuarchive::CheckRestoreFiles(row.sensor, recorded, *param, *tables, error)) {
        error = args.runFolder + ": " + error + ": nothing was sent to the aircraft";
        return false;
    }
    // args.source is filled only once everything has passed, so a refused run leaves no partial
    // source behind.
    args.source.record.row = row;
    args.source.record.files = recorded;
    args.source.before.param = *param;
    args.source.before.tables = *tables;
    args.camMask = camMaskOfWord(row.sensor);
    std::printf("run %lld of the history: %s %s of %s, %zu files, each as its SHA-256 says\n",
                static_cast<long long>(args.runId), row.sensor.c_str(), row.kind.c_str(),
                row.timeIso.c_str(), files.size());
    return true;
}

bool Restore(HalvoClientWin& client, const ocuarchive::ArchiveSettings& settings,
             const RestoreArgs& args, std::string& error) {
    const ocuarchive::HistoryRow& recorded = args.source.record.row;
    std::string connected;
    if (!caliupload::ConnectedAircraft(client, connected, error))
        return false;
    // --force lifts this comparison alone; the checks on the files were made earlier and do not
    // look at it.
    if (connected != recorded.aircraft && !args.force) {
        error = args.runFolder + " belongs to aircraft " + recorded.aircraft +
                " (its record says so), but the connected aircraft is " + connected +
                " (--force restores it all the same)";
        return false;
    }
    // The folder's place in the archive is only a name; the record is what the run kept.
    ocuarchive::RunFolder named;
    std::string ignored;
    // A path that disagrees with the record brings only a note, since the record decides. A name
    // that does not parse is no error either, so its message is discarded.
    if (ocuarchive::ParseRunFolder(args.runFolder, named, ignored) &&
        (named.aircraft != recorded.aircraft || named.sensor != recorded.sensor)) {
        std::printf(
            "note: the folder's path names aircraft %s, %s sensor; its record names "
            "aircraft %s, %s sensor, which is what is restored\n",
            named.aircraft.c_str(), named.sensor.c_str(), recorded.aircraft.c_str(),
            recorded.sensor.c_str());
    }
    caliupload::ArchivedRun run;
    // The set as it stands now is kept in a new run folder before it is overwritten, so the
    // restore has a before/ of its own.
    if (!caliupload::ArchiveBefore(client, args.camMask, settings, "restore", run, error))
        return false;
    ocuarchive::HistoryRow& row = run.report.row;
    row.note = "restore of " + args.runFolder + (connected != recorded.aircraft ? " (forced)" : "");
    run.report.steps.push_back(row.note);
    const ocuarchive::KeptBefore& before = args.source.before;
    caliupload::DeviceFiles files;
    caliupload::UploadOutcome outcome;
    // Stays at -1 when the files cannot be written, so skipping the upload counts as a failure
    // below.
    int result = -1;
    // The kept contents are written into after/ of the new run, and the upload takes its files
    // from there, so the archive holds what was sent.
    if (!caliupload::WriteDeviceFiles(args.camMask, before, run.folder.path,
                                      ocuarchive::kAfterFolder, files, outcome.reason,
                                      &run.report.files)) {
        outcome.reason += ": nothing was sent";
    } else {
        caliupload::RecordUploading(run);
        result = caliupload::TryUploadVisionCaliParams(
            client, args.camMask, files.param, files.tables,
            [](int attempt) {
                std::printf("published before/ to set 2 (attempt %d)\n", attempt);
                std::fflush(stdout);
            },
            caliupload::kUploadAttempts, {}, &outcome);
    }
    std::string why = outcome.reason;
    caliupload::FiguresOf(files.param, "", row.rmsPx, row.epipolarMeanPx);
    // An upload that was cut counts as uploaded, because part of it may have reached the set even
    // though no attempt was published whole.
    row.uploaded = outcome.published > 0 || outcome.cut;
    row.verified = result == 0;
    if (result != 0 && row.uploaded) {
        // The tables are digested as one block, the way before/ keeps them, and not as two
        // separate files.
        const caliupload::SetDigests sent{
            digest::md5Hex(before.param.data(), before.param.size()),
            digest::md5Hex(before.tables.data(), before.tables.size())};
        why += "; " + caliupload::WhatSetHolds(client, caliupload::kUploadCalibSet, args.camMask,
                                               sent, run.before);
    }
    run.report.steps.push_back(result == 0 ? "set 2 holds before/ again, verified by read-back"
                                           : "the restore failed: " + why);
    // Done before the error return below, so a failed restore is also completed in the archive and
    // the history.
    const std::string historyProblem = caliupload::FinishArchivedRun(run);
    if (!run.folderGone)
        std::printf("archived in %s\n", run.folder.path.c_str());
    if (run.report.row.id > 0)
        std::printf("history: run %lld\n", static_cast<long long>(run.report.row.id));
    if (!historyProblem.empty())
        std::printf("%s%s\n",
                    run.folderGone ? "not archived: " : "history: ", historyProblem.c_str());
    if (result != 0) {
        error = "set 2 was not restored: " + why;
        return false;
    }
    std::printf("verified\n");
    return true;
}

}  // namespace ocuctl
