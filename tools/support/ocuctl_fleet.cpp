/*
 * Checks the command line of the fleet page and builds that page in steps: read the whole history,
 * estimate the stations' bias and the sensors' drift from its runs, write both as JSON beside the
 * page, then start ocureport to draw the page from that JSON. Each step stops the command with its
 * reason when it fails, so warnings and the page's path are printed only once the page has been
 * drawn.
 */
#include "ocuctl_fleet.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "ocuarchive/History.h"
#include "ocuarchive/RunFolder.h"
#include "ocufleet/FleetReport.h"
#include "safewrite/safewrite.h"

extern char** environ;

namespace ocuctl {

namespace {

namespace fs = std::filesystem;

// Asks Linux for the path of the running binary, so the folder does not depend on the directory
// the user started from. When the link cannot be read, the current directory stands in.
std::string programFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

// Runs the renderer and waits for it; its own messages go to our standard error.
bool draw(const std::string& json, const std::string& page, std::string& error) {
    // The full path is used both to start the renderer and as its first argument; posix_spawn does
    // not search PATH.
    const std::string program = programFolder() + "/ocureport";
    std::vector<std::string> args = {program, "--fleet", json, page};
    std::vector<char*> argv;
    // argv holds pointers into the strings of args, so args must not change or go away before
    // posix_spawn has returned.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        error = "cannot start " + program;
        return false;
    }
    int status = 0;
    // A signal can interrupt the wait while the renderer still runs; waiting again keeps its exit
    // status from being missed.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A renderer ended by a signal has no exit code, so it counts as a failure too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "ocureport could not draw the fleet page " + page;
        return false;
    }
    return true;
}

}  // namespace

bool ParseFleetArgs(const std::vector<std::string>& args, FleetArgs& out, std::string& error) {
    // At least six characters means a name before the ending: "a.html" passes, ".html" does not.
    // Testing the size first also keeps size() - 5 from wrapping on a short argument.
    if (args.size() != 1 || args[0].size() < 6 ||
        args[0].compare(args[0].size() - 5, 5, ".html") != 0) {
        error = "usage: ocuctl [--archive DIR] [--database CONN] fleet-report OUT.html";
        return false;
    }
    out.page = args[0];
    return true;
}

bool FleetReport(const ocuarchive::ArchiveSettings& settings, const FleetArgs& args,
                 std::string& error) {
    auto history = ocuarchive::OpenHistory(settings, error);
    if (history == nullptr)
        return false;
    std::vector<ocuarchive::HistoryRow> rows;
    if (!history->List({}, rows, error))
        return false;
    const std::vector<ocufleet::FleetRun> runs = ocufleet::FleetRunsOf(rows);
    const std::vector<ocufleet::StationBias> bias = ocufleet::EstimateStationBias(runs);
    const ocufleet::DriftLimits limits;
    const std::vector<ocufleet::SensorDrift> drift = ocufleet::LatestDrift(runs, limits);
    const QByteArray data = ocufleet::FleetJson(runs, bias, drift, limits, history->Describe(),
                                                ocuarchive::IsoStamp(std::time(nullptr)));
    // Swaps the five characters of ".html", which ParseFleetArgs has checked: "out/fleet.html"
    // gives "out/fleet.json".
    const std::string json = args.page.substr(0, args.page.size() - 5) + ".json";
    // The data must be on disk before draw, which hands the renderer only the file's name. It
    // stays there if the drawing fails.
    if (!safewrite::replaceFile(json, data.constData(), static_cast<size_t>(data.size()), &error))
        return false;
    if (!draw(json, args.page, error))
        return false;
    for (const ocufleet::StationBias& b : bias) {
        if (!b.named)
            continue;
        std::fprintf(stderr,
                     "ocuctl: station %s: its baselines run %.2f %% %s than the fleet's (p = "
                     "%.2g over %d shared sensors): its screen shows the board about %.2f %% %s "
                     "than the tool believes\n",
                     b.station.c_str(), std::abs(b.biasPercent),
                     b.biasPercent < 0 ? "shorter" : "longer", b.pValue, b.blocks,
                     std::abs(ocufleet::ScreenScalePercent(b.biasPercent)),
                     ocufleet::ScreenScalePercent(b.biasPercent) > 0 ? "larger" : "smaller");
    }
    for (const ocufleet::SensorDrift& d : drift) {
        if (d.beyond)
            std::fprintf(stderr,
                         "ocuctl: aircraft %s %s drifted since its previous calibration: baseline "
                         "%+.3f %% (limit %.2f %%), rotation %.3f deg (limit %.2f deg)\n",
                         d.aircraft.c_str(), d.sensor.c_str(), d.baselinePercent,
                         limits.baselinePercent, d.rotationDeg, limits.rotationDeg);
    }
    // Standard output carries only the page's path, so a script can capture it; the warnings and
    // the summary go to standard error.
    std::printf("%s\n", args.page.c_str());
    std::fprintf(stderr, "ocuctl: fleet page of %zu runs from %s\n", runs.size(),
                 history->Describe().c_str());
    return true;
}

}  // namespace ocuctl
