// ocusim's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board_model.h"
#include "moved_lens.h"
#include "streamer.h"

namespace ocusim {

struct Options {
    uint16_t port = 5673;
    std::string truthPath;
    BoardSpec board;
    bool autopilot = true;
    StreamSettings stream;
    int rebootPauseMs = 2000;
    std::vector<std::string> faults;  // armed in order at start-up
    std::vector<MovedLens> movedLenses;
    // The firmware identification block (message 100), zero-filled to its 64 bytes; the tool
    // names the aircraft after it.
    std::string ident = "ocusim virtual aircraft";
    bool help = false;
};

// Fills `options` from argv; false with the reason in `error`.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);

const char* helpText();

}  // namespace ocusim
