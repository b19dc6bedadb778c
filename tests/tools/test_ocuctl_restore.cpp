// `ocuctl restore` against ocusim on 127.0.0.1 with run folders that are not what the archive
// kept: each is refused before anything touches the aircraft (no read of set 2, no upload), and
// leaves no run folder and no history row behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "ocuarchive/RunFolder.h"
#include "ocuarchive/RunReport.h"
#include "ocusim_process.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kIdent = "restore test aircraft";

std::string aircraftOf(const std::string& ident) {
    uint8_t block[64] = {};
    std::memcpy(block, ident.data(), ident.size());
    return ocuarchive::AircraftName(block);
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

size_t runFoldersUnder(const fs::path& archive) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(archive, ec);
         it != fs::recursive_directory_iterator(); ++it) {
        if (it.depth() == 2 && it->is_directory())
            ++n;
    }
    return n;
}

struct SetFiles {
    std::vector<uint8_t> param, tables, imu;
};

class OcuctlRestoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim = std::make_unique<ocusimtest::OcusimProcess>(
            std::vector<std::string>{"--no-autopilot", "--ident", kIdent});
        ASSERT_TRUE(sim->started());
        scratch = fs::absolute(
            "restore-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(scratch);
        fs::create_directories(scratch);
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
        EXPECT_TRUE(
            ocuarchive::CreateRunFolder((scratch / "kept").string(), aircraft, sensor, run, error))
            << error;
        ocuarchive::RunReport record;
        record.row.aircraft = aircraft;
        record.row.sensor = sensor;
        record.row.kind = "calibration";
        EXPECT_TRUE(ocuarchive::WriteBefore(run, set.param.data(), set.param.size(),
                                            set.tables.data(), set.tables.size(), set.imu.data(),
                                            set.imu.size(), error, &record.files))
            << error;
        EXPECT_TRUE(ocuarchive::WriteRunRecord(run, record, error)) << error;
        return run.path;
    }

    ocusimtest::RunResult restore(const std::string& runFolder, bool force = false) {
        std::vector<std::string> args = {"--archive", (scratch / "archive").string(), "restore",
                                         runFolder};
        if (force)
            args.push_back("--force");
        return ocusimtest::runOcuctl(sim->hostPort(), args);
    }

    std::unique_ptr<ocusimtest::OcusimProcess> sim;
    fs::path scratch;
    SetFiles front, bottom;
};

TEST_F(OcuctlRestoreTest, WhatTheArchiveDidNotKeepIsRefusedBeforeTheAircraftIsTouched) {
    const std::string aircraft = aircraftOf(kIdent);
    std::vector<uint8_t> noise(2168);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 11);
    const std::string secret = (scratch / "secret.dat").string();
    ocusimtest::writeBytes(secret, front.param);
    ::chmod(secret.c_str(), 0600);
    const auto replace = [](const std::string& path, const std::vector<uint8_t>& bytes) {
        fs::remove(path);
        ocusimtest::writeBytes(path, bytes);
    };
    struct Case {
        const char* what;
        std::function<std::string()> make;  // the run folder to restore
        const char* said;
    };
    const Case cases[] = {
        {"2168 random bytes kept as before/",
         [&] {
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
        const std::string logBefore = sim->log();
        const ocusimtest::RunResult out = restore(run);
        EXPECT_EQ(out.status, 1) << c.what << "\n" << out.out << out.err;
        EXPECT_NE(out.err.find(c.said), std::string::npos) << c.what << ": " << out.err;
        EXPECT_NE(out.err.find("nothing was sent to the aircraft"), std::string::npos)
            << c.what << ": " << out.err;
        EXPECT_EQ(out.out.find("published"), std::string::npos) << c.what << ": " << out.out;
        // Not even set 2 was read, no run folder made, no history written.
        const std::string log = sim->log();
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
    fs::create_directories(moved.parent_path());
    fs::rename(kept, moved);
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
    const fs::path disguised = scratch / "kept" / aircraftOf(kIdent) / "front" /
                               (fs::path(foreign).filename().string() + "-9");
    fs::rename(foreign, disguised);
    const ocusimtest::RunResult refused = restore(disguised.string());
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("belongs to aircraft 0123456789abcdef (its record says so)"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(countOf(sim->log(), "upload 300"), 1u);
}

TEST_F(OcuctlRestoreTest, TheRestoresOwnCopiesKeepTheModesOfBefore) {
    const std::string kept = keptRun(aircraftOf(kIdent), "front", front);
    fs::permissions(kept + "/before/param.dat", fs::perms::owner_read | fs::perms::owner_write);
    const ocusimtest::RunResult out = restore(kept);
    ASSERT_EQ(out.status, 0) << out.out << out.err;
    const size_t at = out.out.find("archived in ");
    ASSERT_NE(at, std::string::npos) << out.out;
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

}  // namespace
