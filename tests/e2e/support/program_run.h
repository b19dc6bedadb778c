// A program of the build run as the operator runs it, with its output collected.
#pragma once

#include <string>
#include <vector>

namespace e2etest {

struct ProgramRun {
    int status = -1;  // exit status; -1 when it did not exit normally within the time
    bool timedOut = false;
    std::vector<std::string> lines;  // standard output, line by line
    std::string errors;              // standard error
};

// Runs `program` with `args` in the current folder. `env` entries NAME=VALUE replace or add to
// the environment, NAME= alone removes NAME. A program still running after `timeoutMs` is
// killed (by its process id).
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, int timeoutMs);

// `Ocutool ARGS` as the operator's command-line run starts it, headless: no display (the
// program picks the offscreen platform and its 1920 x 1080 screen itself), no aircraft from the
// environment, and its single-instance lock, socket and temporary files in the folder
// "runtime" of the current folder.
ProgramRun runOcutoolHeadless(const std::vector<std::string>& args, int timeoutMs);

// Standard output as one text, a line each, for failure messages.
std::string joinedLines(const ProgramRun& run);

// The index of the first line at or after `from` that starts with `prefix`, or -1.
int findLine(const std::vector<std::string>& lines, const std::string& prefix, int from = 0);

}  // namespace e2etest
