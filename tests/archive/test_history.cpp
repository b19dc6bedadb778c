// The history through its one interface, the same checks against both back ends: SQLite in a
// folder of the test's own and PostgreSQL on a throwaway server of the test's own.
#include <gtest/gtest.h>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>

#include "missing_dependency.h"
#include "ocuarchive/History.h"
#include "ocuarchive/HistoryQueue.h"
#include "pg_server.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace ocuarchive;

namespace {

// Picks the back end a parameterised test runs against, SQLite or PostgreSQL. Set-up gives each
// test an empty history, and the tests then reach it by two ways: through the History handles that
// open() returns, and around them through raw connections that count rows, damage stored bytes or
// hold locks. Runs are built from made-up rows and files, recorded, completed or queued, then read
// back and compared. The PostgreSQL server is shared by the whole suite, so a test may not rely on
// what another one left in it. Tests outside the fixture cover what belongs to one back end alone:
// an older SQLite schema, and passwords and unreachable servers for PostgreSQL.
enum class Backend { Sqlite, Postgres };

class HistoryTest : public ::testing::TestWithParam<Backend> {
  protected:
    // Both parameters belong to one instantiated suite, so the server object is built once for all
    // of it, SQLite cases included. Its problems are only looked at in SetUp, and only for
    // PostgreSQL, so a machine without a server still runs the SQLite half.
    static void SetUpTestSuite() { s_server = std::make_unique<archivetest::PgServer>(); }
    static void TearDownTestSuite() { s_server.reset(); }

    void SetUp() override {
        if (GetParam() == Backend::Postgres) {
            // Absent server programs and a server that has them but did not come up are told
            // apart: the first goes to the skip macro, the second fails the test.
            if (s_server->missingBinaries())
                OCU_SKIP_FOR_MISSING(s_server->problem());
            ASSERT_TRUE(s_server->problem().empty()) << s_server->problem();
            settings.database = s_server->connection();
            // Each test starts from an empty history.
            PGconn* conn = PQconnectdb(settings.database.c_str());
            ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
            // The tables go in one statement because PostgreSQL then accepts references among them
            // without CASCADE. They are dropped and not just emptied, so the next open() has to
            // create the schema again.
            PQclear(PQexec(conn,
                           "DROP TABLE IF EXISTS ocutool_run_files, ocutool_blobs, ocutool_runs"));
            PQfinish(conn);
        } else {
            settings.folder = fs::absolute(ocutest::FreshFolder("history-")).string();
        }
    }

    // Opens one more handle on the test's history under the given station name. The settings are
    // copied, so the name does not carry over to the next call, and handles opened in one test
    // share one database. A failed open is reported with EXPECT, which does not stop the test: a
    // caller has to check for null before it uses the handle.
    std::unique_ptr<History> open(const std::string& station) {
        ArchiveSettings s = settings;
        s.station = station;
        std::string error;
        auto history = OpenHistory(s, error);
        EXPECT_NE(history, nullptr) << error;
        return history;
    }

    // A calibration row that uploaded and verified, with what is not set here left at HistoryRow's
    // defaults. The folder is made from aircraft, sensor and time but not from the station, so
    // rows of two stations can share a folder; the test of completion in place depends on that.
    static HistoryRow row(const std::string& time, const std::string& station,
                          const std::string& aircraft, const std::string& sensor) {
        HistoryRow r;
        r.timeIso = time;
        r.station = station;
        r.aircraft = aircraft;
        r.sensor = sensor;
        r.kind = "calibration";
        // 0.125 and 0.0625 are powers of two, exact in binary, so rounding cannot blur a
        // comparison or a printed figure.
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
        // The lock lasts as long as the transaction, so the connection stays open and is handed to
        // the returned function, which commits and closes it. That function must be called once:
        // it frees the connection, and until it runs the writer under test stays blocked.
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
        // BEGIN alone takes no lock in SQLite; the SELECT after it does, and the open transaction
        // keeps it once the rows are read. Readers hold up a commit only outside write-ahead
        // logging, so the test of blocked writes would change its meaning in that mode.
        EXPECT_EQ(
            sqlite3_exec(db, "BEGIN; SELECT count(*) FROM ocutool_runs", nullptr, nullptr, nullptr),
            SQLITE_OK);
        return [db] {
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        };
    }

