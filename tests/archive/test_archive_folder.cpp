// The archive's folder layout, its never-overwrite file writing and its settings.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ocuarchive/ArchiveSettings.h"
#include "ocuarchive/RunFolder.h"
#include "ocuarchive/RunReport.h"

namespace fs = std::filesystem;
using namespace ocuarchive;

namespace {

// A file that cannot be opened gives an empty vector, so a missing file shows up as a failed
// comparison and not as an exception.
std::vector<uint8_t> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Gives each test a folder named after it under the current directory. The folder is emptied
// before the test and not after it, so what a failed test wrote can still be looked at.
class ArchiveFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::current_path() /
               ("archive-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    // Searches the whole tree, so temporary files left inside a run's before/ or after/ are found
    // as well as those directly under root.
    bool leftoverParts() const {
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (e.path().filename().string().find(".part-") != std::string::npos)
                return true;
        }
        return false;
    }
    fs::path root;
};

TEST(AircraftName, IsTheFirst16HexDigitsOfTheIdentBlocksSha256) {
    uint8_t zero[64] = {};
    // SHA-256 of 64 zero bytes begins f5a5fd42d16a2030.
    EXPECT_EQ(AircraftName(zero), "f5a5fd42d16a2030");
    uint8_t other[64] = {};
    other[63] = 1;  // the last byte counts as much as the first
    EXPECT_NE(AircraftName(other), AircraftName(zero));
    EXPECT_EQ(AircraftName(other).size(), 16u);
}

TEST(Stamps, NameTheUtcSecond) {
    EXPECT_EQ(FolderStamp(0), "19700101T000000Z");
    EXPECT_EQ(IsoStamp(0), "1970-01-01T00:00:00Z");
    // 1798227242 is 20812 whole days of 86400 seconds plus 70442 seconds, and 70442 seconds are 19
    // hours, 34 minutes and 2 seconds.
    EXPECT_EQ(FolderStamp(1798227242), "20261225T193402Z");
    EXPECT_EQ(IsoStamp(1798227242), "2026-12-25T19:34:02Z");
}

TEST_F(ArchiveFolderTest, RunFolderIsAircraftSensorTimeAndNeverShared) {
    RunFolder first, second;
    std::string error;
    ASSERT_TRUE(CreateRunFolder(root.string(), "0123456789abcdef", "front", first, error)) << error;
    // The same arguments as the first call, usually within the same second, so the time alone
    // cannot keep the two folders apart.
    ASSERT_TRUE(CreateRunFolder(root.string(), "0123456789abcdef", "front", second, error))
        << error;
    EXPECT_NE(first.path, second.path);
    for (const RunFolder* run : {&first, &second}) {
        EXPECT_TRUE(fs::is_directory(run->path));
        EXPECT_EQ(fs::path(run->path).parent_path(), root / "0123456789abcdef" / "front");
        // Parsing has to recover from the path alone what CreateRunFolder filled in, including a
        // stamp that carries a suffix.
        RunFolder parsed;
        ASSERT_TRUE(ParseRunFolder(run->path, parsed, error)) << error;
        EXPECT_EQ(parsed.aircraft, "0123456789abcdef");
        EXPECT_EQ(parsed.sensor, "front");
        EXPECT_EQ(parsed.stamp, run->stamp);
        EXPECT_EQ(parsed.timeIso, run->timeIso);
    }
    // Within one second the second run takes the suffix; across a second boundary a new stamp.
    if (second.timeIso == first.timeIso) {
        EXPECT_EQ(second.stamp, first.stamp + "-2");
    }

    RunFolder bad;
    // The sensor name is checked when the folder is made, so a folder that ParseRunFolder would
    // later refuse does not come about.
    EXPECT_FALSE(CreateRunFolder(root.string(), "0123456789abcdef", "sideways", bad, error));
}

