// A history database that is read-only, damaged or locked is reported with what is wrong and is
// left as it is; nothing is written to it behind the reader's back.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "ocuarchive/History.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace ocuarchive;

namespace {

HistoryRow sampleRow(const std::string& time) {
    HistoryRow r;
    r.timeIso = time;
    r.station = "line-1";
    r.aircraft = "0123456789abcdef";
    r.sensor = "front";
    r.kind = "calibration";
    r.folder = "/archive/run";
    return r;
}

// Root writes through any permission bits; a read-only file means read-only only without the
// capabilities that override them, which this drops for the rest of the process.
bool dropFileCapabilities() {
    if (::geteuid() != 0)
        return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Run in a child process, so that the capabilities stay dropped only until it ends: opens the
// history at `path` without them, lists it and expects `rows` rows (unless negative), then tries
// one more row and prints why it was refused. Exits 0 only when the row was refused.
[[noreturn]] void recordWithoutOverride(const std::string& path, int rows) {
    if (!dropFileCapabilities())
        std::_Exit(10);
    std::string error;
    auto history = OpenSqliteHistory(path, error);
    if (history == nullptr) {
        std::fprintf(stderr, "open: %s\n", error.c_str());
        std::_Exit(11);
    }
    std::vector<HistoryRow> listed;
    if (rows >= 0 &&
        (!history->List({}, listed, error) || listed.size() != static_cast<size_t>(rows)))
        std::_Exit(12);
    const bool recorded = history->Record(sampleRow("2026-12-21T11:00:00Z"), error);
    std::fprintf(stderr, "record: %s\n", error.c_str());
    std::_Exit(recorded ? 13 : 0);
}

class HistorySurvivalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = fs::absolute(ocutest::FreshFolder("survival-")).string();
        path = SqlitePath(folder);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_all, ignored);
    }
    // A history with `rows` rows, closed again.
    void makeHistory(int rows) {
        std::string error;
        auto history = OpenSqliteHistory(path, error);
        ASSERT_NE(history, nullptr) << error;
        for (int i = 0; i < rows; ++i) {
            HistoryRow r = sampleRow("2026-12-21T10:00:00Z");
            r.note = std::string(200, static_cast<char>('a' + i % 26));  // several pages
            ASSERT_TRUE(history->Record(r, error)) << error;
        }
    }
    std::string folder;
    std::string path;
};

TEST_F(HistorySurvivalTest, AReadOnlyDatabaseIsReportedAndStillListed) {
    makeHistory(3);
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto sizeBefore = fs::file_size(path);
    EXPECT_EXIT(recordWithoutOverride(path, 3), ::testing::ExitedWithCode(0),
                "record: history database .* is read-only");
    EXPECT_EQ(fs::file_size(path), sizeBefore);
}

// SQLite's extended codes are reduced to what the operator needs: a database file that may be
// written in a folder that may not (where the journal cannot be made) is read-only too.
TEST_F(HistorySurvivalTest, AWritableFileInAReadOnlyFolderIsReportedReadOnly) {
    makeHistory(1);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EXIT(recordWithoutOverride(path, -1), ::testing::ExitedWithCode(0),
                "record: history database .* is read-only");
    fs::permissions(folder, fs::perms::owner_all);
}

// Only a plain file in the archive folder is a history: a link planted there (to a file, or to
// one that does not exist yet), a folder or a pipe is refused and left as it is, and nothing
// is written where it points.
TEST_F(HistorySurvivalTest, AHistoryThatIsNotARegularFileIsRefused) {
    const std::string outside = folder + "-outside";
    fs::remove_all(outside);
    fs::create_directories(outside);
    std::ofstream(outside + "/precious") << "the operator's own file\n";
    struct Case {
        const char* what;
        std::function<void()> plant;
        const char* kind;
    };
    const Case cases[] = {
        {"a link to a file", [&] { fs::create_symlink(outside + "/precious", path); }, "a link"},
        {"a link to nothing yet", [&] { fs::create_symlink(outside + "/made", path); }, "a link"},
        {"a folder", [&] { fs::create_directory(path); }, "a folder"},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "a device or pipe"},
    };
    for (const Case& c : cases) {
        fs::remove_all(path);
        c.plant();
        std::string error;
        ArchiveSettings settings;
        settings.folder = folder;
        EXPECT_EQ(OpenHistory(settings, error), nullptr) << c.what;
        EXPECT_NE(error.find(std::string("is not a regular file in the archive folder (") + c.kind),
                  std::string::npos)
            << c.what << ": " << error;
        EXPECT_TRUE(fs::symlink_status(path).type() != fs::file_type::regular) << c.what;
    }
    std::ifstream in(outside + "/precious");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "the operator's own file\n");
    EXPECT_FALSE(fs::exists(outside + "/made"));
    fs::remove_all(path);
    // The folder itself may be reached through a link: that is the operator's choice.
    const std::string linked = folder + "-link";
    fs::remove(linked);
    fs::create_directory_symlink(folder, linked);
    std::string error;
    EXPECT_NE(OpenSqliteHistory(SqlitePath(linked), error), nullptr) << error;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
}

