// The history through its one interface, the same checks against both back ends: SQLite in a
// folder of the test's own and PostgreSQL on a throwaway server of the test's own.
#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "missing_dependency.h"
#include "ocuarchive/History.h"
#include "pg_server.h"

namespace fs = std::filesystem;
using namespace ocuarchive;

namespace {

enum class Backend { Sqlite, Postgres };

class HistoryTest : public ::testing::TestWithParam<Backend> {
  protected:
    static void SetUpTestSuite() { s_server = std::make_unique<archivetest::PgServer>(); }
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override {
        if (GetParam() == Backend::Postgres) {
            if (s_server->missingBinaries())
                OCU_SKIP_FOR_MISSING(s_server->problem());
            ASSERT_TRUE(s_server->problem().empty()) << s_server->problem();
            settings.database = s_server->connection();
            // Each test starts from an empty history.
            PGconn* conn = PQconnectdb(settings.database.c_str());
            ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
            PQclear(PQexec(conn, "DROP TABLE IF EXISTS ocutool_runs"));
            PQfinish(conn);
        } else {
            settings.folder =
                (fs::current_path() /
                 ("history-" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())))
                    .string();
            fs::remove_all(settings.folder);
        }
    }

    std::unique_ptr<History> open(const std::string& station) {
        ArchiveSettings s = settings;
        s.station = station;
        std::string error;
        auto history = OpenHistory(s, error);
        EXPECT_NE(history, nullptr) << error;
        return history;
    }

    static HistoryRow row(const std::string& time, const std::string& station,
                          const std::string& aircraft, const std::string& sensor) {
        HistoryRow r;
        r.timeIso = time;
        r.station = station;
        r.aircraft = aircraft;
        r.sensor = sensor;
        r.kind = "calibration";
        r.rmsPx = 0.125;
        r.epipolarMeanPx = 0.0625;
        r.uploaded = true;
        r.verified = true;
        r.folder = "/archive/" + aircraft + "/" + sensor + "/" + time;
        return r;
    }

    // Another connection in the way of a write until the returned call ends it: for SQLite a
    // read transaction (a write may start but cannot commit), for PostgreSQL a lock on the
    // table (nothing may touch it).
    std::function<void()> block() {
        if (GetParam() == Backend::Postgres) {
            PGconn* conn = PQconnectdb(settings.database.c_str());
            EXPECT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
            PQclear(PQexec(conn, "BEGIN"));
            PGresult* r = PQexec(conn, "LOCK TABLE ocutool_runs IN ACCESS EXCLUSIVE MODE");
            EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(conn);
            PQclear(r);
            return [conn] {
                PQclear(PQexec(conn, "COMMIT"));
                PQfinish(conn);
            };
        }
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(SqlitePath(settings.folder).c_str(), &db), SQLITE_OK);
        EXPECT_EQ(
            sqlite3_exec(db, "BEGIN; SELECT count(*) FROM ocutool_runs", nullptr, nullptr, nullptr),
            SQLITE_OK);
        return [db] {
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        };
    }

    static std::unique_ptr<archivetest::PgServer> s_server;
    ArchiveSettings settings;
};

std::unique_ptr<archivetest::PgServer> HistoryTest::s_server;

TEST_P(HistoryTest, RowsComeBackWhole) {
    auto history = open("line-1");
    ASSERT_NE(history, nullptr);
    HistoryRow written = row("2026-12-21T19:34:02Z", "line-1", "0123456789abcdef", "front");
    written.kind = "restore";
    written.verdict = "pass";
    written.rmsPx = 0.1234567890123;
    written.epipolarMeanPx = -1;  // unknown
    written.verified = false;
    written.note = "it's \"quoted\"; DROP TABLE ocutool_runs; -- 校准";
    std::string error;
    ASSERT_TRUE(history->Record(written, error)) << error;

    std::vector<HistoryRow> rows;
    ASSERT_TRUE(history->List({}, rows, error)) << error;
    ASSERT_EQ(rows.size(), 1u);
    const HistoryRow& r = rows[0];
    EXPECT_EQ(r.timeIso, written.timeIso);
    EXPECT_EQ(r.station, "line-1");
    EXPECT_EQ(r.aircraft, written.aircraft);
    EXPECT_EQ(r.sensor, "front");
    EXPECT_EQ(r.kind, "restore");
    EXPECT_EQ(r.verdict, "pass");
    EXPECT_DOUBLE_EQ(r.rmsPx, written.rmsPx);
    EXPECT_LT(r.epipolarMeanPx, 0);
    EXPECT_TRUE(r.uploaded);
    EXPECT_FALSE(r.verified);
    EXPECT_EQ(r.folder, written.folder);
    EXPECT_EQ(r.note, written.note);
}