TEST_F(ArchiveFolderTest, ParseRunFolderTakesOnlyTheLayout) {
    const std::string good = (root / "0123456789abcdef/rear/20261221T193402Z-3").string();
    fs::create_directories(good);
    struct Case {
        std::string path;
        bool ok;
    };
    // Just one folder exists on disk. It must be accepted with and without a trailing slash, while
    // each of the other rows departs from it in the way its remark says.
    const Case cases[] = {
        {good, true},
        {good + "/", true},
        {(root / "0123456789ABCDEF/rear/20261221T193402Z").string(), false},  // upper case
        {(root / "0123456789abcdef/back/20261221T193402Z").string(), false},  // no such sensor
        {(root / "0123456789abcdef/rear/2026-12-21").string(), false},        // not a stamp
        {(root / "0123456789abcdef/rear/20261221T193403Z").string(), false},  // does not exist
    };
    for (const Case& c : cases) {
        RunFolder run;
        std::string error;
        EXPECT_EQ(ParseRunFolder(c.path, run, error), c.ok) << c.path << ": " << error;
        // A refusal must also give a reason, since the caller has nothing else to show.
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.path;
        }
    }
    RunFolder run;
    std::string error;
    ASSERT_TRUE(ParseRunFolder(good, run, error));
    // The suffix tells runs apart but is no part of the time: 20261221T193402Z-3 gives the same
    // timeIso as 20261221T193402Z would.
    EXPECT_EQ(run.timeIso, "2026-12-21T19:34:02Z");
}

TEST_F(ArchiveFolderTest, WriteNewFileNeverReplacesOrFollows) {
    std::string error;
    const std::string path = (root / "kept.dat").string();
    ASSERT_TRUE(WriteNewFile(path, "abc", 3, error)) << error;
    EXPECT_EQ(bytesOf(path), (std::vector<uint8_t>{'a', 'b', 'c'}));
    // The second write offers different bytes of the same length, so the contents are compared
    // again below: a write that replaced the file and then reported failure would be caught.
    EXPECT_FALSE(WriteNewFile(path, "xyz", 3, error));
    EXPECT_NE(error.find("exists"), std::string::npos) << error;
    EXPECT_EQ(bytesOf(path), (std::vector<uint8_t>{'a', 'b', 'c'}));

    // A link planted under the name is not followed: its target stays untouched.
    const std::string target = (root / "target.dat").string();
    writeText(target, "target");
    const std::string link = (root / "link.dat").string();
    fs::create_symlink(target, link);
    EXPECT_FALSE(WriteNewFile(link, "xyz", 3, error));
    EXPECT_EQ(bytesOf(target), (std::vector<uint8_t>{'t', 'a', 'r', 'g', 'e', 't'}));
    // Covers the successful write and both refused ones: none may leave a temporary file behind.
    EXPECT_FALSE(leftoverParts());
}

