// makeFleetHistory: a made-up fleet history, row for row as real runs record it, written into a
// history (SQLite in the archive folder, or PostgreSQL) for a look at the fleet page and its
// statistics without hours of calibrations (scripts/make-fleet.sh --made-up).
//
//   makeFleetHistory [--archive DIR] [--database CONN] [--aircraft N] [--sensors N]
//                    [--stations M] [--rounds K] [--biased-station I] [--screen-percent P]
//                    [--knock-percent D] [--seed S]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ocuarchive/ArchiveSettings.h"
#include "ocuarchive/History.h"
#include "ocufleet/SyntheticFleet.h"

// Turns the command line into two sets of settings, one for where the history lives and one for
// how the made-up fleet looks, then opens the history, generates the rows in memory and records
// them one by one. Options must all be read before the history is opened, so a wrong command line
// leaves it untouched. Exit status 2 means a bad command line, 1 a history that would not open or
// take a row.
int main(int argc, char** argv) {
    ocuarchive::ArchiveSettings settings;
    ocufleet::SyntheticFleetOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf(
                "usage: makeFleetHistory [--archive DIR] [--database CONN] [--aircraft N] "
                "[--sensors N]\n"
                "                        [--stations M] [--rounds K] [--biased-station I] "
                "[--screen-percent P]\n"
                "                        [--knock-percent D] [--seed S]\n"
                "  writes a made-up fleet history (rows as real runs record them) into the "
                "history;\n"
                "  station I (1..M) shows the board P %% larger than the tool believes; the first\n"
                "  aircraft's first sensor is D %% longer in the last round than before\n");
            return 0;
        }
        // The result is how many arguments the archive option took up: 0 means the option is not
        // one of these and falls through to the fleet options below, a negative number means its
        // value was refused.
        if (const int used = ocuarchive::ParseArchiveArgument(argc, argv, i, settings)) {
            if (used < 0) {
                std::fprintf(stderr, "makeFleetHistory: %s needs a value (and no password)\n",
                             argv[i]);
                return 2;
            }
            // The loop's own ++i steps over one argument, so only the rest are skipped here: with
            // 2 used, i moves on by 1 here and by 1 there.
            i += used - 1;
            continue;
        }
        // Each option handled from here on takes a value, so this is checked before the name is
        // looked at.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "makeFleetHistory: %s needs a value\n", argv[i]);
            return 2;
        }
        const double value = std::atof(argv[++i]);
        if (arg == "--aircraft")
            o.aircraft = static_cast<int>(value);
        else if (arg == "--sensors")
            o.sensors = static_cast<int>(value);
        else if (arg == "--stations")
            o.stations = static_cast<int>(value);
        else if (arg == "--rounds")
            o.rounds = static_cast<int>(value);
        else if (arg == "--biased-station")
            o.biasedStation = static_cast<int>(value) - 1;
        else if (arg == "--screen-percent")
            o.screenScalePercent = value;
        else if (arg == "--knock-percent")
            o.knockPercent = value;
        else if (arg == "--seed")
            o.seed = static_cast<uint32_t>(value);
        else {
            std::fprintf(stderr, "makeFleetHistory: unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    // Text that atof cannot read has become 0 by now, so a mistyped count also ends here.
    if (o.aircraft < 1 || o.sensors < 1 || o.stations < 1 || o.rounds < 1) {
        std::fprintf(stderr, "makeFleetHistory: counts must be at least 1\n");
        return 2;
    }
    std::string error;
    auto history = ocuarchive::OpenHistory(ocuarchive::Resolved(settings), error);
    if (history == nullptr) {
        std::fprintf(stderr, "makeFleetHistory: %s\n", error.c_str());
        return 1;
    }
    const auto rows = ocufleet::SyntheticFleet(o);
    for (const auto& row : rows) {
        if (!history->Record(row, error)) {
            std::fprintf(stderr, "makeFleetHistory: %s\n", error.c_str());
            return 1;
        }
    }
    std::printf("%zu made-up runs in %s\n", rows.size(), history->Describe().c_str());
    return 0;
}