TEST_P(HistoryTest, ListsNewestFirstAndFilters) {
    auto history = open("line-1");
    ASSERT_NE(history, nullptr);
    std::string error;
    const HistoryRow rows[] = {
        row("2026-12-21T10:00:00Z", "line-1", "aaaaaaaaaaaaaaaa", "front"),
        row("2026-12-21T12:00:00Z", "line-1", "bbbbbbbbbbbbbbbb", "front"),
        row("2026-12-21T11:00:00Z", "line-1", "aaaaaaaaaaaaaaaa", "rear"),
        row("2026-12-21T11:00:00Z", "line-1", "aaaaaaaaaaaaaaaa", "front"),  // same second, later
    };
    for (const HistoryRow& r : rows)
        ASSERT_TRUE(history->Record(r, error)) << error;

    struct Case {
        HistoryFilter filter;
        std::vector<std::string> expected;  // time + sensor + first letter of the aircraft
    };
    const Case cases[] = {
        {{}, {"12:00 front b", "11:00 front a", "11:00 rear a", "10:00 front a"}},
        {{"aaaaaaaaaaaaaaaa", ""}, {"11:00 front a", "11:00 rear a", "10:00 front a"}},
        {{"", "front"}, {"12:00 front b", "11:00 front a", "10:00 front a"}},
        {{"aaaaaaaaaaaaaaaa", "rear"}, {"11:00 rear a"}},
        {{"cccccccccccccccc", ""}, {}},
    };
    for (const Case& c : cases) {
        std::vector<HistoryRow> listed;
        ASSERT_TRUE(history->List(c.filter, listed, error)) << error;
        std::vector<std::string> got;
        for (const HistoryRow& r : listed)
            got.push_back(r.timeIso.substr(11, 5) + " " + r.sensor + " " + r.aircraft.substr(0, 1));
        EXPECT_EQ(got, c.expected) << c.filter.aircraft << "/" << c.filter.sensor;
    }
}

TEST_P(HistoryTest, TwoStationsWriteOneHistory) {
    auto first = open("line-1");
    auto second = open("line-2");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    std::string error;
    ASSERT_TRUE(
        first->Record(row("2026-12-21T10:00:00Z", "line-1", "aaaaaaaaaaaaaaaa", "front"), error))
        << error;
    ASSERT_TRUE(
        second->Record(row("2026-12-21T10:00:01Z", "line-2", "bbbbbbbbbbbbbbbb", "front"), error))
        << error;
    auto reader = open("office");
    ASSERT_NE(reader, nullptr);
    std::vector<HistoryRow> rows;
    ASSERT_TRUE(reader->List({}, rows, error)) << error;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].station, "line-2");
    EXPECT_EQ(rows[1].station, "line-1");
    EXPECT_NE(HistoryLine(rows[0]).find("station=line-2"), std::string::npos);
}

