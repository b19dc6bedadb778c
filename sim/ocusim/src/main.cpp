// ocusim: the virtual aircraft (see ocusim --help).
#include <cstdio>
#include <exception>
#include <string>

#include "calib_store.h"
#include "control_channel.h"
#include "fault_injector.h"
#include "flight.h"
#include "ocusim_rigs/sensor_rigs.h"
#include "options.h"
#include "server.h"
#include "sim_log.h"
#include "stop_signal.h"
#include "streamer.h"
#include "truth_file.h"

namespace {

// Returns the exit code: 2 for a command line it cannot take, 1 when setting up fails, 0 after the
// help text or an orderly stop.
int run(int argc, char** argv) {
    using namespace ocusim;
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "ocusim: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(helpText(), stdout);
        return 0;
    }
    // One injector is shared by the streamer, the server and the control channel, so it is
    // declared before them and outlives them. The command line's faults are armed before any of
    // them exists.
    FaultInjector faults;
    for (const std::string& text : options.faults) {
        if (!faults.apply(text, error)) {
            std::fprintf(stderr, "ocusim: --fault \"%s\": %s\n", text.c_str(), error.c_str());
            return 2;
        }
    }
    if (!StopSignal::install()) {
        std::fprintf(stderr, "ocusim: cannot set up the stop signal\n");
        return 1;
    }

    SensorRigs rigs = makeSensorRigs();
    // Done before the truth file is written and the streamer is built, so that both work from the
    // moved lenses.
    for (const MovedLens& lens : options.movedLenses)
        applyMovedLens(lens, rigs);
    if (!options.truthPath.empty()) {
        if (!writeTruthFile(options.truthPath, rigs)) {
            std::fprintf(stderr, "ocusim: cannot write the truth file %s\n",
                         options.truthPath.c_str());
            return 1;
        }
        simLog().info("truth written to {}", options.truthPath);
    }
    CalibStore store(rigs);
    FlightControls controls(options.board, options.autopilot);
    Streamer streamer(rigs, store, controls, faults, options.stream);
    Server server(store, faults, streamer, options.rebootPauseMs, options.ident);
    if (!server.listen(options.port)) {
        std::fprintf(stderr, "ocusim: cannot listen on 127.0.0.1:%u\n", options.port);
        return 1;
    }
    // Printed only after listen, since port 0 gets its real number there, and before the control
    // channel can write replies, so it stays the first line. The flush matters when standard
    // output is a pipe, which is buffered in blocks.
    std::printf("listening 127.0.0.1:%u\n", server.port());
    std::fflush(stdout);

    ControlChannel control(controls, faults);
    if (!control.start(0)) {
        std::fprintf(stderr, "ocusim: cannot start the control channel\n");
        return 1;
    }
    streamer.start();
    server.run();  // until SIGINT, SIGTERM or "quit"

    simLog().info("stopping");
    // Both are stopped while the controls, faults and rigs they refer to still exist.
    control.stop();
    streamer.stop();
    simLog().info("stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        // An exception that gets this far ends with exit code 1, like a failed set-up.
        std::fprintf(stderr, "ocusim: %s\n", e.what());
    }
    return 1;
}
