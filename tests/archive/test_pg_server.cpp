// The test's own PostgreSQL server outlives the call that starts it, so whatever it inherits
// stays open as long as it runs: a lock file the test process holds would stay locked for every
// other process, even after the test has let it go.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "missing_dependency.h"
#include "pg_server.h"

namespace fs = std::filesystem;

TEST(PgServer, TheServerHoldsNoneOfTheFilesTheTestHasOpen) {
    const std::string path = (fs::current_path() / "held-by-the-test.lock").string();
    // Opened as a lock file usually is, without close-on-exec, and locked.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    archivetest::PgServer server;
    if (server.missingBinaries()) {
        ::close(fd);
        OCU_SKIP_FOR_MISSING(server.problem());
    }
    ASSERT_TRUE(server.problem().empty()) << server.problem();

    // The postmaster's pid is the first line of its lock file in the data folder.
    std::ifstream pidFile(server.folder() + "/data/postmaster.pid");
    long pid = 0;
    pidFile >> pid;
    ASSERT_GT(pid, 0);
    std::vector<std::string> held;
    size_t open = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        ++open;
        std::error_code ignored;
        const fs::path target = fs::read_symlink(entry.path(), ignored);
        if (target == path)
            held.push_back(entry.path().string());
    }
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_GT(open, 0u);  // the listing saw the server's own files
    EXPECT_TRUE(held.empty()) << "the server holds the test's file as " << held.front();

    // Once the test lets go, the lock is free for anyone while the server still runs.
    ::close(fd);
    const int other = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "the lock outlives the test's hold on it";
    ::close(other);
    fs::remove(path, ec);
}