    // One number the database answers to `sql` (a count), -1 when it cannot.
    long long scalar(const std::string& sql) {
        // Stays -1 when the query fails, a value no count can have, so a broken query cannot pass
        // for an empty table. Each call opens a connection of its own and therefore sees only what
        // the history has committed.
        long long value = -1;
        if (GetParam() == Backend::Postgres) {
            PGconn* conn = PQconnectdb(settings.database.c_str());
            PGresult* result = PQexec(conn, sql.c_str());
            if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1)
                value = std::stoll(PQgetvalue(result, 0, 0));
            PQclear(result);
            PQfinish(conn);
        } else {
            sqlite3* db = nullptr;
            sqlite3_open(SqlitePath(settings.folder).c_str(), &db);
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
                sqlite3_step(statement) == SQLITE_ROW)
                value = sqlite3_column_int64(statement, 0);
            // The statement is finalized before the close, since sqlite3_close refuses a
            // connection that still has statements.
            sqlite3_finalize(statement);
            sqlite3_close(db);
        }
        return value;
    }

    // Runs a statement that returns no rows, past the History interface. On PostgreSQL a SELECT
    // would fail the check, as it answers with tuples and not with PGRES_COMMAND_OK. An UPDATE
    // that matches nothing still counts as success on both back ends, so the caller has to get its
    // WHERE right.
    void execute(const std::string& sql) {
        if (GetParam() == Backend::Postgres) {
            PGconn* conn = PQconnectdb(settings.database.c_str());
            PGresult* result = PQexec(conn, sql.c_str());
            EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQerrorMessage(conn);
            PQclear(result);
            PQfinish(conn);
        } else {
            sqlite3* db = nullptr;
            sqlite3_open(SqlitePath(settings.folder).c_str(), &db);
            EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
                << sqlite3_errmsg(db);
            sqlite3_close(db);
        }
    }

    // An archive folder of the test's own with one run folder, "run", holding before/param.dat
    // ("param") and report.json ("{}").
    static std::string archiveWithRun() {
        const std::string archive = fs::absolute(ocutest::FreshFolder("queue-")).string();
        fs::create_directories(archive + "/run/before");
        // Each stream is a temporary that closes at the end of its statement, so the bytes are in
        // the file before the queue reads the folder.
        std::ofstream(archive + "/run/before/param.dat") << "param";
        std::ofstream(archive + "/run/report.json") << "{}";
        return archive;
    }

    static std::unique_ptr<archivetest::PgServer> s_server;
    // GoogleTest builds a new fixture object for each test, so these settings start fresh and
    // SetUp fills in either the folder or the database, not both.
    ArchiveSettings settings;
};

// Takes the digest from MakeRunFile, the same source the recorded files get theirs from, so the
// result can be used to look up a stored piece by its sha256 column.
std::string digestOf(const uint8_t* bytes, size_t size) {
    return MakeRunFile("x", std::vector<uint8_t>(bytes, bytes + size)).sha256;
}

// Bytes that do not pack: every stored piece is as large as the file.
std::vector<uint8_t> noise(size_t size, unsigned seed) {
    // The standard fixes the sequence of mt19937, so a seed and a size give the same bytes on
    // every platform. Tests use this both ways: the same seed makes content that should be shared,
    // a different one makes content that should be new.
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// A calibration run's files: set 2 before (its tables the two halves of tables.dat), the
// uploaded files after, the report.
std::vector<RunFile> runFiles(const std::vector<uint8_t>& table1,
                              const std::vector<uint8_t>& table2,
                              const std::vector<uint8_t>& newTable1,
                              const std::vector<uint8_t>& newTable2) {
    // tables.dat is table1 followed directly by table2, so two tables of 40000 bytes make one file
    // of 80000. The new tables stay two files. The param, imu, calibration and report contents are
    // the same in each call, so two runs differ only in the tables passed in.
    std::vector<uint8_t> tables = table1;
    tables.insert(tables.end(), table2.begin(), table2.end());
    return {MakeRunFile("before/param.dat", std::vector<uint8_t>(2168, 7)),
            MakeRunFile("before/tables.dat", tables),
            MakeRunFile("before/imu.dat", std::vector<uint8_t>(304, 0)),
            MakeRunFile("after/frontCalib.dat", noise(2168, 11)),
            MakeRunFile("after/frontLut1.dat", newTable1),
            MakeRunFile("after/frontLut2.dat", newTable2),
            MakeRunFile("report.json", std::vector<uint8_t>{'{', '}'})};
}

// The files read back are the files written, each byte for byte under its name and digest,
// in whatever order the history gives them.
void expectSameFiles(const std::vector<RunFile>& read, const std::vector<RunFile>& written) {
    // A fatal failure here leaves only this helper; the calling test goes on. Equal sizes together
    // with a match for each written name rule out extra files, as long as the written names are
    // distinct.
    ASSERT_EQ(read.size(), written.size());
    for (const RunFile& want : written) {
        const auto got = std::find_if(read.begin(), read.end(),
                                      [&](const RunFile& f) { return f.name == want.name; });
        ASSERT_NE(got, read.end()) << want.name;
        EXPECT_EQ(got->bytes, want.bytes) << want.name;
        EXPECT_EQ(got->sha256, want.sha256) << want.name;
    }
}

std::unique_ptr<archivetest::PgServer> HistoryTest::s_server;

// Writes one row whose fields are chosen to be easily lost or changed on the way, then reads it
// back with an empty filter and compares field by field.
TEST_P(HistoryTest, RowsComeBackWhole) {
    auto history = open("line-1");
    ASSERT_NE(history, nullptr);
    HistoryRow written = row("2026-12-21T19:34:02Z", "line-1", "0123456789abcdef", "front");
    written.kind = "restore";
    written.verdict = "pass";
    // Thirteen decimals do not survive a single-precision column or a number formatted with the
    // default six digits, so a loss of precision on either path shows.
    written.rmsPx = 0.1234567890123;
    // A negative mean stands for a figure nobody measured. The check below asks only for a value
    // under zero, so a back end is free to store the unknown in its own way.
    written.epipolarMeanPx = -1;  // unknown
    written.verified = false;
    // Quotes, a statement separator, an SQL comment and non-ASCII text in one value: it comes back
    // unchanged only if the history passes texts as values and not as part of the statement.
    written.note = "it's \"quoted\"; DROP TABLE ocutool_runs; -- 校准";
    written.figures = R"({"figures":{"baseline_change_percent":1.5},"limits":{}})";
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
    EXPECT_EQ(r.figures, written.figures);
}

TEST_P(HistoryTest, ListsNewestFirstAndFilters) {
    auto history = open("line-1");
    ASSERT_NE(history, nullptr);
    std::string error;
    // Recorded in the order 10:00, 12:00, 11:00, 11:00, so neither the order of insertion nor its
    // reverse gives the expected list. The two rows at 11:00 settle the tie: front was recorded
    // after rear and has to come out before it.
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
    // An empty aircraft or sensor in the filter matches all rows, and two set fields must both
    // match. The last case asks for an aircraft that was never recorded: List still succeeds and
    // the list is empty, so no match is not an error.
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
        // The five characters from position 11 are hours and minutes: "2026-12-21T11:00:00Z" gives
        // "11:00", and the whole entry reads "11:00 rear a".
        for (const HistoryRow& r : listed)
            got.push_back(r.timeIso.substr(11, 5) + " " + r.sensor + " " + r.aircraft.substr(0, 1));
        EXPECT_EQ(got, c.expected) << c.filter.aircraft << "/" << c.filter.sensor;
    }
}