TEST_F(HistorySurvivalTest, ATruncatedDatabaseIsReportedDamagedAndLeftAlone) {
    makeHistory(60);
    const auto full = fs::file_size(path);
    ASSERT_GT(full, 3 * 4096u) << "the history should span several pages";
    // Cut inside the header page, at a page boundary and in the middle of a page.
    for (const uintmax_t size : {uintmax_t{100}, uintmax_t{2 * 4096}, full / 2 + 1000}) {
        SetUp();
        makeHistory(60);
        fs::resize_file(path, size);
        std::string error;
        auto history = OpenSqliteHistory(path, error);
        if (history != nullptr) {
            // Opened after all: then it must not take a row it cannot keep.
            EXPECT_FALSE(history->Record(sampleRow("2026-12-21T11:00:00Z"), error)) << size;
        }
        EXPECT_NE(error.find("is damaged"), std::string::npos) << size << ": " << error;
        history.reset();
        EXPECT_EQ(fs::file_size(path), size) << "the damaged file is kept as it was";
    }
}

TEST_F(HistorySurvivalTest, ALockedDatabaseIsReportedThenWrittenOnceFree) {
    makeHistory(1);
    std::string error;
    auto history = OpenSqliteHistory(path, error);
    ASSERT_NE(history, nullptr) << error;

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(history->Record(sampleRow("2026-12-21T11:00:00Z"), error));
    EXPECT_NE(error.find("is locked"), std::string::npos) << error;
    // The wait for the other writer is bounded (2 s), not endless.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    EXPECT_TRUE(history->Record(sampleRow("2026-12-21T11:00:01Z"), error)) << error;
    std::vector<HistoryRow> rows;
    ASSERT_TRUE(history->List({}, rows, error)) << error;
    EXPECT_EQ(rows.size(), 2u) << "the failed write left no half row";
}

TEST_F(HistorySurvivalTest, AFolderThatCannotHoldTheDatabaseIsReported) {
    std::string error;
    auto history = OpenSqliteHistory(folder + "/no/such/folder/history.sqlite", error);
    EXPECT_EQ(history, nullptr);
    EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;
}

TEST_F(HistorySurvivalTest, AHistoryFromBeforeRunsHadAStateKeepsItsRowsAsCompleted) {
    sqlite3* old = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &old), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(old,
                           "CREATE TABLE ocutool_runs (id INTEGER PRIMARY KEY, time_utc TEXT NOT "
                           "NULL, station TEXT NOT NULL, aircraft TEXT NOT NULL, sensor TEXT NOT "
                           "NULL, kind TEXT NOT NULL, verdict TEXT NOT NULL, rms_px REAL, "
                           "epipolar_mean_px REAL, uploaded INTEGER NOT NULL, verified INTEGER NOT "
                           "NULL, folder TEXT NOT NULL, note TEXT NOT NULL);"
                           "INSERT INTO ocutool_runs VALUES (1, '2026-12-21T10:00:00Z', 'line-1', "
                           "'0123456789abcdef', 'front', 'calibration', 'pass', 0.25, 0.1, 1, 1, "
                           "'/archive/old', '')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(old);
    std::string error;
    auto history = OpenSqliteHistory(path, error);
    ASSERT_NE(history, nullptr) << error;
    HistoryRow started = sampleRow("2026-12-21T11:00:00Z");
    started.state = "uploading";
    ASSERT_TRUE(history->Record(started, error)) << error;
    std::vector<HistoryRow> rows;
    ASSERT_TRUE(history->List({}, rows, error)) << error;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].state, "uploading");
    EXPECT_EQ(rows[1].folder, "/archive/old");
    EXPECT_EQ(rows[1].state, "done");
}

}  // namespace
