// A throwaway PostgreSQL server for one test: a cluster made by initdb in a fresh temporary
// folder, listening on a Unix socket in that folder only (no TCP port), stopped and removed
// when the object goes. The server refuses to run as root, so under root it runs as "nobody".
#pragma once

#include <string>

namespace archivetest {

class PgServer {
  public:
    // With a password, the server asks every connection for it (SCRAM); connection() does not
    // carry it, so a client gives it through libpq's password file or environment.
    explicit PgServer(const std::string& password = "");
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // Empty when the server runs; otherwise why it does not (for GTEST_SKIP or a failure).
    const std::string& problem() const { return m_problem; }
    // True when the problem is only that the server programs are not installed.
    bool missingBinaries() const { return m_missingBinaries; }
    // A libpq connection string to the server's "postgres" database.
    const std::string& connection() const { return m_connection; }
    // The folder that holds the server's socket (and nothing of the tests').
    const std::string& folder() const { return m_folder; }
    const char* user() const;

    // Stops the server (clients then find no socket) and starts it again on the same data.
    bool stop();
    bool start();

  private:
    // Runs a server program (as "nobody" when we are root), its output to the folder's log.
    bool run(const std::string& program, const std::string& args);

    std::string m_bin;
    std::string m_folder;
    std::string m_runAs;  // prefix that drops root, or empty
    std::string m_connection;
    std::string m_problem;
    bool m_missingBinaries = false;
    bool m_started = false;
};

}  // namespace archivetest
