// The command line of the offline driver, read strictly: a value that is not wholly a number of
// its kind, or lies outside its range, is an error that names the argument, never a 0 that would
// run the front sensor or a board of no size.
#pragma once

#include <string>

namespace halvooffline {

struct OfflineCommandLine {
    int camId = 0;
    std::string calibDir;
    int pixMarkerSide = 0;
    int pixMarkerGap = 0;
    float cmMarkerSide = 0;
    float cmMarkerGap = 0;
    int msShow = 0;
};

// The usage line of the command-line form, as the shared log writes it.
extern const char* const kOfflineUsage;

// argv[0] is the program; argv[1..7] the seven values, no more and no fewer. False with `error`
// saying which argument is wrong and why.
bool parseOfflineArguments(int argc, const char* const* argv, OfflineCommandLine& arguments,
                           std::string& error);

}  // namespace halvooffline
