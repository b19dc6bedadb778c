// ocusim's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board_model.h"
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
    bool help = false;
};

// Fills `options` from argv; false with the reason in `error`.
bool parseOptions(int argc, char** argv, Options& options, std::string& error);

const char* helpText();

}  // namespace ocusim
