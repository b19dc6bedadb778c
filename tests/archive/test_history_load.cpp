// A line of stations writing one history at once, each run as the tool finishes it (its row with
// its files, or the station's queue): 20 station processes of 25 runs into one PostgreSQL, 4
// into one SQLite file, and the PostgreSQL server stopped for 10 s in the middle. Afterwards
// every run is in the history once, with every file of its folder byte for byte, and no queue
// is left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "build_paths.h"
#include "ocuarchive/History.h"
#include "ocuarchive/HistoryQueue.h"
#include "pg_server.h"
#include "test_files.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace ocuarchive;

namespace {

constexpr int kRunsPerStation = 25;

struct Station {
    std::string name;
    std::string archive;
    std::string output;
    pid_t pid = -1;
    int status = -1;
};

pid_t spawn(const std::vector<std::string>& args, const std::string& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for every station, at most `limit`; those still running then are killed.
void waitAll(std::vector<Station>& stations, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (Station& s : stations) {
        while (s.pid > 0) {
            int status = 0;
            const pid_t done = ::waitpid(s.pid, &status, WNOHANG);
            if (done == s.pid) {
                s.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
                s.pid = -1;
            } else if (std::chrono::steady_clock::now() > deadline) {
                ::kill(s.pid, SIGKILL);
                ::waitpid(s.pid, &status, 0);
                s.pid = -1;
                s.status = 137;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
}

std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class HistoryLoadTest : public ::testing::Test {
  protected:
    void SetUp() override { root = fs::absolute(ocutest::FreshFolder("load-")).string(); }

    // `count` stations, each with its own archive folder unless `shared` names one for all.
    std::vector<Station> startStations(int count, const std::string& database,
                                       const std::string& shared, int pauseMs, int uploadMs = 0) {
        std::vector<Station> stations(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            Station& s = stations[static_cast<size_t>(i)];
            s.name = "bay-" + std::to_string(i + 1);
            s.archive = shared.empty() ? root + "/" + s.name : shared;
            s.output = root + "/" + s.name + ".out";
            std::vector<std::string> args = {buildpaths::BinaryDir() + "/tests/station_runs",
                                             "--archive",
                                             s.archive,
                                             "--station",
                                             s.name,
                                             "--runs",
                                             std::to_string(kRunsPerStation),
                                             "--pause-ms",
                                             std::to_string(pauseMs),
                                             "--upload-ms",
                                             std::to_string(uploadMs)};
            if (!database.empty())
                args.insert(args.end(), {"--database", database});
            s.pid = spawn(args, s.output);
            EXPECT_GT(s.pid, 0) << s.name;
        }
        return stations;
    }

    // Every station's every run is in the history once, with its folder's files byte for byte.
    void expectEveryRunOnce(History& history, const std::vector<Station>& stations) {
        std::vector<HistoryRow> rows;
        std::string error;
        ASSERT_TRUE(history.List({}, rows, error)) << error;
        EXPECT_EQ(rows.size(), stations.size() * kRunsPerStation);
        std::set<std::string> keys, folders;
        size_t files = 0;
        for (const HistoryRow& listed : rows) {
            keys.insert(listed.runKey);
            folders.insert(listed.folder);
            HistoryRow row;
            std::vector<RunFile> stored, onDisk;
            ASSERT_TRUE(history.ReadRun(listed.id, row, stored, error)) << error;
            EXPECT_EQ(row.state, "done") << row.folder << ": its early row never completed";
            ASSERT_TRUE(CollectRunFiles(row.folder, onDisk, error)) << error;
            std::sort(onDisk.begin(), onDisk.end(),
                      [](const RunFile& a, const RunFile& b) { return a.name < b.name; });
            ASSERT_EQ(stored.size(), onDisk.size()) << row.folder;
            for (size_t i = 0; i < stored.size(); ++i) {
                EXPECT_EQ(stored[i].name, onDisk[i].name) << row.folder;
                EXPECT_EQ(stored[i].sha256, onDisk[i].sha256)
                    << row.folder << " " << stored[i].name;
                EXPECT_EQ(stored[i].bytes, onDisk[i].bytes) << row.folder << " " << stored[i].name;
            }
            files += stored.size();
        }
        EXPECT_EQ(keys.size(), rows.size()) << "a run recorded twice";
        EXPECT_EQ(folders.size(), rows.size()) << "two rows for one run folder";
        // before/ 3, after/ 3, report.json and report.html, and the run's record archive.json.
        EXPECT_EQ(files, rows.size() * 9);
        for (const Station& s : stations)
            EXPECT_EQ(QueuedRuns(s.archive), 0u) << s.name;
    }

    std::string root;
};

TEST_F(HistoryLoadTest, TwentyStationsIntoOnePostgres) {
    archivetest::PgServer server;
    if (server.missingBinaries())
        GTEST_SKIP() << server.problem();
    ASSERT_TRUE(server.problem().empty()) << server.problem();
    std::vector<Station> stations = startStations(20, server.connection(), "", 0);
    waitAll(stations, std::chrono::seconds(300));
    for (const Station& s : stations) {
        EXPECT_EQ(s.status, 0) << s.name;
        const std::vector<std::string> lines = linesOf(s.output);
        EXPECT_EQ(lines.size(), static_cast<size_t>(kRunsPerStation)) << s.name;
        for (const std::string& line : lines)
            EXPECT_EQ(line.rfind("recorded ", 0), 0u) << s.name << ": " << line;
    }
    std::string error;
    auto history = OpenPostgresHistory(server.connection(), error);
    ASSERT_NE(history, nullptr) << error;
    expectEveryRunOnce(*history, stations);
}

TEST_F(HistoryLoadTest, FourStationsIntoOneSqliteFile) {
    const std::string shared = root + "/shared";
    std::vector<Station> stations = startStations(4, "", shared, 0);
    waitAll(stations, std::chrono::seconds(300));
    for (const Station& s : stations) {
        EXPECT_EQ(s.status, 0) << s.name;
        for (const std::string& line : linesOf(s.output))
            EXPECT_EQ(line.rfind("recorded ", 0), 0u) << s.name << ": " << line;
    }
    std::string error;
    auto history = OpenSqliteHistory(SqlitePath(shared), error);
    ASSERT_NE(history, nullptr) << error;
    expectEveryRunOnce(*history, stations);
}

TEST_F(HistoryLoadTest, AServerStoppedForTenSecondsLosesNoRun) {
    archivetest::PgServer server;
    if (server.missingBinaries())
        GTEST_SKIP() << server.problem();
    ASSERT_TRUE(server.problem().empty()) << server.problem();
    // 25 runs 0.8 s apart, half of it "the upload": the stations are mid-way when the server
    // goes and when it is back, and some runs lose it between their early row and their end.
    std::vector<Station> stations = startStations(20, server.connection(), "", 400, 400);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ASSERT_TRUE(server.stop());
    std::this_thread::sleep_for(std::chrono::seconds(10));
    ASSERT_TRUE(server.start());
    waitAll(stations, std::chrono::seconds(300));
    int queued = 0, recorded = 0, queuedAfterEarlyRow = 0;
    for (const Station& s : stations) {
        EXPECT_EQ(s.status, 0) << s.name;
        for (const std::string& line : linesOf(s.output)) {
            queued += line.rfind("queued ", 0) == 0;
            recorded += line.rfind("recorded ", 0) == 0;
            queuedAfterEarlyRow += line.find(" after its early row: ") != std::string::npos;
        }
    }
    EXPECT_EQ(queued + recorded, 20 * kRunsPerStation);
    EXPECT_GT(queued, 0) << "the server was stopped while the stations ran";
    // Their uploading rows must be completed by the replay, not joined by second rows.
    EXPECT_GT(queuedAfterEarlyRow, 0) << "no run lost the server during its upload";
    // The runs after the server was back took the queue with them; what a station queued in its
    // last runs, `ocuctl history --sync` records.
    for (const Station& s : stations) {
        const std::string command = "'" + buildpaths::BinaryDir() + "/bin/ocuctl' --archive '" +
                                    s.archive + "' --database '" + server.connection() +
                                    "' history --sync > /dev/null 2>> '" + root + "/sync.err'";
        EXPECT_EQ(std::system(command.c_str()), 0) << s.name;
    }
    std::string error;
    auto history = OpenPostgresHistory(server.connection(), error);
    ASSERT_NE(history, nullptr) << error;
    expectEveryRunOnce(*history, stations);
    std::printf(
        "server stopped for 10 s: %d runs queued (%d of them after their early row), %d "
        "recorded at once\n",
        queued, queuedAfterEarlyRow, recorded);
}

}  // namespace
