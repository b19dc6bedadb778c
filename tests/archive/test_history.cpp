// The history through its one interface, the same checks against both back ends: SQLite in a
// folder of the test's own and PostgreSQL on a throwaway server of the test's own.
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <filesystem>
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
