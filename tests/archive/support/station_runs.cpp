// station_runs: one station of a line making K runs, each archived and recorded exactly as the
// tool records a run (caliupload::RecordUploading before the upload, FinishArchivedRun after:
// the history with the run's files, or the station's queue when the history cannot take it),
// without an aircraft: set 2 before and the upload after are made-up files of the real sizes'
// shape. For the load tests of the history.
//
//   station_runs --archive DIR [--database CONN] --station NAME --runs K
//                [--table-bytes B] [--pause-ms MS] [--upload-ms MS]
//
// --upload-ms: how long "the upload" takes on average, between the run's early row and its end.
// One line per run on standard output: "recorded <folder>" or "queued <folder>: <why>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "caliupload/CaliArchive.h"
#include "ocuarchive/RunFolder.h"

namespace {

std::vector<uint8_t> noise(size_t size, std::mt19937& random) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::string error;
    if (ocuarchive::WriteNewFile(path, bytes.data(), bytes.size(), error))
        return true;
    std::fprintf(stderr, "station_runs: %s\n", error.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    ocuarchive::ArchiveSettings settings;
    int runs = 0;
    size_t tableBytes = 65536;
    int pauseMs = 0;
    int uploadMs = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const std::string value = argv[i + 1];
        if (arg == "--archive")
            settings.folder = value;
        else if (arg == "--database")
            settings.database = value;
        else if (arg == "--station")
            settings.station = value;
        else if (arg == "--runs")
            runs = std::atoi(value.c_str());
        else if (arg == "--table-bytes")
            tableBytes = std::strtoull(value.c_str(), nullptr, 10);
        else if (arg == "--pause-ms")
            pauseMs = std::atoi(value.c_str());
        else if (arg == "--upload-ms")
            uploadMs = std::atoi(value.c_str());
        else {
            std::fprintf(stderr, "station_runs: unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    if (settings.folder.empty() || settings.station.empty() || runs < 1) {
        std::fprintf(stderr,
                     "usage: station_runs --archive DIR [--database CONN] --station NAME "
                     "--runs K [--table-bytes B] [--pause-ms MS] [--upload-ms MS]\n");
        return 2;
    }
    settings = ocuarchive::Resolved(settings);
    std::mt19937 random(std::hash<std::string>{}(settings.station));
    // Each station's aircraft start from one factory set; each run uploads new tables, which
    // the station's next run of that aircraft finds as its before/.
    std::vector<uint8_t> held = noise(2 * tableBytes, random);
    for (int n = 0; n < runs; ++n) {
        caliupload::ArchivedRun run;
        run.settings = settings;
        run.camMask = 1;
        std::string error;
        const std::string aircraft = "00000000000000" + std::string(1, "0123456789abcdef"[n % 4]) +
                                     std::string(1, "0123456789abcdef"[random() % 16]);
        if (!ocuarchive::CreateRunFolder(settings.folder, aircraft, "front", run.folder, error) ||
            !ocuarchive::WriteBefore(run.folder, held.data(), 2168, held.data(), held.size(),
                                     held.data(), 304, error)) {
            std::fprintf(stderr, "station_runs: %s\n", error.c_str());
            return 1;
        }
        const std::vector<uint8_t> table1 = noise(tableBytes, random);
        const std::vector<uint8_t> table2 = noise(tableBytes, random);
        const std::string after = run.folder.path + "/" + ocuarchive::kAfterFolder;
        std::filesystem::create_directories(after);
        if (!writeFile(after + "/frontCalib.dat", noise(2168, random)) ||
            !writeFile(after + "/frontLut1.dat", table1) ||
            !writeFile(after + "/frontLut2.dat", table2))
            return 1;
        held = table1;
        held.insert(held.end(), table2.begin(), table2.end());
        ocuarchive::HistoryRow& row = run.report.row;
        row.timeIso = run.folder.timeIso;
        row.station = settings.station;
        row.aircraft = aircraft;
        row.sensor = "front";
        row.kind = "calibration";
        row.verdict = "pass";
        row.rmsPx = 0.25;
        row.epipolarMeanPx = 0.1;
        row.uploaded = true;
        row.verified = true;
        row.folder = run.folder.path;
        // As the tool does: the row in state uploading before the upload, completed after.
        caliupload::RecordUploading(run);
        // Each upload takes its own time (0 to twice MS), so that stations started together do
        // not stay in step and an outage finds some of them in the middle of one.
        if (uploadMs > 0)
            std::this_thread::sleep_for(
                std::chrono::milliseconds(random() % (2 * static_cast<unsigned>(uploadMs) + 1)));
        const std::string problem = caliupload::FinishArchivedRun(run);
        if (problem.empty())
            std::printf("recorded %s\n", run.folder.path.c_str());
        else
            std::printf("queued %s%s: %s\n", run.folder.path.c_str(),
                        run.recordedUploading ? " after its early row" : "", problem.c_str());
        std::fflush(stdout);
        if (pauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    return 0;
}