// Two writers stay open at once while a third handle, opened after both writes, reads. The rows
// are one second apart, so newest first fixes which station is expected at which index.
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
        // Taken only after the first Record, so the table exists and holds one committed row that
        // has to survive the failure.
        const std::function<void()> release = block();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(history->Record(
            row("2026-12-21T11:00:00Z", "line-1", "aaaaaaaaaaaaaaaa", "rear"), error));
        EXPECT_NE(error.find("is locked by another"), std::string::npos) << error;
        if (GetParam() == Backend::Postgres) {
            // Reading waits for the lock as long, no longer, and a station opening the history
            // meanwhile is told the same.
            std::vector<HistoryRow> rows;
            // Only tried on PostgreSQL: there the exclusive lock also stops a SELECT, while the
            // SQLite blocker is itself just a reader and keeps no other reader out.
            EXPECT_FALSE(history->List({}, rows, error));
            EXPECT_NE(error.find("is locked by another connection (no lock within 3 s)"),
                      std::string::npos)
                << error;
        }
        // The limit covers both blocked calls together. On PostgreSQL that is a write and a read;
        // at the stated 3 s for a lock each, they take about 6 s, which leaves room for a slow
        // machine and still catches a call that waits without end.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        release();
    }
    // Uses the same handle whose write just failed. It would fail again if that transaction had
    // been left open or broken.
    ASSERT_TRUE(
        history->Record(row("2026-12-21T12:00:00Z", "line-1", "aaaaaaaaaaaaaaaa", "left"), error))
        << error;
    std::vector<HistoryRow> rows;
    ASSERT_TRUE(open("office")->List({}, rows, error)) << error;
    std::vector<std::string> sensors;
    for (const HistoryRow& r : rows)
        sensors.push_back(r.sensor);
    // Sensors serve as row names here: left at 12:00, front at 10:00. The missing "rear" shows
    // that the blocked write of 11:00 was undone and did not land late, once the lock was gone.
    EXPECT_EQ(sensors, (std::vector<std::string>{"left", "front"}));
}

