// Every upload can be undone, end to end against ocusim: `Ocutool --calibrate` archives set 2
// before it uploads, `ocuctl restore` puts it back byte for byte, from its folder or from the
// history database alone, `ocuctl history` lists both; two stations share one PostgreSQL history
// and one restores what the other archived; two aircraft land in two folders; a history that is
// read-only or damaged is reported while the run keeps its folder.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include "aircraft_ident.h"
#include "build_paths.h"
#include "dialog_run.h"
#include "missing_dependency.h"
#include "ocuarchive/RunFolder.h"
#include "ocuarchive/RunReport.h"
#include "ocusim_process.h"
#include "pg_server.h"
#include "program_run.h"
#include "test_text.h"

using namespace e2etest;
using ocutest::aircraftOf;
using ocutest::readText;
namespace fs = std::filesystem;

namespace {

// What a failed program said, on both outputs.
std::string outputOf(const ProgramRun& run) {
    // Standard error is cut to its first 4000 characters to keep a failure message readable.
    return joinedLines(run) + run.errors.substr(0, 4000);
}

// The ident decides the aircraft's folder in the archive, so tests that need distinct aircraft
// pass distinct idents.
std::vector<std::string> withIdent(const std::string& ident) {
    std::vector<std::string> args = plainFlight();
    args.insert(args.end(), {"--ident", ident});
    return args;
}

// ocuctl as the operator runs it; `prefix` runs it through another program (setpriv).
ProgramRun ocuctl(const std::vector<std::string>& args,
                  const std::vector<std::string>& prefix = {}) {
    // Without a prefix, `all` holds just the arguments and ocuctl is the program. With the prefix
    // {setpriv, X, --} it becomes {setpriv, X, --, ocuctl, arguments}: element 0 is the program to
    // start and the rest, from index 1, are its arguments.
    std::vector<std::string> all = prefix;
    const std::string program = buildpaths::BinaryDir() + "/bin/ocuctl";
    if (!prefix.empty())
        all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(prefix.empty() ? program : prefix[0],
                      std::vector<std::string>(all.begin() + (prefix.empty() ? 0 : 1), all.end()),
                      {"HALVO_AIRCRAFT="}, 60000);
}

// `Ocutool --calibrate front` headless; the run folder from its "archived:" line.
ProgramRun calibrateFront(const ocusimtest::OcusimProcess& sim,
                          const std::vector<std::string>& archiveArgs, std::string& runFolder) {
    std::vector<std::string> args = {"--aircraft", sim.hostPort(), "--calibrate", "front"};
    args.insert(args.end(), archiveArgs.begin(), archiveArgs.end());
    ProgramRun run = runOcutoolHeadless(args, 420000);
    const int at = findLine(run.lines, "archived: ");
    // "archived: " is 10 characters long, so the rest of the line is the folder. Without such a
    // line the folder stays empty, which callers must rule out before they build paths from it.
    runFolder = at >= 0 ? run.lines[static_cast<size_t>(at)].substr(10) : std::string();
    return run;
}

// The three files of a calibration set as raw bytes. The defaulted comparison is what "byte for
// byte" rests on: two sets are equal when all three strings are.
struct SetTwo {
    std::string param, tables, imu;
    bool operator==(const SetTwo&) const = default;
};

SetTwo getCalib(const ocusimtest::OcusimProcess& sim, const std::string& folder) {
    // Files left by an earlier read into the same folder must not pass for the result of this one.
    fs::remove_all(folder);
    const ProgramRun run = ocuctl({"--aircraft", sim.hostPort(), "get-calib", "2", "1", folder});
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns one. After a failed read the caller still gets a set to
    // compare.
    EXPECT_EQ(run.status, 0) << outputOf(run);
    return {readText(folder + "/param.dat"), readText(folder + "/tables.dat"),
            readText(folder + "/imu.dat")};
}

// The run number at the head of an `ocuctl history` line ("run=17  2026-...").
std::string runIdOf(const std::string& line) {
    if (line.rfind("run=", 0) != 0)
        return "";
    // For "run=17  2026-..." the first space is at index 6, so 6 - 4 = 2 characters from index 4
    // give "17".
    return line.substr(4, line.find(' ') - 4);
}

// Puts a run's after/ back into set 2 of the front sensor, as the calibration left it.
void publishAfter(const ocusimtest::OcusimProcess& sim, const std::string& runFolder) {
    const ProgramRun run = ocuctl(
        {"--aircraft", sim.hostPort(), "publish", "2", "1", runFolder + "/after/frontCalib.dat",
         runFolder + "/after/frontLut1.dat", runFolder + "/after/frontLut2.dat"});
    // A failure here leaves this helper, not the test that called it; the caller runs on with the
    // failure recorded.
    ASSERT_EQ(run.status, 0) << outputOf(run);
}

// Reads the same three file names that getCalib does, so a run's before/ can be compared directly
// with a set read from the aircraft. The run folder must still exist, so a test that deletes it
// calls this first.
SetTwo beforeOf(const std::string& runFolder) {
    return {readText(runFolder + "/before/param.dat"), readText(runFolder + "/before/tables.dat"),
            readText(runFolder + "/before/imu.dat")};
}

// A run folder made by hand from what get-calib wrote, as an archive of an earlier run would be.
std::string handMadeRun(const std::string& archive, const std::string& aircraft,
                        const SetTwo& set) {
    ocuarchive::RunFolder run;
    std::string error;
    EXPECT_TRUE(ocuarchive::CreateRunFolder(archive, aircraft, "front", run, error)) << error;
    ocuarchive::RunReport record;
    record.row.aircraft = aircraft;
    record.row.sensor = "front";
    record.row.kind = "calibration";
    // WriteBefore is handed the record's file list, so the record itself is written after it.
    EXPECT_TRUE(ocuarchive::WriteBefore(run, set.param.data(), set.param.size(), set.tables.data(),
                                        set.tables.size(), set.imu.data(), set.imu.size(), error,
                                        &record.files))
        << error;
    EXPECT_TRUE(ocuarchive::WriteRunRecord(run, record, error)) << error;
    return run.path;
}

// Follows set 2 through its states: the original, the calibrated set, the original again by
// restoring from the folder, the calibrated set published once more, and the original again from
// the database alone. Between these steps it checks the listing, the fleet page and the refusal of
// damaged content.
TEST(ArchiveFlow, ACalibrationIsArchivedAndRestoredByteForByte) {
    // The checks below count the runs in the history exactly, one and then two, so runs left from
    // an earlier execution would fail them.
    fs::remove_all("arch");
    const std::string ident = "archive flow aircraft";
    ocusimtest::OcusimProcess sim(withIdent(ident));
    ASSERT_TRUE(sim.started());
    const SetTwo before = getCalib(sim, "set2-before");

    std::string runFolder;
    const ProgramRun run =
        calibrateFront(sim, {"--archive", "arch", "--station", "bay-3"}, runFolder);
    ASSERT_FALSE(run.timedOut) << outputOf(run);
    ASSERT_EQ(run.status, 0) << outputOf(run);
    ASSERT_FALSE(runFolder.empty()) << outputOf(run);
    EXPECT_EQ(fs::path(runFolder).parent_path(),
              fs::absolute("arch") / aircraftOf(ident) / "front");
    // findLine gives -1 for a line that is not there. A missing "verified:" therefore fails this
    // comparison, and a missing "archived: " has already been caught by the empty folder name.
    EXPECT_LT(findLine(run.lines, "archived: "), findLine(run.lines, "verified:")) << outputOf(run);

    // before/ is what get-calib read before the run; set 2 now holds after/, which differs.
    EXPECT_TRUE(beforeOf(runFolder) == before);
    const SetTwo calibrated = getCalib(sim, "set2-after");
    EXPECT_NE(calibrated.param, before.param);
    EXPECT_EQ(calibrated.param, readText(runFolder + "/after/frontCalib.dat"));
    // The aircraft returns both lookup tables as one block, table 1 followed directly by table 2,
    // while after/ keeps them as two files.
    EXPECT_EQ(calibrated.tables, readText(runFolder + "/after/frontLut1.dat") +
                                     readText(runFolder + "/after/frontLut2.dat"));
    // The verdict's report names the aircraft as the archive does; the archive's steps beside it.
    EXPECT_NE(readText(runFolder + "/report.json").find("\"" + aircraftOf(ident) + "\""),
              std::string::npos);
    EXPECT_TRUE(fs::exists(runFolder + "/report.html"));
    EXPECT_TRUE(fs::exists(runFolder + "/archive.json"));

    const ProgramRun one = ocuctl({"--archive", "arch", "history"});
    EXPECT_EQ(one.lines.size(), 1u) << outputOf(one);
    // The summary goes to standard error, which leaves standard output with one line per run and
    // makes counting lines the same as counting runs.
    EXPECT_NE(one.errors.find("ocuctl: 1 run in "), std::string::npos) << one.errors;

    const ProgramRun restore = ocuctl({"--aircraft", sim.hostPort(), "--archive", "arch",
                                       "--station", "bay-3", "restore", runFolder});
    ASSERT_EQ(restore.status, 0) << outputOf(restore);
    ASSERT_FALSE(restore.lines.empty());
    EXPECT_EQ(restore.lines.back(), "verified");
    EXPECT_TRUE(getCalib(sim, "set2-restored") == before);

    const ProgramRun history = ocuctl({"--archive", "arch", "history"});
    ASSERT_EQ(history.status, 0) << outputOf(history);
    ASSERT_EQ(history.lines.size(), 2u) << outputOf(history);
    EXPECT_NE(history.errors.find("ocuctl: 2 runs in "), std::string::npos) << history.errors;
    for (const char* part : {"restore", "uploaded=yes", "verified=yes", "station=bay-3"})
        EXPECT_NE(history.lines[0].find(part), std::string::npos) << part << outputOf(history);
    for (const char* part :
         {"calibration", "verdict=pass", "uploaded=yes", "verified=yes", "sensor=front"})
        EXPECT_NE(history.lines[1].find(part), std::string::npos) << part << outputOf(history);
    EXPECT_NE(history.lines[1].find(runFolder), std::string::npos) << outputOf(history);
    // The front pair is one above the other: its epipolar error is the columns' disagreement,
    // well below a pixel, not the rows' (which is its disparity).
    const size_t epipolar = history.lines[1].find("epipolar=");
    ASSERT_NE(epipolar, std::string::npos);
    // "epipolar=" is 9 characters long; stod reads the number after it and stops at the first
    // character that does not belong to it.
    EXPECT_LT(std::stod(history.lines[1].substr(epipolar + 9)), 1.0) << outputOf(history);
    // Narrowed to another aircraft or sensor it lists nothing.
    EXPECT_TRUE(ocuctl({"--archive", "arch", "history", "rear"}).lines.empty());
    EXPECT_TRUE(ocuctl({"--archive", "arch", "history", "0000000000000000"}).lines.empty());

    // The fleet page reads the calibration's figures from its row: its signed baseline change
    // is the report's after against before.
    const ProgramRun fleet = ocuctl({"--archive", "arch", "fleet-report", "arch/fleet.html"});
    ASSERT_EQ(fleet.status, 0) << outputOf(fleet);
    EXPECT_TRUE(fs::exists("arch/fleet.html"));
    const std::string report = readText(runFolder + "/report.json");
    // Finds the section name first and then the next "baseline_mm" behind it, so the same key in
    // an earlier section is passed over. The number starts after the colon that follows the key.
    const auto baselineOf = [&report](const char* part) {
        const size_t at = report.find("\"baseline_mm\"", report.find(part));
        return std::stod(report.substr(report.find(':', at) + 1));
    };
    // Signed, relative to the old baseline: 100 mm before and 101 mm after give +1, and 99 mm
    // after gives -1.
    const double change =
        (baselineOf("\"after\"") - baselineOf("\"before\"")) / baselineOf("\"before\"") * 100;
    const std::string data = readText("arch/fleet.json");
    // The search starts at "sensors", so the same key further up in the file is not taken. The key
    // with its quotes and colon is 26 characters long, which is the offset of the value below.
    const size_t listed = data.find("\"baseline_change_percent\":", data.find("\"sensors\""));
    ASSERT_NE(listed, std::string::npos) << data.substr(0, 2000);
    EXPECT_NEAR(std::stod(data.substr(listed + 26)), change, 1e-6);

    // The calibration once more in set 2, and its run folder gone: the history alone restores
    // it, and a piece of it that changed in the database is refused before anything goes out.
    const std::string id = runIdOf(history.lines[1]);
    ASSERT_FALSE(id.empty()) << history.lines[1];
    // Set 2 holds the original after the restore above, so restoring again would prove nothing.
    // Publishing the calibrated set makes the two differ, and it has to happen before the next
    // line deletes the files it reads.
    publishAfter(sim, runFolder);
    fs::remove_all(runFolder);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("arch/history.sqlite", &db), SQLITE_OK);
    // Keeps a copy of the table, then changes one byte in the middle of each blob without changing
    // its length. Of 10 bytes, 1 to 5 stay, byte 6 becomes 00, or 01 if it was 00 already, and 7
    // to 10 stay. A check of the size alone would not notice this.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE kept AS SELECT * FROM ocutool_blobs; UPDATE ocutool_blobs "
                           "SET content = substr(content, 1, length(content) / 2) || CASE WHEN "
                           "substr(content, length(content) / 2 + 1, 1) = X'00' THEN X'01' ELSE "
                           "X'00' END || substr(content, length(content) / 2 + 2)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const std::vector<std::string> byRun = {"--aircraft", sim.hostPort(), "--archive", "arch",
                                            "restore",    "--run",        id};
    const ProgramRun damaged = ocuctl(byRun);
    EXPECT_EQ(damaged.status, 1) << outputOf(damaged);
    EXPECT_NE(damaged.errors.find("damaged"), std::string::npos) << outputOf(damaged);
    // Set 2 is still the calibrated one, so the refusal came before anything was uploaded.
    EXPECT_TRUE(getCalib(sim, "set2-untouched") == calibrated);
    // Puts the original rows back, so that the same command that was just refused must now
    // succeed; the content of the blobs is the one thing that differs between the two attempts.
    ASSERT_EQ(sqlite3_exec(db,
                           "DELETE FROM ocutool_blobs; INSERT INTO ocutool_blobs SELECT * FROM "
                           "kept; DROP TABLE kept",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    const ProgramRun fromHistory = ocuctl(byRun);
    ASSERT_EQ(fromHistory.status, 0) << outputOf(fromHistory);
    EXPECT_EQ(fromHistory.lines.back(), "verified");
    EXPECT_TRUE(getCalib(sim, "set2-from-history") == before);
}

// Calibrates two aircraft in turn, each from its own station, into one database, then checks the
// listing and who may restore what. The second half works on new simulators with the same idents,
// because those of the loop end with their turn of it.
TEST(ArchiveFlow, TwoStationsAndTwoAircraftShareOnePostgresHistory) {
    archivetest::PgServer server;
    // Absent server binaries skip the test, whereas a server that is installed but does not come
    // up fails it at the next check.
    if (server.missingBinaries())
        OCU_SKIP_FOR_MISSING(server.problem());
    ASSERT_TRUE(server.problem().empty()) << server.problem();
    fs::remove_all("fleet");
    const std::string idents[2] = {"fleet aircraft one", "fleet aircraft two"};
    const std::string stations[2] = {"line-1", "line-2"};
    std::string runFolders[2];
    for (int i = 0; i < 2; ++i) {
        ocusimtest::OcusimProcess sim(withIdent(idents[i]));
        ASSERT_TRUE(sim.started());
        const ProgramRun run = calibrateFront(
            sim,
            {"--archive", "fleet", "--database", server.connection(), "--station", stations[i]},
            runFolders[i]);
        ASSERT_EQ(run.status, 0) << outputOf(run);
        // A "history:" line is how the program reports trouble with the history, so its absence
        // means that the run was recorded without complaint.
        EXPECT_EQ(findLine(run.lines, "history:"), -1) << outputOf(run);
        EXPECT_EQ(fs::path(runFolders[i]).parent_path(),
                  fs::absolute("fleet") / aircraftOf(idents[i]) / "front");
    }
    EXPECT_NE(aircraftOf(idents[0]), aircraftOf(idents[1]));
    // With --database given, the archive folder holds run folders but no SQLite history beside
    // them.
    EXPECT_FALSE(fs::exists(fs::path("fleet") / "history.sqlite"));

    const ProgramRun history = ocuctl({"--database", server.connection(), "history"});
    ASSERT_EQ(history.status, 0) << outputOf(history);
    ASSERT_EQ(history.lines.size(), 2u) << outputOf(history);
    EXPECT_NE(history.lines[0].find("station=line-2"), std::string::npos) << outputOf(history);
    EXPECT_NE(history.lines[0].find(aircraftOf(idents[1])), std::string::npos);
    EXPECT_NE(history.lines[1].find("station=line-1"), std::string::npos) << outputOf(history);
    EXPECT_NE(history.lines[1].find(aircraftOf(idents[0])), std::string::npos);
    const ProgramRun one =
        ocuctl({"--database", server.connection(), "history", aircraftOf(idents[0])});
    ASSERT_EQ(one.lines.size(), 1u) << outputOf(one);

    // The first aircraft's run folder is refused on the second aircraft, unless forced.
    ocusimtest::OcusimProcess second(withIdent(idents[1]));
    ASSERT_TRUE(second.started());
    // Read before the refused restore, so that the comparison after it shows whether set 2 was
    // touched.
    const SetTwo untouched = getCalib(second, "second-set2");
    const ProgramRun refused =
        ocuctl({"--aircraft", second.hostPort(), "--archive", "fleet", "--database",
                server.connection(), "restore", runFolders[0]});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.errors.find("belongs to aircraft " + aircraftOf(idents[0]) +
                                  " (its record says so)"),
              std::string::npos)
        << outputOf(refused);
    EXPECT_TRUE(getCalib(second, "second-set2") == untouched);
    const ProgramRun forced =
        ocuctl({"--aircraft", second.hostPort(), "--archive", "fleet", "--database",
                server.connection(), "restore", runFolders[0], "--force"});
    ASSERT_EQ(forced.status, 0) << outputOf(forced);
    EXPECT_EQ(forced.lines.back(), "verified");
    // The forced restore leaves the first aircraft's old set on the second one.
    EXPECT_TRUE(getCalib(second, "second-set2") == beforeOf(runFolders[0]));

    // Station line-9, with an archive folder of its own, restores the first aircraft's
    // calibration from the database alone after line-1's run folder is gone; on the second
    // aircraft the same run is refused.
    const std::string firstRun = runIdOf(history.lines[1]);
    ASSERT_FALSE(firstRun.empty()) << history.lines[1];
    // Here the run is named by its number and fleet-b is a different archive folder, so the owner
    // of the run has to come from the database and not from a folder's path.
    const ProgramRun otherAircraft =
        ocuctl({"--aircraft", second.hostPort(), "--archive", "fleet-b", "--database",
                server.connection(), "--station", "line-9", "restore", "--run", firstRun});
    EXPECT_EQ(otherAircraft.status, 1) << outputOf(otherAircraft);
    EXPECT_NE(otherAircraft.errors.find("belongs to aircraft " + aircraftOf(idents[0])),
              std::string::npos)
        << outputOf(otherAircraft);
    ocusimtest::OcusimProcess first(withIdent(idents[0]));
    ASSERT_TRUE(first.started());
    // Both this and publishAfter read the run folder, so they come before its removal; `before` is
    // then the test's own copy of what the restore must bring back.
    const SetTwo before = beforeOf(runFolders[0]);
    publishAfter(first, runFolders[0]);
    // Makes sure that set 2 differs from the target, since otherwise the equality at the end would
    // hold without a restore.
    ASSERT_FALSE(getCalib(first, "first-set2") == before);
    fs::remove_all(runFolders[0]);
    const ProgramRun restored =
        ocuctl({"--aircraft", first.hostPort(), "--archive", "fleet-b", "--database",
                server.connection(), "--station", "line-9", "restore", "--run", firstRun});
    ASSERT_EQ(restored.status, 0) << outputOf(restored);
    EXPECT_EQ(restored.lines.back(), "verified");
    EXPECT_TRUE(getCalib(first, "first-set2") == before);
}

