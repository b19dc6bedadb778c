#include "ocuctl_archive.h"

#include <cstdio>
#include <filesystem>
#include <regex>

#include "CaliArchive.h"
#include "halvobase.h"
#include "ocuarchive/History.h"
#include "ocuarchive/RunFolder.h"

namespace ocuctl {

namespace {

namespace fs = std::filesystem;

int camMaskOfWord(const std::string& word) {
    for (int id = 0; id < HalvoBase::kSensorCount; ++id) {
        if (word == HalvoBase::sensorWord(id))
            return HalvoBase::sensorBit(id);
    }
    return 0;
}

bool isAircraftName(const std::string& text) {
    static const std::regex name("[0-9a-f]{16}");
    return std::regex_match(text, name);
}

std::string programFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

}  // namespace

ocuarchive::ArchiveSettings ArchiveSettingsFor(const ocuarchive::ArchiveSettings& overrides) {
    ocuarchive::ArchiveSettings settings;
    ocuarchive::ReadArchiveSection(programFolder() + "/Ocuvane.ini", settings);
    ocuarchive::ApplyOverrides(overrides, settings);
    return ocuarchive::Resolved(settings);
}

bool ParseHistoryArgs(const std::vector<std::string>& args, HistoryArgs& out, std::string& error) {
    if (args.size() > 2) {
        error = "usage: ocuctl history [AIRCRAFT] [SENSOR]";
        return false;
    }
    for (const std::string& arg : args) {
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
    std::vector<ocuarchive::HistoryRow> rows;
    if (!history->List({args.aircraft, args.sensor}, rows, error))
        return false;
    for (const ocuarchive::HistoryRow& row : rows)
        std::printf("%s\n", ocuarchive::HistoryLine(row).c_str());
    std::fprintf(stderr, "ocuctl: %zu %s in %s\n", rows.size(), rows.size() == 1 ? "run" : "runs",
                 history->Describe().c_str());
    return true;
}

bool ParseRestoreArgs(const std::vector<std::string>& args, RestoreArgs& out, std::string& error) {
    bool extra = false;
    for (const std::string& arg : args) {
        if (arg == "--force")
            out.force = true;
        else if (out.runFolder.empty())
            out.runFolder = arg;
        else
            extra = true;
    }
    if (out.runFolder.empty() || extra) {
        error = "usage: ocuctl [--aircraft HOST:PORT] [--archive DIR] restore RUNFOLDER [--force]";
        return false;
    }
    std::error_code ec;
    const std::string folder = fs::path(out.runFolder).lexically_normal().string();
    if (!fs::is_directory(folder, ec)) {
        error = out.runFolder + " is not a folder";
        return false;
    }
    out.runFolder = fs::absolute(folder, ec).lexically_normal().string();
    if (!out.runFolder.empty() && out.runFolder.back() == '/')
        out.runFolder.pop_back();
    if (!ocuarchive::ReadRestoreSource(out.runFolder, out.source, error)) {
        error += ": nothing was sent to the aircraft";
        return false;
    }
    if (out.source.record.calibSet != caliupload::kUploadCalibSet) {
        error = out.runFolder + " kept set " + std::to_string(out.source.record.calibSet) +
                " (the factory set), and restore puts back set 2 only: nothing was sent to the "
                "aircraft";
        return false;
    }
    out.camMask = camMaskOfWord(out.source.record.row.sensor);
    return true;
}

bool Restore(HalvoClientWin& client, const ocuarchive::ArchiveSettings& settings,
             const RestoreArgs& args, std::string& error) {
    const ocuarchive::HistoryRow& recorded = args.source.record.row;
    std::string connected;
    if (!caliupload::ConnectedAircraft(client, connected, error))
        return false;
    if (connected != recorded.aircraft && !args.force) {
        error = args.runFolder + " belongs to aircraft " + recorded.aircraft +
                " (its record says so), but the connected aircraft is " + connected +
                " (--force restores it all the same)";
        return false;
    }
    // The folder's place in the archive is only a name; the record is what the run kept.
    ocuarchive::RunFolder named;
    std::string ignored;
    if (ocuarchive::ParseRunFolder(args.runFolder, named, ignored) &&
        (named.aircraft != recorded.aircraft || named.sensor != recorded.sensor)) {
        std::printf(
            "note: the folder's path names aircraft %s, %s sensor; its record names "
            "aircraft %s, %s sensor, which is what is restored\n",
            named.aircraft.c_str(), named.sensor.c_str(), recorded.aircraft.c_str(),
            recorded.sensor.c_str());
    }
    caliupload::ArchivedRun run;
    if (!caliupload::ArchiveBefore(client, args.camMask, settings, "restore", run, error))
        return false;
    ocuarchive::HistoryRow& row = run.report.row;
    row.note = "restore of " + args.runFolder + (connected != recorded.aircraft ? " (forced)" : "");
    run.report.steps.push_back(row.note);
    const ocuarchive::KeptBefore& before = args.source.before;
    caliupload::DeviceFiles files;
    caliupload::UploadOutcome outcome;
    int result = -1;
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
    row.uploaded = outcome.published > 0 || outcome.cut;
    row.verified = result == 0;
    if (result != 0 && row.uploaded) {
        const caliupload::SetDigests sent{
            caliupload::Md5OfMemory(before.param.data(), before.param.size()),
            caliupload::Md5OfMemory(before.tables.data(), before.tables.size())};
        why += "; " + caliupload::WhatSetHolds(client, caliupload::kUploadCalibSet, args.camMask,
                                               sent, run.before);
    }
    run.report.steps.push_back(result == 0 ? "set 2 holds before/ again, verified by read-back"
                                           : "the restore failed: " + why);
    const std::string historyProblem = caliupload::FinishArchivedRun(run);
    if (!run.folderGone)
        std::printf("archived in %s\n", run.folder.path.c_str());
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