// HistoryLine needs no database, only the row. The parts are looked for one at a time, so their
// order is not checked. Unknown values print as a dash: the epipolar mean of -1 gives "epipolar=-"
// and the verdict left unset gives "verdict=-", while 0.125 is printed with four decimals as
// "rms=0.1250".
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
    // The literal is split before "31m" because a hex escape takes in all hex digits that follow
    // it, and "\x9b31" would be one number too large for a char. The bytes c2 9b are the UTF-8
    // form of U+009B, which some terminals take as the start of a control sequence, just like
    // escape and "[".
    const std::string forged =
        "x\n2026-12-21T10:00:00Z  station=line-1  verified=yes\x1b[2J\r\xc2\x9b"
        "31m";
    HistoryRow r = row("2026-12-21T10:00:00Z", forged, forged, forged);
    r.timeIso = forged;
    r.kind = forged;
    r.verdict = forged;
    r.folder = forged;
    r.note = forged;
    // Set to false against the "verified=yes" inside the forged text, so the real field can be
    // told from the forged one in the printed line.
    r.verified = false;
    std::string error;
    ASSERT_TRUE(history->Record(r, error)) << error;
    std::vector<HistoryRow> rows;
    ASSERT_TRUE(history->List({}, rows, error)) << error;
    ASSERT_EQ(rows.size(), 1u);
    const std::string line = HistoryLine(rows[0]);
    // Read as unsigned char, since bytes from 0x80 up would be negative where char is signed and
    // the printed byte number would mislead. Allowed is 0x20 to 0x7e, printable ASCII, which rules
    // out line breaks as well.
    for (const unsigned char c : line)
        EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << int(c) << " in " << line;
    // Each byte outside that range becomes a backslash, an x and two hex digits: the newline
    // prints as \x0a, and the two bytes of U+009B print one by one as \xc2\x9b. The printable rest
    // stays as it was.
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
    // Differs from the first row in the station alone, folder and time included, and neither has a
    // run key. Complete therefore has to look at the station too, or it would change the other
    // station's row.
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
        // The state is printed only while a run is not done, so "state=" must be absent from the
        // completed row and present in the other.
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

TEST_P(HistoryTest, ARunsFilesComeBackByteForByteAndEachContentIsStoredOnce) {
    auto history = open("line-1");
    ASSERT_NE(history, nullptr);
    // Six tables of different noise, so content is shared between the runs only where the test
    // passes the same table twice.
    const auto factory1 = noise(40000, 1), factory2 = noise(40000, 2);
    const auto first1 = noise(40000, 3), first2 = noise(40000, 4);
    const auto second1 = noise(40000, 5), second2 = noise(40000, 6);
    HistoryRow r1 = row("2026-12-21T10:00:00Z", "line-1", "aaaaaaaaaaaaaaaa", "front");
    r1.runKey = NewRunKey();
    HistoryRow r2 = row("2026-12-21T11:00:00Z", "line-1", "aaaaaaaaaaaaaaaa", "front");
    r2.runKey = NewRunKey();
    const std::vector<RunFile> files1 = runFiles(factory1, factory2, first1, first2);
    // The second run finds the first run's upload as its before/.
    const std::vector<RunFile> files2 = runFiles(first1, first2, second1, second2);
    std::string error;
    int64_t id1 = 0, id2 = 0;
    ASSERT_TRUE(history->RecordRun(r1, files1, id1, error)) << error;
    // Measured between the two runs, so the difference later is what the second run alone added.
    const long long storedAfterOne = scalar("SELECT sum(length(content)) FROM ocutool_blobs");
    ASSERT_TRUE(history->RecordRun(r2, files2, id2, error)) << error;
    EXPECT_GT(id1, 0);
    EXPECT_GT(id2, id1);

    HistoryRow back;
    std::vector<RunFile> read;
    ASSERT_TRUE(history->ReadRun(id2, back, read, error)) << error;
    EXPECT_EQ(back.id, id2);
    EXPECT_EQ(back.runKey, r2.runKey);
    EXPECT_EQ(back.timeIso, r2.timeIso);
    expectSameFiles(read, files2);
    // The second run's before/ tables are the first's after/, and both runs' other files are
    // alike: the only new bytes are the second run's new tables (noise: 2 x 40000, unpacked).
    const long long added =
        scalar("SELECT sum(length(content)) FROM ocutool_blobs") - storedAfterOne;
    // The lower bound holds because noise does not shrink; the 100 bytes above it leave room for
    // the packing overhead of two pieces. Were tables.dat stored whole and not as its two halves,
    // the second run would add another 80000 bytes and end near 160000.
    EXPECT_GE(added, 80000);
    EXPECT_LT(added, 80000 + 100);
    // One entry per file and run, shared content or not: 7 + 7 = 14, with tables.dat counting once
    // although its content lies in two pieces.
    EXPECT_EQ(scalar("SELECT count(*) FROM ocutool_run_files"),
              static_cast<long long>(files1.size() + files2.size()));

    std::vector<HistoryRow> rows;
    ASSERT_TRUE(history->List({}, rows, error)) << error;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, id2);
    // rfind with start position 0 can match only at the beginning, so this asks whether the line
    // starts with the run's id.
    EXPECT_EQ(HistoryLine(rows[0]).rfind("run=" + std::to_string(id2) + " ", 0), 0u)
        << HistoryLine(rows[0]);
    EXPECT_FALSE(history->ReadRun(id2 + 100, back, read, error));
    EXPECT_NE(error.find("not in the history"), std::string::npos) << error;
}