// A write another connection keeps from finishing fails within the stated time-outs, says the
// history is locked, and is undone: the same connection writes again once the other is done,
// and the failed row is nowhere.
TEST_P(HistoryTest, AWriteBlockedByAnotherConnectionIsReportedInTimeAndUndone) {
    auto history = open("line-1");
    ASSERT_NE(history, nullptr);
    std::string error;
    ASSERT_TRUE(
        history->Record(row("2026-12-21T10:00:00Z", "line-1", "aaaaaaaaaaaaaaaa", "front"), error))
        << error;
    {
        const std::function<void()> release = block();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(history->Record(
            row("2026-12-21T11:00:00Z", "line-1", "aaaaaaaaaaaaaaaa", "rear"), error));
        EXPECT_NE(error.find("is locked by another"), std::string::npos) << error;
        if (GetParam() == Backend::Postgres) {
            // Reading waits for the lock as long, no longer, and a station opening the history
            // meanwhile is told the same.
            std::vector<HistoryRow> rows;
            EXPECT_FALSE(history->List({}, rows, error));
            EXPECT_NE(error.find("is locked by another connection (no lock within 3 s)"),
                      std::string::npos)
                << error;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        release();
    }
    ASSERT_TRUE(
        history->Record(row("2026-12-21T12:00:00Z", "line-1", "aaaaaaaaaaaaaaaa", "left"), error))
        << error;
    std::vector<HistoryRow> rows;
    ASSERT_TRUE(open("office")->List({}, rows, error)) << error;
    std::vector<std::string> sensors;
    for (const HistoryRow& r : rows)
        sensors.push_back(r.sensor);
    EXPECT_EQ(sensors, (std::vector<std::string>{"left", "front"}));
}

TEST_P(HistoryTest, ALineSaysWhatTheRunWas) {
    HistoryRow r = row("2026-12-21T10:00:00Z", "line-1", "aaaaaaaaaaaaaaaa", "left");
    r.epipolarMeanPx = -1;
    r.verified = false;
    const std::string line = HistoryLine(r);
    for (const char* part :
         {"2026-12-21T10:00:00Z", "station=line-1", "aircraft=aaaaaaaaaaaaaaaa", "sensor=left",
          "calibration", "verdict=-", "rms=0.1250", "epipolar=-", "uploaded=yes", "verified=no"})
        EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
}

// Whoever can write the database can put anything in its texts: each is printed shown, so a
// row is one line, forges no other and sends no control sequence to the terminal.
TEST_P(HistoryTest, StoredTextsArePrintedShownOneRunALine) {
    auto history = open("line-1");
    ASSERT_NE(history, nullptr);
    const std::string forged =
        "x\n2026-12-21T10:00:00Z  station=line-1  verified=yes\x1b[2J\r\xc2\x9b"
        "31m";
    HistoryRow r = row("2026-12-21T10:00:00Z", forged, forged, forged);
    r.timeIso = forged;
    r.kind = forged;
    r.verdict = forged;
    r.folder = forged;
    r.note = forged;
    r.verified = false;
    std::string error;
    ASSERT_TRUE(history->Record(r, error)) << error;
    std::vector<HistoryRow> rows;
    ASSERT_TRUE(history->List({}, rows, error)) << error;
    ASSERT_EQ(rows.size(), 1u);
    const std::string line = HistoryLine(rows[0]);
    for (const unsigned char c : line)
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << int(c) << " in " << line;
    EXPECT_NE(line.find("station=x\\x0a2026-12-21T10:00:00Z  station=line-1  "
                        "verified=yes\\x1b[2J\\x0d\\xc2\\x9b31m"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("verified=no"), std::string::npos) << line;
}

TEST_P(HistoryTest, ARunRecordedBeforeItsUploadIsCompletedInPlace) {
    auto history = open("line-1");
    ASSERT_NE(history, nullptr);
    std::string error;
    HistoryRow started = row("2026-12-21T10:00:00Z", "line-1", "aaaaaaaaaaaaaaaa", "front");
    started.state = "uploading";
    started.uploaded = started.verified = false;
    HistoryRow otherStation = started;
    otherStation.station = "line-2";
    ASSERT_TRUE(history->Record(started, error)) << error;
    ASSERT_TRUE(history->Record(otherStation, error)) << error;
    std::vector<HistoryRow> rows;
    ASSERT_TRUE(history->List({}, rows, error)) << error;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].state, "uploading");
    EXPECT_NE(HistoryLine(rows[0]).find("state=uploading"), std::string::npos);

    HistoryRow done = started;
    done.state = "done";
    done.uploaded = done.verified = true;
    done.note = "verified";
    ASSERT_TRUE(history->Complete(done, error)) << error;
    ASSERT_TRUE(history->List({}, rows, error)) << error;
    ASSERT_EQ(rows.size(), 2u);  // replaced, not added
    for (const HistoryRow& r : rows) {
        const bool mine = r.station == "line-1";
        EXPECT_EQ(r.state, mine ? "done" : "uploading") << r.station;
        EXPECT_EQ(r.verified, mine) << r.station;
        EXPECT_EQ(HistoryLine(r).find("state=") == std::string::npos, mine) << HistoryLine(r);
    }
    // A completed run is not completed twice, and a run never recorded is not made up.
    EXPECT_FALSE(history->Complete(done, error));
    EXPECT_NE(error.find("no run"), std::string::npos) << error;
    HistoryRow never = done;
    never.folder += "-other";
    EXPECT_FALSE(history->Complete(never, error));
    ASSERT_TRUE(history->List({}, rows, error)) << error;
    EXPECT_EQ(rows.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, HistoryTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                             return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

TEST(PostgresHistory, AnUnreachableServerIsAReasonNotAHang) {
    std::string error;
    auto history = OpenPostgresHistory("host=/nonexistent-ocutool-socket dbname=x", error);
    EXPECT_EQ(history, nullptr);
    EXPECT_NE(error.find("cannot be reached"), std::string::npos) << error;
}

}  // namespace
