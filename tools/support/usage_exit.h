// How the generator programs answer their command line before doing any work.
#pragma once

#include <cstdio>
#include <cstring>
#include <optional>

namespace tools {

// `--help` or `-h` as the only argument prints `usage` to standard output: exit code 0. Any number
// of arguments other than `argumentCount` (the program's name not counted) prints it to standard
// error: exit code 2. nullopt when the program is to go on.
inline std::optional<int> usageExit(int argc, char** argv, int argumentCount, const char* usage) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc != argumentCount + 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    return std::nullopt;
}

}  // namespace tools