TEST_F(ArchiveFolderTest, BeforeAndAfterHoldTheExactBytes) {
    RunFolder run;
    std::string error;
    ASSERT_TRUE(CreateRunFolder(root.string(), "0123456789abcdef", "left", run, error)) << error;
    // Three different sizes, so files written under each other's names would not compare equal.
    // The tables have an even size because they are split in two further down.
    std::vector<uint8_t> param(2168), tables(2 * 1000), imu(304);
    for (size_t i = 0; i < tables.size(); ++i)
        tables[i] = static_cast<uint8_t>(i * 7);
    // One marked byte at the start of param and one at the end of imu, with zeros elsewhere, make
    // a shifted or shortened copy visible.
    param[0] = 9;
    imu[303] = 5;
    ASSERT_TRUE(WriteBefore(run, param.data(), param.size(), tables.data(), tables.size(),
                            imu.data(), imu.size(), error))
        << error;
    EXPECT_EQ(bytesOf(run.path + "/before/param.dat"), param);
    EXPECT_EQ(bytesOf(run.path + "/before/tables.dat"), tables);
    EXPECT_EQ(bytesOf(run.path + "/before/imu.dat"), imu);
    // A second before/ for the same run is refused: the first copy is what the aircraft held.
    EXPECT_FALSE(WriteBefore(run, imu.data(), imu.size(), imu.data(), imu.size(), imu.data(),
                             imu.size(), error));
    // The refused call passed the imu bytes for all three files, so a param.dat that had been
    // overwritten would now hold 304 bytes instead of 2168.
    EXPECT_EQ(bytesOf(run.path + "/before/param.dat"), param);

    const std::string uploaded = (root / "leftCalib.dat").string();
    writeText(uploaded, "new parameters");
    // The upload is copied into after/ under its own file name, without the folder it came from.
    ASSERT_TRUE(KeepAfter(run, {uploaded}, error)) << error;
    EXPECT_EQ(bytesOf(run.path + "/after/leftCalib.dat"), bytesOf(uploaded));

    const std::string half1 = (root / "t1.dat").string(), half2 = (root / "t2.dat").string();
    // The 2000 bytes are cut at 1000. The halves differ: byte 0 is 0, while byte 1000 is 7000
    // modulo 256, which is 88. Halves written in the wrong order would therefore fail the
    // comparisons.
    ASSERT_TRUE(SplitBeforeTables(run, half1, half2, error)) << error;
    EXPECT_EQ(bytesOf(half1), std::vector<uint8_t>(tables.begin(), tables.begin() + 1000));
    EXPECT_EQ(bytesOf(half2), std::vector<uint8_t>(tables.begin() + 1000, tables.end()));
    EXPECT_FALSE(leftoverParts());
}

TEST_F(ArchiveFolderTest, TablesThatAreNotTwoHalvesAreNotSplit) {
    // Nothing at all, a single byte and an odd size: 2001 would give halves of 1000 bytes with one
    // left over.
    for (size_t size : {size_t{0}, size_t{1}, size_t{2001}}) {
        RunFolder run;
        std::string error;
        ASSERT_TRUE(CreateRunFolder(root.string(), "0123456789abcdef", "top", run, error));
        const std::vector<uint8_t> tables(size, 1);
        ASSERT_TRUE(WriteBefore(run, "p", 1, tables.data(), tables.size(), "i", 1, error));
        EXPECT_FALSE(SplitBeforeTables(run, run.path + "/a", run.path + "/b", error)) << size;
        // The size has to be judged before the first half is written, otherwise a refused split
        // would leave a file that looks usable.
        EXPECT_FALSE(fs::exists(run.path + "/a")) << size;
    }
}

TEST_F(ArchiveFolderTest, KeepAfterFailsForAMissingUpload) {
    RunFolder run;
    std::string error;
    ASSERT_TRUE(CreateRunFolder(root.string(), "0123456789abcdef", "right", run, error));
    EXPECT_FALSE(KeepAfter(run, {(root / "missing.dat").string()}, error));
    // Several files can be passed in one call, so the reason has to name the one that could not be
    // kept.
    EXPECT_NE(error.find("missing.dat"), std::string::npos) << error;
}

TEST_F(ArchiveFolderTest, ReportNamesTheRunAndItsFigures) {
    RunFolder run;
    std::string error;
    ASSERT_TRUE(CreateRunFolder(root.string(), "0123456789abcdef", "bottom", run, error));
    RunReport report;
    // The fields are filled by position: the empty string is the verdict, 0.25 and -1 are rmsPx
    // and epipolarMeanPx, true and false are uploaded and verified. Reordering HistoryRow would
    // shift these values without a compile error where neighbours share a type.
    report.row = {run.timeIso, "line-2", run.aircraft, "bottom", "calibration", "",
                  0.25,        -1,       true,         false,    run.path,      "put back"};
    report.steps = {"set 2 read", "uploaded <3 times>"};
    ASSERT_TRUE(WriteRunReport(run, report, error)) << error;
    std::ifstream in(run.path + "/report.json");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    EXPECT_EQ(json["station"].toString(), "line-2");
    EXPECT_EQ(json["aircraft"].toString(), "0123456789abcdef");
    EXPECT_DOUBLE_EQ(json["rmsPx"].toDouble(), 0.25);
    // An unknown figure, held as -1, and an empty verdict become null in the JSON, so a reader
    // cannot take -1 for a measurement.
    EXPECT_TRUE(json["epipolarMeanPx"].isNull());
    EXPECT_TRUE(json["verdict"].isNull());
    EXPECT_TRUE(json["uploaded"].toBool());
    EXPECT_FALSE(json["verified"].toBool());
    EXPECT_EQ(json["steps"].toArray().size(), 2);
    std::ifstream page(run.path + "/report.html");
    const std::string html((std::istreambuf_iterator<char>(page)), {});
    // Step texts are free text, so the page must escape them; left raw, the browser would read "<3
    // times>" as markup.
    EXPECT_NE(html.find("uploaded &lt;3 times&gt;"), std::string::npos);
    EXPECT_FALSE(WriteRunReport(run, report, error));  // written once
}

