// `ocuctl restore` against ocusim on 127.0.0.1 with run folders that are not what the archive
// kept: each is refused before anything touches the aircraft (no read of set 2, no upload), and
// leaves no run folder and no history row behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <functional>

#include "aircraft_ident.h"
#include "build_paths.h"
#include "ocuarchive/History.h"
#include "ocuarchive/RunFolder.h"
#include "ocuarchive/RunReport.h"
#include "ocusim_process.h"
#include "test_text.h"

namespace fs = std::filesystem;

using ocutest::aircraftOf;
using ocutest::countOf;

namespace {

// SetUp gives this to the simulator and the tests pass it to aircraftOf, so both sides arrive at
// the same archive name. If the two differed, every kept run would count as another aircraft's.
constexpr const char* kIdent = "restore test aircraft";

// Run folders lie at archive/aircraft/sensor/run. An archive that was never made counts as 0.
size_t runFoldersUnder(const fs::path& archive) {
    size_t n = 0;
    std::error_code ec;
    // With the error code, a folder that does not exist yields the end iterator instead of an
    // exception, so the loop body never runs.
    for (auto it = fs::recursive_directory_iterator(archive, ec);
         it != fs::recursive_directory_iterator(); ++it) {
        // Depth counts from 0 for the archive's direct entries: aircraft is 0, sensor 1, run 2.
        // Deeper folders such as before/ are therefore not counted.
        if (it.depth() == 2 && it->is_directory())
            ++n;
    }
    return n;
}

// The tests fill this by position, as in {noise, front.tables, front.imu}, so the order of the
// members matters.
struct SetFiles {
    std::vector<uint8_t> param, tables, imu;
};

// Each test gets its own simulator and scratch folder. Two archives stand side by side there:
// "kept", which keptRun fills through the archive library, and "archive", which is handed to
// ocuctl. Whatever turns up in "archive" was thus made by a restore.
class OcuctlRestoreTest : public ::testing::Test {
  protected:
    // Reads set 2 of both sensors through ocuctl, so the tests work with files the simulator
    // itself serves. The simulator must be up first. A failed ASSERT here keeps the test body from
    // running.
    void SetUp() override {
        sim = std::make_unique<ocusimtest::OcusimProcess>(
            std::vector<std::string>{"--no-autopilot", "--ident", kIdent});
        ASSERT_TRUE(sim->started());
        // Absolute, because the path goes to other programs and is compared with what ocuctl
        // prints.
        scratch = fs::absolute(
            "restore-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // What an earlier run of the same test left would otherwise be counted as this one's run
        // folders or history.
        fs::remove_all(scratch);
        fs::create_directories(scratch);
        // get-calib takes the sensor as a number, 1 for front and 4 for bottom, while the archive
        // functions take it as a name.
        for (const char* sensor : {"1", "4"}) {
            const std::string out = (scratch / ("set2-" + std::string(sensor))).string();
            const ocusimtest::RunResult got =
                ocusimtest::runOcuctl(sim->hostPort(), {"get-calib", "2", sensor, out});
            ASSERT_EQ(got.status, 0) << got.err;
            SetFiles& set = sensor[0] == '1' ? front : bottom;
            set = {ocusimtest::readBytes(out + "/param.dat"),
                   ocusimtest::readBytes(out + "/tables.dat"),
                   ocusimtest::readBytes(out + "/imu.dat")};
        }
    }

    // A run folder as the archive keeps one, under the archive "kept".
    std::string keptRun(const std::string& aircraft, const std::string& sensor,
                        const SetFiles& set) {
        ocuarchive::RunFolder run;
        std::string error;
        // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function
        // returning a string does not allow.
        EXPECT_TRUE(
            ocuarchive::CreateRunFolder((scratch / "kept").string(), aircraft, sensor, run, error))
            << error;
        ocuarchive::RunReport record;
        record.row.aircraft = aircraft;
        record.row.sensor = sensor;
        record.row.kind = "calibration";
        // WriteBefore fills record.files and WriteRunRecord then writes them out, so this order is
        // needed. The record agrees with whatever bytes were passed in, even bad ones; a test that
        // wants a mismatch changes the files afterwards.
        EXPECT_TRUE(ocuarchive::WriteBefore(run, set.param.data(), set.param.size(),
                                            set.tables.data(), set.tables.size(), set.imu.data(),
                                            set.imu.size(), error, &record.files))
            << error;
        EXPECT_TRUE(ocuarchive::WriteRunRecord(run, record, error)) << error;
        return run.path;
    }

    // Runs ocuctl to its end and returns its status and both outputs. restoreInterrupted is the
    // variant for acting while it runs.
    ocusimtest::RunResult restore(const std::string& runFolder, bool force = false) {
        std::vector<std::string> args = {"--archive", (scratch / "archive").string(), "restore",
                                         runFolder};
        if (force)
            args.push_back("--force");
        return ocusimtest::runOcuctl(sim->hostPort(), args);
    }

    // `ocuctl restore` started in the background, its standard output in a file; `until` is
    // called with what it printed so far every 10 ms, until it returns true or ocuctl ends
    // (at most 30 s). The exit status, -1 when it did not exit normally.
    int restoreInterrupted(const std::string& runFolder,
                           const std::function<bool(const std::string& out, pid_t pid)>& until,
                           std::string& out) {
        const std::string program = buildpaths::BinaryDir() + "/bin/ocuctl";
        const std::string archive = (scratch / "archive").string();
        const std::string outPath = (scratch / "restore.out").string();
        std::vector<std::string> args = {program, "--aircraft", sim->hostPort(), "--archive",
                                         archive, "restore",    runFolder};
        // posix_spawn wants writable char pointers ending in a null one. They point into the
        // strings of args, which must stay unchanged until the spawn is done.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // A file can be read again from the start on each poll without blocking, and keeps what a
        // killed ocuctl had already written.
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        // An empty environment: no variable set for the test run reaches ocuctl.
        char* env[] = {nullptr};
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env);
        posix_spawn_file_actions_destroy(&actions);
        // Kept apart from -1, so that a program that could not be started is not mistaken for one
        // that was killed.
        if (spawned != 0)
            return -2;
        int status = 0;
        for (int i = 0; i < 3000; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid)
                break;
            const std::vector<uint8_t> bytes = ocusimtest::readBytes(outPath);
            // Once the callback returns true, the wait below blocks until ocuctl ends, so a
            // callback should return true when it has killed the process.
            if (until(std::string(bytes.begin(), bytes.end()), pid)) {
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Read once more, since ocuctl may have printed between the last poll and its end.
        const std::vector<uint8_t> bytes = ocusimtest::readBytes(outPath);
        out.assign(bytes.begin(), bytes.end());
        // Death by a signal such as SIGKILL is not a normal exit, and so gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::unique_ptr<ocusimtest::OcusimProcess> sim;
    fs::path scratch;
    SetFiles front, bottom;
};

// The cases share one simulator and one target archive, so the zero counts checked at the end of a
// case also cover the cases before it.
TEST_F(OcuctlRestoreTest, WhatTheArchiveDidNotKeepIsRefusedBeforeTheAircraftIsTouched) {
    const std::string aircraft = aircraftOf(kIdent);
    std::vector<uint8_t> noise(2168);
    // The same bytes on every run, so a failure can be repeated: the first three are 0, 239 and
    // 222.
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 11);
    // The link's target holds the very bytes the record was made from, so the content gives no
    // ground for refusal and being a link must be the reason.
    const std::string secret = (scratch / "secret.dat").string();
    ocusimtest::writeBytes(secret, front.param);
    ::chmod(secret.c_str(), 0600);
    // Removing first puts a new file in place, whatever the mode of the kept one. archive.json is
    // left alone and still describes the old bytes.
    const auto replace = [](const std::string& path, const std::vector<uint8_t>& bytes) {
        fs::remove(path);
        ocusimtest::writeBytes(path, bytes);
    };
    struct Case {
        const char* what;
        // Called just before its case is tried, so each run folder is made in turn.
        std::function<std::string()> make;  // the run folder to restore
        const char* said;
    };
    const Case cases[] = {
        {"2168 random bytes kept as before/",
         [&] {
             // The noise is recorded as it is, so record and file agree and the refusal has to
             // come from what the file contains.
             return keptRun(aircraft, "front", {noise, front.tables, front.imu});
         },
         "is a record of"},
        {"random bytes put in before/ after the run",
         [&] {
             const std::string run = keptRun(aircraft, "front", front);
             replace(run + "/before/param.dat", noise);
             return run;
         },
         "SHA-256"},
        {"100 bytes of tables",
         [&] {
             // Parentheses make 100 bytes of value 1; braces would make two bytes, 100 and 1.
             return keptRun(aircraft, "front",
                            {front.param, std::vector<uint8_t>(100, 1), front.imu});
         },
         "tables.dat holds 100 bytes"},
        {"an empty before/param.dat",
         [&] {
             const std::string run = keptRun(aircraft, "front", front);
             replace(run + "/before/param.dat", {});
             return run;
         },
         "param.dat holds 0 bytes"},
        {"before/param.dat a link to a file of mode 600",
         [&] {
             const std::string run = keptRun(aircraft, "front", front);
             fs::remove(run + "/before/param.dat");
             fs::create_symlink(secret, run + "/before/param.dat");
             return run;
         },
         "is a link"},
        {"the front pair's before/ in a bottom run folder",
         [&] {
             // The front files are sound in themselves but are not those the bottom record was
             // made from. The next case records them as the bottom's, so there the image size has
             // to give them away.
             const std::string run = keptRun(aircraft, "bottom", bottom);
             replace(run + "/before/param.dat", front.param);
             replace(run + "/before/tables.dat", front.tables);
             return run;
         },
         "SHA-256"},
        {"the front pair's files recorded as the bottom's",
         [&] { return keptRun(aircraft, "bottom", front); },
         "but the bottom sensor's are 640 x 400"},
        {"17 MiB of tables",
         [&] {
             const std::string run = keptRun(aircraft, "front", front);
             // 17 << 20 is 17825792 bytes, over the limit of 16777216. The file is only
             // lengthened, so its beginning is still what was kept.
             fs::resize_file(run + "/before/tables.dat", 17u << 20);
             return run;
         },
         "not a regular file of at most 16777216 bytes"},
        {"a folder without the archive's record",
         [&] {
             const std::string run = keptRun(aircraft, "front", front);
             fs::remove(run + "/archive.json");
             return run;
         },
         "record cannot be read"},
    };
    for (const Case& c : cases) {
        const std::string run = c.make();
        // Taken after make() and right before the restore, so that a difference can come from this
        // restore alone.
        const std::string logBefore = sim->log();
        const ocusimtest::RunResult out = restore(run);
        EXPECT_EQ(out.status, 1) << c.what << "\n" << out.out << out.err;
        EXPECT_NE(out.err.find(c.said), std::string::npos) << c.what << ": " << out.err;
        EXPECT_NE(out.err.find("nothing was sent to the aircraft"), std::string::npos)
            << c.what << ": " << out.err;
        EXPECT_EQ(out.out.find("published"), std::string::npos) << c.what << ": " << out.out;
        // Not even set 2 was read, no run folder made, no history written.
        const std::string log = sim->log();
        // Compared with the count before, as the reads in SetUp may be in the log already. Uploads
        // are held against zero because nothing in this test may send one; "upload 30" also
        // matches longer numbers such as 300.
        EXPECT_EQ(countOf(log, "request 101"), countOf(logBefore, "request 101")) << c.what;
        EXPECT_EQ(countOf(log, "upload 30"), 0u) << c.what;
        EXPECT_EQ(runFoldersUnder(scratch / "archive"), 0u) << c.what;
        EXPECT_FALSE(fs::exists(scratch / "archive" / "history.sqlite")) << c.what;
    }
}

TEST_F(OcuctlRestoreTest, TheAircraftAndSensorAreTheRecordsNotThePaths) {
    // A run of this aircraft's front pair, moved under another aircraft's name and the bottom
    // sensor's: it is restored to this aircraft's front pair, and the move is pointed out.
    const std::string kept = keptRun(aircraftOf(kIdent), "front", front);
    const fs::path moved =
        scratch / "kept" / "0000000000000000" / "bottom" / fs::path(kept).filename();
    // rename does not create missing parent folders.
    fs::create_directories(moved.parent_path());
    fs::rename(kept, moved);
    // SetUp has already read the bottom sensor, so the log is compared with this count and not
    // with zero.
    const size_t bottomBefore = countOf(sim->log(), "sensor 4");
    const ocusimtest::RunResult out = restore(moved.string());
    ASSERT_EQ(out.status, 0) << out.out << out.err;
    EXPECT_NE(out.out.find("its record names aircraft " + aircraftOf(kIdent) + ", front sensor"),
              std::string::npos)
        << out.out;
    EXPECT_NE(out.out.find("\nverified\n"), std::string::npos) << out.out;
    EXPECT_EQ(countOf(sim->log(), "upload 300 set 2 sensor 1"), 1u) << sim->log();
    EXPECT_EQ(countOf(sim->log(), "sensor 4"), bottomBefore) << sim->log();

    // The other way round: a run of another aircraft, moved under this one's name, is refused.
    const std::string foreign = keptRun("0123456789abcdef", "front", front);
    // The front folder of this aircraft is still there from the first run, of which just the run
    // folder was moved, so no parent has to be made.
    const fs::path disguised = scratch / "kept" / aircraftOf(kIdent) / "front" /
                               (fs::path(foreign).filename().string() + "-9");
    fs::rename(foreign, disguised);
    const ocusimtest::RunResult refused = restore(disguised.string());
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("belongs to aircraft 0123456789abcdef (its record says so)"),
              std::string::npos)
        << refused.err;
    // Still the one upload of the first restore; the refused one added none.
    EXPECT_EQ(countOf(sim->log(), "upload 300"), 1u);
}

TEST_F(OcuctlRestoreTest, TheRestoresOwnCopiesKeepTheModesOfBefore) {
    const std::string kept = keptRun(aircraftOf(kIdent), "front", front);
    // Changes the mode after the record was written. The restore still succeeds, as the bytes are
    // the same.
    fs::permissions(kept + "/before/param.dat", fs::perms::owner_read | fs::perms::owner_write);
    const ocusimtest::RunResult out = restore(kept);
    ASSERT_EQ(out.status, 0) << out.out << out.err;
    const size_t at = out.out.find("archived in ");
    ASSERT_NE(at, std::string::npos) << out.out;
    // "archived in " is 12 characters long. With it at 100 and the line's end at 150, the path is
    // the 38 characters from 112.
    const std::string run = out.out.substr(at + 12, out.out.find('\n', at) - at - 12);
    EXPECT_EQ(fs::status(run + "/after/frontCalib.dat").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ocusimtest::readBytes(run + "/after/frontCalib.dat"), front.param);
    // The restore's own run is restorable in turn: its record names its before/ and after/.
    const std::string record = [&] {
        std::ifstream in(run + "/archive.json");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }();
    for (const char* name : {"before/param.dat", "before/tables.dat", "after/frontCalib.dat",
                             "after/frontLut1.dat", "after/frontLut2.dat"})
        EXPECT_NE(record.find(name), std::string::npos) << name << "\n" << record;
}

TEST_F(OcuctlRestoreTest, ARunKilledDuringItsReadBackLeavesItsRowAndRecord) {
    const std::string kept = keptRun(aircraftOf(kIdent), "front", front);
    // Set 2's parameter reply comes 2 s late, for the backup and for the read-back: time to
    // kill ocuctl once its upload has gone out.
    ASSERT_EQ(sim->command("fault delay 101 2000 2").rfind("ok", 0), 0u);
    std::string out;
    const int status = restoreInterrupted(
        kept,
        [](const std::string& printed, pid_t pid) {
            // This line is the sign that the upload is out. The delayed reply then holds ocuctl in
            // its read-back while the poll, 10 ms apart, finds the line and kills it.
            if (printed.find("published before/ to set 2 (attempt 1)") == std::string::npos)
                return false;
            ::kill(pid, SIGKILL);
            return true;
        },
        out);
    EXPECT_EQ(status, -1) << out;
    EXPECT_EQ(out.find("verified"), std::string::npos) << out;
    // The aircraft holds the restored set; the history and the run folder say a run was
    // uploading and never ended.
    ocuarchive::ArchiveSettings settings;
    // The folder restoreInterrupted passes as --archive, opened here through the library to see
    // what the killed process left on disk.
    settings.folder = (scratch / "archive").string();
    std::string error;
    auto history = ocuarchive::OpenHistory(settings, error);
    ASSERT_NE(history, nullptr) << error;
    std::vector<ocuarchive::HistoryRow> rows;
    ASSERT_TRUE(history->List({}, rows, error)) << error;
    // keptRun writes no history here, so the single row is the killed restore's.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, "uploading");
    EXPECT_EQ(rows[0].kind, "restore");
    EXPECT_TRUE(rows[0].uploaded);  // as far as anyone can tell, set 2 may hold it
    EXPECT_NE(ocuarchive::HistoryLine(rows[0]).find("state=uploading"), std::string::npos);
    const std::vector<uint8_t> record = ocusimtest::readBytes(rows[0].folder + "/archive.json");
    const std::string text(record.begin(), record.end());
    EXPECT_NE(text.find("\"state\": \"uploading\""), std::string::npos) << text;
    EXPECT_NE(text.find("after/frontCalib.dat"), std::string::npos) << text;
    // Killed as it was, its own before/ can be restored: what set 2 held before it.
    const ocusimtest::RunResult undo = restore(rows[0].folder);
    EXPECT_EQ(undo.status, 0) << undo.out << undo.err;
}

TEST_F(OcuctlRestoreTest, AnArchiveRemovedDuringTheRunIsSaidAndNotMadeAgain) {
    const std::string kept = keptRun(aircraftOf(kIdent), "front", front);
    // rfind from position 0 can match just at the start, so this asks that the reply begin with
    // "ok". The delay leaves time to remove the archive before the read-back is over.
    ASSERT_EQ(sim->command("fault delay 101 2000 2").rfind("ok", 0), 0u);
    const fs::path archive = scratch / "archive";
    std::string out;
    bool removed = false;
    const int status = restoreInterrupted(
        kept,
        [&](const std::string& printed, pid_t) {
            // Removes the archive once. Doing it again on a later poll would delete anything
            // ocuctl had made anew, which is what the last check looks for.
            if (!removed && printed.find("published before/") != std::string::npos) {
                fs::remove_all(archive);
                removed = true;
            }
            // Never true, so polling goes on until ocuctl ends by itself and its exit status can
            // be checked.
            return false;
        },
        out);
    // Without the removal, the checks below would say nothing about a lost archive.
    ASSERT_TRUE(removed) << out;
    EXPECT_EQ(status, 0) << out;  // set 2 was restored all the same
    EXPECT_EQ(out.find("archived in"), std::string::npos) << out;
    EXPECT_NE(out.find("not archived: the run folder " + archive.string()), std::string::npos)
        << out;
    EXPECT_NE(out.find("no new history was made"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(archive)) << "a fresh archive or history in the gone one's place";
}

}  // namespace
