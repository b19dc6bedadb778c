/*
 * Starts ocusim and ocuctl as child processes for the tests and talks to them through pipes and
 * files. An ocusim child picks its own port and announces it in its first output line; after that
 * each command is a line on its stdin, answered by a line on its stdout. Its stderr goes to a log
 * file. stop and the destructor end the child and reap it, and m_exited records that its pid is no
 * longer ours. ocuctl is run to its end in one call, with its output collected from temporary
 * files.
 */
#include "ocusim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "build_paths.h"
#include "test_text.h"

extern char** environ;

namespace ocusimtest {

namespace {

// Shared by the ocusim logs and the ocuctl output files; atomic, so starts from several threads
// still get different numbers.
std::atomic<int> g_serial{0};

// The pointers go into the strings of `args`, which must stay alive and unchanged until
// posix_spawn has returned. The null at the end is how posix_spawn finds the end of the list.
std::vector<char*> argvOf(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// The environment without HALVO_AIRCRAFT, so only --aircraft decides where ocuctl connects.
std::vector<char*> cleanEnvironment() {
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // The "=" is part of the match, so a longer name such as HALVO_AIRCRAFT_X is kept.
        if (std::string(*e).rfind("HALVO_AIRCRAFT=", 0) != 0)
            env.push_back(*e);
    }
    env.push_back(nullptr);
    return env;
}

}  // namespace

OcusimProcess::OcusimProcess(const std::vector<std::string>& args) {
    // A child that died must show up as a failed write, not end the test program.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    // O_CLOEXEC keeps these ends out of other children. A later ocusim that inherited this one's
    // stdin pipe would hold it open after the test closed it. The copies made by adddup2 as 0 and
    // 1 do not carry the flag, so they survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return;
    // Named by order of start, so the next run of the same test overwrites them.
    m_logPath = "ocusim-" + std::to_string(++g_serial) + ".log";
    std::vector<std::string> all = {buildpaths::BinaryDir() + "/bin/ocusim", "--port", "0"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv = argvOf(all);
    std::vector<char*> env = cleanEnvironment();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const int spawned = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // Only the parent's ends remain open here, so reading m_stdout meets end of file once the
    // child is gone instead of waiting out the timeout.
    m_stdin = in[1];
    m_stdout = out[0];
    if (spawned != 0) {
        // Keeps stop and the destructor away from kill, where a pid of -1 would mean every process
        // the user may signal.
        m_pid = -1;
        return;
    }
    const std::string first = readLine(20000);
    const std::string prefix = "listening 127.0.0.1:";
    if (first.rfind(prefix, 0) == 0)
        m_port = static_cast<uint16_t>(std::stoi(first.substr(prefix.size())));
}

// The pipes are closed last because stop(0) sends its quit through m_stdin. After SIGKILL the
// blocking waitpid collects the child, so no zombie is left.
OcusimProcess::~OcusimProcess() {
    if (m_pid > 0 && !m_exited && stop(0) < 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_stdin >= 0)
        ::close(m_stdin);
    if (m_stdout >= 0)
        ::close(m_stdout);
}

std::string OcusimProcess::hostPort() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

// Bytes after the newline stay in m_pending for the next call: a chunk "ok\nne" returns "ok" and
// keeps "ne". An empty result can mean a timeout, end of file, a read error or an empty line.
std::string OcusimProcess::readLine(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t eol = m_pending.find('\n');
        if (eol != std::string::npos) {
            std::string line = m_pending.substr(0, eol);
            m_pending.erase(0, eol + 1);
            return line;
        }
        // Worked out anew on each turn, so output that trickles in without a newline cannot
        // stretch the wait beyond timeoutMs.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        pollfd p{m_stdout, POLLIN, 0};
        // `left` is tested first because poll takes a negative timeout as no limit at all.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return {};
        char chunk[1024];
        const ssize_t n = ::read(m_stdout, chunk, sizeof chunk);
        if (n <= 0)
            return {};
        m_pending.append(chunk, static_cast<size_t>(n));
    }
}

// Relies on one answer line per command; an answer left unread would be taken for the reply to the
// next command.
std::string OcusimProcess::command(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(m_stdin, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return {};
    return readLine(20000);
}

// -1 stands for both a child still running after `ms` and one ended by a signal; m_exited is set
// only in the second case.
int OcusimProcess::waitExit(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // The pid has been reaped and may be given to another process, so stop must not signal
            // it from now on.
            m_exited = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Signal 0 asks for an orderly end with a quit line; any other value is sent as a signal.
int OcusimProcess::stop(int signal, int ms) {
    if (m_pid <= 0 || m_exited)
        return -1;
    if (signal == 0) {
        const std::string quit = "quit\n";
        // The result can be ignored: if the child is already gone, waitExit finds that out.
        [[maybe_unused]] const ssize_t n = ::write(m_stdin, quit.data(), quit.size());
    } else {
        ::kill(m_pid, signal);
    }
    return waitExit(ms);
}

std::string OcusimProcess::log() const {
    return ocutest::readText(m_logPath);
}

// Blocks until ocuctl ends, with no time limit of its own.
RunResult runOcuctl(const std::string& hostPort, const std::vector<std::string>& args) {
    // The pid keeps test programs running at the same time in one folder from overwriting each
    // other's output.
    const std::string serial = std::to_string(::getpid()) + "-" + std::to_string(++g_serial);
    const std::string outPath = "ocuctl-" + serial + ".out", errPath = "ocuctl-" + serial + ".err";
    std::vector<std::string> all = {buildpaths::BinaryDir() + "/bin/ocuctl", "--aircraft",
                                    hostPort};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv = argvOf(all);
    std::vector<char*> env = cleanEnvironment();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    RunResult result;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Read only after waitpid, when the output is complete. Unlike a pipe, a file cannot fill up
    // and block ocuctl while this waits for it.
    result.out = ocutest::readText(outPath);
    result.err = ocutest::readText(errPath);
    ::unlink(outPath.c_str());
    ::unlink(errPath.c_str());
    return result;
}

std::vector<uint8_t> readBytes(const std::string& path) {
    // Opened at the end so that tellg gives the size. A file that cannot be opened returns the
    // same empty vector as an empty one.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The unnamed stream closes at the end of the statement, so the bytes are flushed before the
    // function returns.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

}  // namespace ocusimtest
