/*
 * Runs a throwaway PostgreSQL server for tests inside its own temporary folder. The constructor
 * finds the programs, makes the folder, picks the account, then runs initdb and start(); the first
 * step that fails leaves its reason in m_problem and ends construction before m_connection is set.
 * start() and stop() both go through run(), which relies on m_bin, m_folder and m_runAs being set
 * beforehand. The destructor stops the server before it deletes the folder.
 */
#include "pg_server.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace archivetest {

namespace {

namespace fs = std::filesystem;

constexpr const char* kUser = "ocutest";

// Debian's server programs live under /usr/lib/postgresql/<major>/bin; the newest wins.
std::string serverBinFolder() {
    std::string best;
    // With an error code, a missing folder gives an empty loop instead of an exception, and the
    // result is an empty string.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        const fs::path bin = entry.path() / "bin";
        if (fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl") &&
            (best.empty() || bin.string() > best))
            best = bin.string();
    }
    return best;
}

// Single-quotes text for the shell; a quote inside closes the string, adds an escaped quote and
// reopens it, so it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// At most the last 2000 bytes of a log, or nothing if the file cannot be opened.
std::string tail(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

}  // namespace

PgServer::PgServer(const std::string& password) {
    m_bin = serverBinFolder();
    if (m_bin.empty()) {
        m_missingBinaries = true;
        m_problem =
            "PostgreSQL server programs (initdb, pg_ctl) not found under /usr/lib/postgresql; "
            "scripts/install-deps.sh installs them";
        return;
    }
    char pattern[] = "/tmp/ocupg-XXXXXX";  // short: a socket path has at most 107 bytes
    // mkdtemp writes the chosen name into the array, which therefore has to be writable.
    if (::mkdtemp(pattern) == nullptr) {
        m_problem = "cannot make a temporary folder for the server";
        return;
    }
    m_folder = pattern;
    // PostgreSQL refuses to run as root, so its programs are then started as another user.
    if (::geteuid() == 0) {
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr || !fs::exists("/usr/bin/setpriv")) {
            m_problem =
                "running as root, and there is no user \"nobody\" or no setpriv to run "
                "the server as";
            return;
        }
        // mkdtemp gives access to the owner alone, so the other user could not enter the folder
        // without this.
        if (::chown(m_folder.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
            m_problem = "cannot give the server's folder to \"nobody\"";
            return;
        }
        m_runAs = "/usr/bin/setpriv --reuid=" + std::to_string(nobody->pw_uid) +
                  " --regid=" + std::to_string(nobody->pw_gid) + " --clear-groups -- ";
    }
    const std::string data = m_folder + "/data";
    std::string auth = "-A trust";
    if (!password.empty()) {
        const std::string file = m_folder + "/pwfile";
        // The unnamed stream closes at the end of the statement, so the password is on file before
        // initdb reads it.
        std::ofstream(file) << password << "\n";
        if (!m_runAs.empty()) {
            const passwd* nobody = ::getpwnam("nobody");
            if (nobody == nullptr || ::chown(file.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                m_problem = "cannot give the password file to \"nobody\"";
                return;
            }
        }
        auth = "-A scram-sha-256 --pwfile=" + quoted(file);
    }
    if (!run("initdb", "-D " + quoted(data) + " -U " + kUser + " " + auth +
                           " -E UTF8 --no-sync --no-instructions")) {
        m_problem = "initdb failed: " + tail(m_folder + "/setup.log");
        return;
    }
    if (!start()) {
        m_problem = "the server did not start: " + tail(m_folder + "/setup.log") +
                    tail(m_folder + "/server.log");
        return;
    }
    // A host that begins with a slash is taken as the folder of the Unix socket.
    m_connection = "host=" + m_folder + " port=5432 user=" + kUser + " dbname=postgres";
}

const char* PgServer::user() const {
    return kUser;
}

bool PgServer::start() {
    // With no TCP address, the port only names the socket file within this folder, so several
    // servers can use 5432 at once.
    const std::string options =
        "-k " + m_folder + " -c listen_addresses='' -p 5432 -F -c max_connections=150";
    // -w makes pg_ctl wait, here up to 60 seconds, until the server is ready.
    m_started =
        run("pg_ctl", "-D " + quoted(m_folder + "/data") + " -w -t 60 -l " +
                          quoted(m_folder + "/server.log") + " -o " + quoted(options) + " start");
    return m_started;
}

bool PgServer::stop() {
    if (!m_started)
        return false;
    // A failed stop leaves m_started true, so the destructor tries again.
    m_started = !run("pg_ctl", "-D " + quoted(m_folder + "/data") + " -w -t 30 -m fast stop");
    return !m_started;
}

PgServer::~PgServer() {
    if (m_started)
        stop();
    if (!m_folder.empty()) {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
}

bool PgServer::run(const std::string& program, const std::string& args) {
    // The server writes its own log; this one, written by us, holds the programs' output.
    const std::string command = m_runAs + quoted(m_bin + "/" + program) + " " + args + " >>" +
                                quoted(m_folder + "/setup.log") + " 2>&1";
    // The server pg_ctl starts outlives this call and keeps whatever it inherits open as long as
    // it runs: the test process's files (a lock file held by whatever started the tests among
    // them) are closed in the child before the shell starts, not just those marked
    // close-on-exec. Everything the child needs is made before the fork.
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    // An unknown limit (-1) or one of 1048576 and above falls back to 65536.
    const int lastFd = openMax > 3 && openMax < (1 << 20) ? static_cast<int>(openMax) : 1 << 16;
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // Descriptors 0 to 2 stay open; the loop covers kernels without close_range.
        if (::close_range(3, ~0U, 0) != 0) {
            for (int fd = 3; fd < lastFd; ++fd)
                ::close(fd);
        }
        ::execv("/bin/sh", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait, which is then repeated.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    // Death by a signal counts as failure, as does the 127 from a shell that could not be started.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace archivetest