TEST_F(ArchiveFolderTest, SettingsComeFromTheFileThenTheCommandLineThenDefaults) {
    const std::string ini = (root / "Ocuvane.ini").string();
    writeText(ini, "[BASIC_INFO]\nLanguage=2\n[ARCHIVE]\nFolder=/data/archive\nStation=line-1\n");
    ArchiveSettings settings;
    // Language belongs to another section and must not disturb the reading. Database is not in the
    // file, so it keeps its empty default.
    ReadArchiveSection(ini, settings);
    EXPECT_EQ(settings.folder, "/data/archive");
    EXPECT_EQ(settings.station, "line-1");
    EXPECT_EQ(settings.database, "");

    ArchiveSettings overrides;
    const char* argv[] = {"prog",      "--station", "line-9", "--database", "host=/x dbname=y",
                          "--archive", "",          "other"};
    int argc = static_cast<int>(std::size(argv));
    // The parser takes a main()-style argv, but these are string literals, so it must not write to
    // them.
    char** args = const_cast<char**>(argv);
    // The result is the number of arguments used: 2 for an option with its value, 0 for an
    // argument that is not an archive option, -1 for an option whose value is empty or missing.
    EXPECT_EQ(ParseArchiveArgument(argc, args, 1, overrides), 2);
    EXPECT_EQ(ParseArchiveArgument(argc, args, 3, overrides), 2);
    EXPECT_EQ(ParseArchiveArgument(argc, args, 5, overrides), -1);  // empty value
    EXPECT_EQ(ParseArchiveArgument(argc, args, 7, overrides), 0);
    // An argc of 2 ends the list right after --station, so "line-9" must not be read although it
    // is still in the array.
    EXPECT_EQ(ParseArchiveArgument(2, args, 1, overrides), -1);  // value missing
    // Only fields set in overrides replace those from the file. The folder stays /data/archive
    // because the empty --archive was refused and left no override.
    ApplyOverrides(overrides, settings);
    EXPECT_EQ(settings.folder, "/data/archive");
    EXPECT_EQ(settings.station, "line-9");
    EXPECT_EQ(settings.database, "host=/x dbname=y");

    ArchiveSettings none;
    ReadArchiveSection((root / "absent.ini").string(), none);
    // Reading settings must not create the file it looked for.
    EXPECT_FALSE(fs::exists(root / "absent.ini"));
    ::setenv("XDG_DATA_HOME", "/srv/share", 1);
    // The variable has to be set before this call, because the default folder is worked out here
    // and not when the settings object is made.
    const ArchiveSettings resolved = Resolved(none);
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(resolved.folder, "/srv/share/Ocutool/archive");
    EXPECT_FALSE(resolved.station.empty());
    // A relative folder is taken from here, once: the history keeps whole paths.
    ArchiveSettings relative;
    relative.folder = "lines/./a/";
    // The "." and the trailing slash are dropped too, so one folder is not recorded under several
    // spellings.
    EXPECT_EQ(Resolved(relative).folder, (fs::current_path() / "lines/a").string());
}

}  // namespace