TEST_P(HistoryTest, ARunRecordedTwiceByItsKeyIsOneRow) {
    auto history = open("line-1");
    ASSERT_NE(history, nullptr);
    HistoryRow r = row("2026-12-21T10:00:00Z", "line-1", "aaaaaaaaaaaaaaaa", "front");
    r.runKey = NewRunKey();
    const std::vector<RunFile> files =
        runFiles(noise(100, 1), noise(100, 2), noise(100, 3), noise(100, 4));
    std::string error;
    int64_t first = 0, again = 0;
    ASSERT_TRUE(history->RecordRun(r, files, first, error)) << error;
    // The same row and key again: the call succeeds and gives back the id of the first row, so a
    // caller unsure of its first attempt can simply repeat it. No second set of file entries may
    // appear either.
    ASSERT_TRUE(history->RecordRun(r, files, again, error)) << error;
    EXPECT_EQ(again, first);
    EXPECT_EQ(scalar("SELECT count(*) FROM ocutool_runs"), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM ocutool_run_files"),
              static_cast<long long>(files.size()));
    // Rows without a key are each their own run.
    ASSERT_TRUE(history->Record(row("2026-12-21T11:00:00Z", "line-1", "a", "front"), error));
    ASSERT_TRUE(history->Record(row("2026-12-21T11:00:00Z", "line-1", "a", "front"), error));
    EXPECT_EQ(scalar("SELECT count(*) FROM ocutool_runs"), 3);
}

