/*
 * Starts a program with a changed environment, collects both of its outputs through pipes until
 * they close or the time runs out, and returns its exit status with standard output split into
 * lines. The headless Ocutool run is built on this, with its own runtime folder and the display
 * variables removed. findLine and joinedLines then serve the tests that read the result.
 */
#include "program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>

#include "build_paths.h"

extern char** environ;

namespace e2etest {

namespace {

std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        vars[entry.substr(0, eq)] = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
    }
    for (const std::string& change : changes) {
        const size_t eq = change.find('=');
        const std::string name = change.substr(0, eq);
        // For "DISPLAY=" the sign is at 7 and the size is 8, so the variable is erased rather than
        // set to an empty text. A bare name without a sign erases it too.
        if (eq == std::string::npos || eq + 1 == change.size()) {
            vars.erase(name);
        } else {
            vars[name] = change.substr(eq + 1);
        }
    }
    std::vector<std::string> env;
    for (const auto& [name, value] : vars)
        env.push_back(name + "=" + value);
    return env;
}

// The pointers lead into the strings' own buffers, so `texts` must stay alive and unchanged until
// the spawn. The closing null marks the end of the list, as exec requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (std::string& t : texts)
        p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, int timeoutMs) {
    ProgramRun run;
    int out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the child. The copies made by dup2 below
    // do not carry the flag, so its outputs 1 and 2 stay open.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return run;
    std::vector<std::string> argvText = {program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<std::string> envText = environmentWith(env);
    std::vector<char*> argv = pointers(argvText), envp = pointers(envText);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // The parent's write ends are closed next, whether or not the spawn worked. While the parent
    // held them open, reading would never reach the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    std::string stdoutText;
    if (spawned == 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Both pipes are watched together: reading one to its end first could block for good if
        // the child filled the other.
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        int open = 2;
        while (open > 0) {
            // The time left is worked out anew each round, so the limit covers the whole run and
            // not each wait for output.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  until - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                run.timedOut = true;
                ::kill(pid, SIGKILL);
                break;
            }
            // A timeout or an interrupted call goes back to the deadline check, which decides
            // whether to go on.
            if (::poll(fds, 2, static_cast<int>(left)) <= 0)
                continue;
            for (pollfd& f : fds) {
                // A closed pipe may report only POLLHUP, so that must lead to the read too, where
                // 0 bytes signal the end.
                if (f.fd < 0 || (f.revents & (POLLIN | POLLHUP)) == 0)
                    continue;
                char chunk[4096];
                const ssize_t n = ::read(f.fd, chunk, sizeof chunk);
                if (n <= 0) {
                    // poll skips negative descriptors, so a finished pipe no longer wakes the
                    // loop. The real descriptor stays in `out` or `err` for the close below.
                    f.fd = -1;
                    --open;
                } else {
                    (f.fd == out[0] ? stdoutText : run.errors)
                        .append(chunk, static_cast<size_t>(n));
                }
            }
        }
        int status = 0;
        // Also reaps a killed child. After a signal or a timeout the status keeps its -1.
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && !run.timedOut)
            run.status = WEXITSTATUS(status);
    }
    ::close(out[0]);
    ::close(err[0]);
    std::istringstream text(stdoutText);
    // "a\nb" and "a\nb\n" both give two lines: a last line without a newline counts, and a final
    // newline adds no empty one.
    for (std::string line; std::getline(text, line);)
        run.lines.push_back(line);
    return run;
}

int findLine(const std::vector<std::string>& lines, const std::string& prefix, int from) {
    for (int i = std::max(from, 0); i < static_cast<int>(lines.size()); ++i) {
        // Searching backwards from position 0 can match only at the start, so the rest of the line
        // is not scanned.
        if (lines[static_cast<size_t>(i)].rfind(prefix, 0) == 0)
            return i;
    }
    return -1;
}

ProgramRun runOcutoolHeadless(const std::vector<std::string>& args, int timeoutMs) {
    const std::string runtime = std::filesystem::current_path().string() + "/runtime";
    std::filesystem::create_directories(runtime);
    // The folder is passed as XDG_RUNTIME_DIR, which by convention only its owner may access.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    return runProgram(buildpaths::BinaryDir() + "/bin/Ocutool", args,
                      {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "HALVO_AIRCRAFT=",
                       "XDG_RUNTIME_DIR=" + runtime, "TMPDIR=" + runtime},
                      timeoutMs);
}

std::string joinedLines(const ProgramRun& run) {
    std::string text;
    for (const std::string& line : run.lines)
        text += line + "\n";
    return text;
}

}  // namespace e2etest