// Restores twice per case: once with a sound history, which leaves a database to spoil, and once
// with the spoiled one. The second restore must still reach the aircraft, report the trouble and
// fill its run folder. The source run is made by hand, so no calibration flight is needed.
TEST(ArchiveFlow, AHistoryThatCannotBeWrittenIsReportedAndTheRunKeepsItsFolder) {
    // Root writes through permission bits; without these capabilities it cannot.
    const std::vector<std::string> withoutOverride =
        ::geteuid() == 0 ? std::vector<std::string>{"/usr/bin/setpriv",
                                                    "--inh-caps=-dac_override,-dac_read_search,"
                                                    "-fowner",
                                                    "--bounding-set=-dac_override,-dac_read_search,"
                                                    "-fowner",
                                                    "--"}
                         : std::vector<std::string>{};
    // `what` names the archive folder and the failure messages, `spoil` damages the database file,
    // and `said` is the wording expected both in the output and in report.json.
    const struct {
        const char* what;
        std::function<void(const std::string& database)> spoil;
        const char* said;
    } cases[] = {
        {"read-only",
         [](const std::string& db) {
             // fs::permissions replaces the whole mode by default, so leaving out the write bits
             // removes them.
             fs::permissions(
                 db, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         "is read-only"},
        {"truncated", [](const std::string& db) { fs::resize_file(db, 100); }, "is damaged"},
    };
    ocusimtest::OcusimProcess sim(withIdent("survival aircraft"));
    ASSERT_TRUE(sim.started());
    const SetTwo set = getCalib(sim, "survival-set2");
    for (const auto& c : cases) {
        const std::string archive = fs::absolute(std::string("survival-") + c.what).string();
        fs::remove_all(archive);
        // The source holds the very set the aircraft already has, so the restores leave set 2 as
        // it was and both cases can share one simulator.
        const std::string source = handMadeRun(archive, aircraftOf("survival aircraft"), set);
        const std::vector<std::string> restore = {"--aircraft", sim.hostPort(), "--archive",
                                                  archive,      "restore",      source};
        const ProgramRun first = ocuctl(restore);
        ASSERT_EQ(first.status, 0) << outputOf(first);
        const std::string database = archive + "/history.sqlite";
        c.spoil(database);
        // Taken after the spoiling, so it is 100 in the truncated case. The same size at the end
        // shows that the run neither added to the damaged file nor replaced it with a new
        // database.
        const auto sizeBefore = fs::file_size(database);

        const ProgramRun run = ocuctl(restore, withoutOverride);
        // Trouble with the history does not fail the command: the exit status is 0 and the last
        // line is still "verified".
        EXPECT_EQ(run.status, 0) << c.what << outputOf(run);
        ASSERT_FALSE(run.lines.empty()) << c.what;
        EXPECT_EQ(run.lines.back(), "verified") << c.what;
        const int said = findLine(run.lines, "history: history database " + database);
        ASSERT_GE(said, 0) << c.what << outputOf(run);
        EXPECT_NE(run.lines[static_cast<size_t>(said)].find(c.said), std::string::npos)
            << outputOf(run);
        const int archived = findLine(run.lines, "archived in ");
        ASSERT_GE(archived, 0) << outputOf(run);
        // "archived in " is 12 characters long; what follows is the folder of this second restore,
        // not the hand-made source.
        const std::string folder = run.lines[static_cast<size_t>(archived)].substr(12);
        for (const char* file :
             {"before/param.dat", "before/tables.dat", "before/imu.dat", "after/frontCalib.dat",
              "after/frontLut1.dat", "after/frontLut2.dat", "report.json", "report.html"})
            EXPECT_TRUE(fs::exists(folder + "/" + file)) << c.what << " " << file;
        // The report carries the same wording, so the trouble can still be found in the folder
        // when the output is gone.
        EXPECT_NE(readText(folder + "/report.json").find(c.said), std::string::npos) << c.what;
        EXPECT_EQ(fs::file_size(database), sizeBefore) << c.what;
        fs::permissions(database, fs::perms::owner_all);
    }
}

}  // namespace
