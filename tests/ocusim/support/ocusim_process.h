// ocusim as the tests run it: a child process on a free loopback port, its control channel on a
// pipe, its log in a file of the test's scratch folder; and ocuctl runs against it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ocusimtest {

class OcusimProcess {
  public:
    // Starts build/bin/ocusim with `args` plus --port 0 and waits (up to 20 s) for its
    // "listening" line; started() tells whether that came.
    explicit OcusimProcess(const std::vector<std::string>& args = {});
    ~OcusimProcess();  // "quit", then a kill if it does not end within 10 s
    OcusimProcess(const OcusimProcess&) = delete;
    OcusimProcess& operator=(const OcusimProcess&) = delete;

    bool started() const { return m_port != 0; }
    uint16_t port() const { return m_port; }
    std::string hostPort() const;  // "127.0.0.1:<port>"
    pid_t pid() const { return m_pid; }

    // Sends one control line and returns its reply line (empty after 20 s without one).
    std::string command(const std::string& line);

    // Sends `signal` (or "quit" for 0) and waits up to `ms` for the exit; the exit status, or -1
    // when it did not exit normally in time.
    int stop(int signal, int ms = 10000);

    // Everything ocusim has logged so far.
    std::string log() const;
    const std::string& logPath() const { return m_logPath; }

  private:
    std::string readLine(int timeoutMs);
    int waitExit(int ms);

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    uint16_t m_port = 0;
    std::string m_pending;
    std::string m_logPath;
    bool m_exited = false;
};

struct RunResult {
    int status = -1;  // exit status, -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs build/bin/ocuctl --aircraft <hostPort> ARGS... and collects its output.
RunResult runOcuctl(const std::string& hostPort, const std::vector<std::string>& args);

std::vector<uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace ocusimtest
