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
    ocuarchive::RunFolder source;
    if (!ocuarchive::ParseRunFolder(out.runFolder, source, error))
        return false;
    const std::string before = source.path + "/" + ocuarchive::kBeforeFolder + "/";
    std::error_code ec;
    for (const char* file : {ocuarchive::kParamFile, ocuarchive::kTablesFile}) {
        if (!fs::is_regular_file(before + file, ec) || fs::file_size(before + file, ec) == 0) {
            error = before + file + " is missing or empty: nothing to restore";
            return false;
        }
    }
    out.camMask = camMaskOfWord(source.sensor);
    return true;
}

bool Restore(HalvoClientWin& client, const ocuarchive::ArchiveSettings& settings,
             const RestoreArgs& args, std::string& error) {
    ocuarchive::RunFolder source;
    if (!ocuarchive::ParseRunFolder(args.runFolder, source, error))
        return false;
    std::string connected;
    if (!caliupload::ConnectedAircraft(client, connected, error))
        return false;
    if (connected != source.aircraft && !args.force) {
        error = source.path + " belongs to aircraft " + source.aircraft +
                ", but the connected aircraft is " + connected +
                " (--force restores it all the same)";
        return false;
    }
    caliupload::ArchivedRun run;
    if (!caliupload::ArchiveBefore(client, args.camMask, settings, "restore", run, error))
        return false;
    ocuarchive::HistoryRow& row = run.report.row;
    row.note = "restore of " + source.path + (connected != source.aircraft ? " (forced)" : "");
    run.report.steps.push_back(row.note);
    int attempts = 0;
    const std::string after = run.folder.path + "/" + ocuarchive::kAfterFolder;
    std::string why;
    const int result = caliupload::UploadBefore(
        client, args.camMask, source, after, caliupload::kUploadAttempts,
        [&attempts](int attempt) {
            attempts = attempt;
            std::printf("published before/ to set 2 (attempt %d)\n", attempt);
            std::fflush(stdout);
        },
        why);
    caliupload::FiguresOf(
        source.path + "/" + ocuarchive::kBeforeFolder + "/" + ocuarchive::kParamFile, "", row.rmsPx,
        row.epipolarMeanPx);
    row.uploaded = attempts > 0;
    row.verified = result == 0;
    run.report.steps.push_back(result == 0 ? "set 2 holds before/ again, verified by read-back"
                                           : "the restore failed: " + why);
    const std::string historyProblem = caliupload::FinishArchivedRun(run);
    std::printf("archived in %s\n", run.folder.path.c_str());
    if (!historyProblem.empty())
        std::printf("history: %s\n", historyProblem.c_str());
    if (result != 0) {
        error = "set 2 was not restored: " + why;
        return false;
    }
    std::printf("verified\n");
    return true;
}

}  // namespace ocuctl