TEST_P(HistoryTest, FilesThatAreNotARunsAreRefusedAndNothingIsWritten) {
    auto history = open("line-1");
    ASSERT_NE(history, nullptr);
    RunFile wrongDigest = MakeRunFile("before/param.dat", std::vector<uint8_t>(10, 1));
    // The digest was taken when the file was made; turning one bit afterwards leaves a file whose
    // bytes and digest disagree.
    wrongDigest.bytes[0] ^= 1;
    std::vector<RunFile> tooMany;
    // The loop includes its bound, so it makes exactly one file more than kMaxRunFiles allows.
    for (size_t i = 0; i <= kMaxRunFiles; ++i)
        tooMany.push_back(MakeRunFile("after/f" + std::to_string(i), {1}));
    // A row of the table: what is wrong with the files, the files themselves and a part of the
    // message the refusal must contain. The oversized file is one byte over the bound and all
    // zeros, which would pack to very little, so the limit has to apply to the file's own size.
    const struct {
        const char* what;
        std::vector<RunFile> files;
        const char* said;
    } cases[] = {
        {"a path out of the run folder",
         {MakeRunFile("../escape.dat", {1})},
         "not one the archive"},
        {"a folder of its own", {MakeRunFile("putback/x.dat", {1})}, "not one the archive"},
        {"the same name twice",
         {MakeRunFile("report.json", {1}), MakeRunFile("report.json", {2})},
         "not one the archive"},
        {"bytes that are not their digest's", {wrongDigest}, "digest"},
        {"more files than a run makes", tooMany, "more than"},
        {"a file over the bound",
         {MakeRunFile("after/big.dat", std::vector<uint8_t>(kMaxRunFileBytes + 1))},
         "larger than"},
    };
    for (const auto& c : cases) {
        std::string error;
        int64_t id = 0;
        EXPECT_FALSE(history->RecordRun(row("2026-12-21T10:00:00Z", "line-1", "a", "front"),
                                        c.files, id, error))
            << c.what;
        EXPECT_NE(error.find(c.said), std::string::npos) << c.what << ": " << error;
    }
    // Counted after all the cases, so a refusal that had left its row or some pieces behind would
    // show up here.
    EXPECT_EQ(scalar("SELECT count(*) FROM ocutool_runs"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM ocutool_blobs"), 0);
}

TEST_P(HistoryTest, AStoredPieceThatChangedIsNotHandedOut) {
    auto history = open("line-1");
    ASSERT_NE(history, nullptr);
    const std::vector<RunFile> files =
        runFiles(noise(1000, 1), noise(1000, 2), noise(1000, 3), noise(1000, 4));
    std::string error;
    int64_t id = 0;
    ASSERT_TRUE(
        history->RecordRun(row("2026-12-21T10:00:00Z", "line-1", "a", "front"), files, id, error))
        << error;
    // One byte of the stored tables' first half turned, as a damaged disk or a hand would.
    const std::string half = digestOf(files[1].bytes.data(), 1000);
    // Overwrites the first stored byte with zero, in each back end's own SQL, and leaves the
    // sha256 column alone, so content and key no longer agree. ReadRun has to notice this by
    // itself and name the file of the run that the piece belongs to.
    execute(std::string("UPDATE ocutool_blobs SET content = ") +
            (GetParam() == Backend::Postgres ? "overlay(content placing '\\x00'::bytea from 1)"
                                             : "X'00' || substr(content, 2)") +
            " WHERE sha256 = '" + half + "'");
    HistoryRow back;
    std::vector<RunFile> read;
    EXPECT_FALSE(history->ReadRun(id, back, read, error));
    EXPECT_NE(error.find("before/tables.dat"), std::string::npos) << error;
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
}

TEST_P(HistoryTest, TheQueueIsRecordedOnceAndEmptied) {
    auto history = open("line-1");
    ASSERT_NE(history, nullptr);
    // A run folder with its files, queued while the history could not be reached.
    const std::string archive = archiveWithRun();
    const std::string folder = archive + "/run";
    HistoryRow r = row("2026-12-21T10:00:00Z", "line-1", "a", "front");
    r.folder = folder;
    r.runKey = NewRunKey();
    std::string error;
    ASSERT_TRUE(QueueRun(archive, r, error)) << error;
    EXPECT_EQ(QueuedRuns(archive), 1u);
    // The answer to the first commit was lost: it is queued again and replayed twice.
    int64_t id = 0;
    // Stands for the commit whose answer was lost: the run is in the history and still in the
    // queue. Its key lets the replay recognise it, so it counts as recorded and leaves the queue
    // without becoming a second row.
    ASSERT_TRUE(history->RecordRun(r, {}, id, error)) << error;
    ReplayOutcome replay = ReplayQueue(*history, archive);
    EXPECT_EQ(replay.recorded, 1);
    EXPECT_EQ(replay.left, 0);
    EXPECT_EQ(QueuedRuns(archive), 0u);
    ASSERT_TRUE(QueueRun(archive, r, error)) << error;
    replay = ReplayQueue(*history, archive);
    EXPECT_EQ(replay.recorded, 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM ocutool_runs"), 1);

    // A new run from the queue comes with the files its folder holds.
    HistoryRow queued = r;
    // Time and folder stay the same and only the key is new, which is enough to make it another
    // run. Being recorded later within the same second, it is listed first, hence rows[0] below.
    queued.runKey = NewRunKey();
    ASSERT_TRUE(QueueRun(archive, queued, error)) << error;
    replay = ReplayQueue(*history, archive);
    EXPECT_EQ(replay.recorded, 1) << (replay.problems.empty() ? "" : replay.problems[0]);
    std::vector<HistoryRow> rows;
    ASSERT_TRUE(history->List({}, rows, error)) << error;
    ASSERT_EQ(rows.size(), 2u);
    HistoryRow back;
    std::vector<RunFile> read;
    ASSERT_TRUE(history->ReadRun(rows[0].id, back, read, error)) << error;
    EXPECT_EQ(back.runKey, queued.runKey);
    // Nobody passed these files in: the replay read them from the folder named in the row, with
    // names relative to that folder.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].name, "before/param.dat");
    EXPECT_EQ(std::string(read[0].bytes.begin(), read[0].bytes.end()), "param");
    EXPECT_EQ(read[1].name, "report.json");
}

// The row written before the upload carries the run's key; the run's end replaces it together
// with the run's files in one transaction, whether the end comes at once or later from the
// station's queue, and a replay of an end recorded already changes nothing.
TEST_P(HistoryTest, ARunsEndCompletesItsEarlyRowWithItsFilesAtOnceOrFromTheQueue) {
    auto history = open("line-1");
    ASSERT_NE(history, nullptr);
    std::string error;
    const std::vector<RunFile> files =
        runFiles(noise(30000, 21), noise(30000, 22), noise(30000, 23), noise(30000, 24));

    HistoryRow started = row("2026-12-21T10:00:00Z", "line-1", "aaaaaaaaaaaaaaaa", "front");
    started.state = "uploading";
    started.runKey = NewRunKey();
    int64_t early = 0;
    // The early row is recorded without files, as the upload has yet to happen. Its id is kept to
    // show that the run's end takes over this row and does not add one.
    ASSERT_TRUE(history->RecordRun(started, {}, early, error)) << error;
    HistoryRow done = started;
    done.state = "done";
    done.note = "verified";
    int64_t id = 0;
    ASSERT_TRUE(history->CompleteRun(done, files, id, error)) << error;
    EXPECT_EQ(id, early);
    HistoryRow back;
    std::vector<RunFile> read;
    ASSERT_TRUE(history->ReadRun(id, back, read, error)) << error;
    EXPECT_EQ(back.state, "done");
    EXPECT_EQ(back.note, "verified");
    EXPECT_EQ(back.runKey, started.runKey);
    expectSameFiles(read, files);

    // A completion that finds no run to complete keeps none of its files.
    const long long blobs = scalar("SELECT count(*) FROM ocutool_blobs");
    const long long fileRows = scalar("SELECT count(*) FROM ocutool_run_files");
    HistoryRow stray = done;
    stray.folder += "-other";
    stray.runKey = NewRunKey();
    // The tables use seeds 31 to 34, not used before, so their pieces would be new to the history.
    // Unchanged counts therefore mean that the files were undone with the failed completion, not
    // that they were already there.
    EXPECT_FALSE(history->CompleteRun(
        stray, runFiles(noise(30000, 31), noise(30000, 32), noise(30000, 33), noise(30000, 34)), id,
        error));
    EXPECT_EQ(scalar("SELECT count(*) FROM ocutool_blobs"), blobs);
    EXPECT_EQ(scalar("SELECT count(*) FROM ocutool_run_files"), fileRows);

    // The next run's end could not be recorded: the queue completes its early row with the
    // files its folder holds, once, however often it is replayed.
    const std::string archive = archiveWithRun();
    const std::string folder = archive + "/run";
    HistoryRow later = row("2026-12-21T11:00:00Z", "line-1", "aaaaaaaaaaaaaaaa", "front");
    later.folder = folder;
    later.state = "uploading";
    later.runKey = NewRunKey();
    int64_t laterId = 0;
    ASSERT_TRUE(history->RecordRun(later, {}, laterId, error)) << error;
    HistoryRow laterDone = later;
    laterDone.state = "done";
    laterDone.note = "verified, recorded late";
    // The first pass completes the early row; the second queues and replays an end that is
    // recorded already. It must still count as recorded and empty the queue, or the station would
    // carry the entry forever, but the row, its note and its files stay as they were.
    for (int replays = 0; replays < 2; ++replays) {
        ASSERT_TRUE(QueueRun(archive, laterDone, error)) << error;
        const ReplayOutcome replay = ReplayQueue(*history, archive);
        EXPECT_EQ(replay.recorded, 1) << (replay.problems.empty() ? "" : replay.problems[0]);
        EXPECT_EQ(QueuedRuns(archive), 0u);
        std::vector<HistoryRow> rows;
        ASSERT_TRUE(history->List({}, rows, error)) << error;
        ASSERT_EQ(rows.size(), 2u) << "replay " << replays;
        EXPECT_EQ(rows[0].id, laterId);
        EXPECT_EQ(rows[0].state, "done");
        EXPECT_EQ(rows[0].note, laterDone.note);
        ASSERT_TRUE(history->ReadRun(laterId, back, read, error)) << error;
        ASSERT_EQ(read.size(), 2u);
        EXPECT_EQ(read[0].name, "before/param.dat");
        EXPECT_EQ(read[1].name, "report.json");
        // The first run's seven entries plus the two files of the folder make nine, after the
        // second pass as well as after the first.
        EXPECT_EQ(scalar("SELECT count(*) FROM ocutool_run_files"), fileRows + 2);
    }
}

// Runs each TEST_P once per back end. The lambda names the instances, so a failure reads
// ".../Sqlite" or ".../Postgres" and not /0 or /1; GoogleTest accepts only letters, digits and
// underscores in these names and wants them unique.
INSTANTIATE_TEST_SUITE_P(BothBackEnds, HistoryTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) {
                             return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

// Builds by hand a database whose runs table has no columns for state, run key or figures, puts
// one row in, and opens it through the history. Opening has to bring the schema up to date without
// losing that row.
TEST(SqliteHistory, AHistoryFromBeforeRunFilesTakesThemAndKeepsItsRows) {
    const std::string folder = (fs::current_path() / "history-old-schema").string();
    // The folder has a fixed name, so what an earlier run of the test left there is removed first;
    // otherwise CREATE TABLE would fail on the existing table.
    fs::remove_all(folder);
    fs::create_directories(folder);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(SqlitePath(folder).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE ocutool_runs (id INTEGER PRIMARY KEY, time_utc TEXT NOT "
                           "NULL, station TEXT NOT NULL, aircraft TEXT NOT NULL, sensor TEXT NOT "
                           "NULL, kind TEXT NOT NULL, verdict TEXT NOT NULL, rms_px REAL, "
                           "epipolar_mean_px REAL, uploaded INTEGER NOT NULL, verified INTEGER "
                           "NOT NULL, folder TEXT NOT NULL, note TEXT NOT NULL);"
                           "INSERT INTO ocutool_runs VALUES (1, '2026-12-20T10:00:00Z', 'old', "
                           "'aaaaaaaaaaaaaaaa', 'rear', 'calibration', 'pass', 0.2, 0.1, 1, 1, "
                           "'/x', '')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    std::string error;
    auto history = OpenSqliteHistory(SqlitePath(folder), error);
    ASSERT_NE(history, nullptr) << error;
    HistoryRow r;
    r.timeIso = "2026-12-21T10:00:00Z";
    r.station = "new";
    r.aircraft = "aaaaaaaaaaaaaaaa";
    r.sensor = "front";
    r.kind = "calibration";
    r.folder = "/y";
    r.runKey = NewRunKey();
    int64_t id = 0;
    ASSERT_TRUE(history->RecordRun(r, {MakeRunFile("report.json", {'{', '}'})}, id, error))
        << error;
    std::vector<HistoryRow> rows;
    ASSERT_TRUE(history->List({}, rows, error)) << error;
    ASSERT_EQ(rows.size(), 2u);
    // The old row is a day older and so comes second. It has no key, and its state reads "done": a
    // run from before states were kept counts as finished, not as one still waiting for its end.
    EXPECT_EQ(rows[1].station, "old");
    EXPECT_TRUE(rows[1].runKey.empty());
    EXPECT_EQ(rows[1].state, "done");
    EXPECT_EQ(rows[0].runKey, r.runKey);
}

// The password comes from libpq's password file; a connection string that carries one is
// refused on the command line (every user sees a program's arguments) and never printed.
TEST(PostgresHistory, APasswordComesFromThePasswordFileAndIsNeverShown) {
    const std::string password = "s3cret-Pa55";
    archivetest::PgServer server(password);
    if (server.missingBinaries())
        GTEST_SKIP() << server.problem();
    ASSERT_TRUE(server.problem().empty()) << server.problem();
    std::string error;
    ::unsetenv("PGPASSWORD");
    ::setenv("PGPASSFILE", "/nonexistent/pgpass", 1);
    // With PGPASSWORD unset and the password file pointing nowhere, libpq has no password to
    // offer, so this open must fail, and the reason has to say that a password is what it lacks.
    EXPECT_EQ(OpenPostgresHistory(server.connection(), error), nullptr);
    EXPECT_NE(error.find("password"), std::string::npos) << error;

    const std::string passFile = (fs::current_path() / "pgpass").string();
    // A line of the password file is host, port, database, user and password, split by colons; the
    // stars match any value.
    std::ofstream(passFile) << "*:*:*:" << server.user() << ":" << password << "\n";
    // libpq ignores a password file that group or others can access, so without this step the open
    // below would fail under a usual umask.
    fs::permissions(passFile, fs::perms::owner_read | fs::perms::owner_write);
    ::setenv("PGPASSFILE", passFile.c_str(), 1);
    auto history = OpenPostgresHistory(server.connection(), error);
    ASSERT_NE(history, nullptr) << error;
    EXPECT_EQ(history->Describe().find(password), std::string::npos) << history->Describe();

    // With the password in the connection string: refused as an argument, and a wrong one is
    // reported without it.
    const std::string withPassword = server.connection() + " password=" + password;
    // Both ways libpq accepts a password in a connection string are tried, the keyword form and
    // the URI form, and then a string with none, so that a check which simply says yes would fail.
    EXPECT_TRUE(ConnectionHasPassword(withPassword));
    EXPECT_TRUE(ConnectionHasPassword("postgresql://ocutest:" + password + "@localhost/x"));
    EXPECT_FALSE(ConnectionHasPassword(server.connection()));
    std::string argument = withPassword;
    // Arguments are passed as plain char pointers, so the option sits in an array and the value in
    // a string of its own, neither of them const.
    char option[] = "--database";
    char* argv[] = {option, argument.data()};
    ArchiveSettings overrides;
    // The refusal is the return value -1, and the settings must remain untouched: a caller that
    // went on regardless would still have no connection string with a password in it.
    EXPECT_EQ(ParseArchiveArgument(2, argv, 0, overrides), -1);
    EXPECT_TRUE(overrides.database.empty());
    ::unsetenv("PGPASSFILE");
    // The wrong password contains the right one, so a single search of the message finds a leak of
    // either.
    EXPECT_EQ(OpenPostgresHistory(server.connection() + " password=wrong-" + password, error),
              nullptr);
    EXPECT_EQ(error.find(password), std::string::npos) << error;
}

// A host that starts with a slash names the directory of a Unix socket. This one does not exist,
// so the connection is turned down on the machine itself, with no network or name lookup to wait
// for, and the caller gets a null handle and a reason.
TEST(PostgresHistory, AnUnreachableServerIsAReasonNotAHang) {
    std::string error;
    auto history = OpenPostgresHistory("host=/nonexistent-ocutool-socket dbname=x", error);
    EXPECT_EQ(history, nullptr);
    EXPECT_NE(error.find("cannot be reached"), std::string::npos) << error;
}

}  // namespace
