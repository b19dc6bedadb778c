// How the generator programs answer their command line before doing any work.
#pragma once

#include <cstdio>
#include <cstring>
#include <optional>

namespace tools {

// `--help` or `-h` as the only argument prints `usage` to standard output: exit code 0. Any number
// of arguments other than `argumentCount` (the program's name not counted), or an argument that
// looks like an option (these programs take none, and a mistyped one must not become the name
// of a folder they write), prints it to standard error: exit code 2. nullopt when the program
// is to go on.
inline std::optional<int> usageExit(int argc, char** argv, int argumentCount, const char* usage) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc != argumentCount + 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') {
            std::fprintf(stderr,
                         "unknown option %s (a path that starts with - can be written ./%s)\n",
                         argv[i], argv[i]);
            std::fputs(usage, stderr);
            return 2;
        }
    }
    return std::nullopt;
}

}  // namespace tools
