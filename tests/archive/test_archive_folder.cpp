// The archive's folder layout, its never-overwrite file writing and its settings.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <zlib.h>

#include "digest/digest.h"
#include "halvobase.h"
#include "ocuarchive/ArchiveSettings.h"
#include "ocuarchive/RestoreCheck.h"
#include "ocuarchive/RunFiles.h"
#include "ocuarchive/RunFolder.h"
#include "ocuarchive/RunReport.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace ocuarchive;

namespace {

// Reads to the end through stream iterators. A file that cannot be opened yields an empty vector
// rather than an error, so a comparison with non-empty expected bytes fails on a missing file too.
std::vector<uint8_t> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncates a file that already exists and writes through a link if the path is one. The temporary
// stream closes at the end of the statement, so the bytes are there for the next line to read. A
// failure to open is silent, so the folder must exist first.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Gives each test a folder under which archives, planted links and stray files live side by side,
// so a test can check both what was written and what must have stayed untouched.
class ArchiveFolderTest : public ::testing::Test {
  protected:
    // The root is made absolute because tests compare whole paths built from it with the paths
    // that run folders report.
    void SetUp() override { root = fs::absolute(ocutest::FreshFolder("archive-")); }
    // Walks the whole tree, not just one folder, and looks for ".part-" anywhere in a name. Tests
    // call it last, so that refused writes are covered as well as successful ones.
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
    // 20812 whole days are 1798156800 seconds, which leaves 70442: 19 hours, 34 minutes and 2
    // seconds. A conversion through local time would shift the hour on a machine that is not on
    // UTC.
    EXPECT_EQ(FolderStamp(1798227242), "20261225T193402Z");
    EXPECT_EQ(IsoStamp(1798227242), "2026-12-25T19:34:02Z");
}

TEST_F(ArchiveFolderTest, RunFolderIsAircraftSensorTimeAndNeverShared) {
    RunFolder first, second;
    std::string error;
    // The two runs are made back to back with the same aircraft and sensor, so they usually fall
    // within one second, where the stamp alone could not tell them apart.
    ASSERT_TRUE(CreateRunFolder(root.string(), "0123456789abcdef", "front", first, error)) << error;
    ASSERT_TRUE(CreateRunFolder(root.string(), "0123456789abcdef", "front", second, error))
        << error;
    EXPECT_NE(first.path, second.path);
    for (const RunFolder* run : {&first, &second}) {
        EXPECT_TRUE(fs::is_directory(run->path));
        EXPECT_EQ(fs::path(run->path).parent_path(), root / "0123456789abcdef" / "front");
        // Parsing must give back what creation reported: aircraft, sensor, stamp and time are all
        // recovered from the path, including a stamp that carries a suffix.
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
    // The sensor becomes a folder name, so a name outside the known set is refused instead of
    // making a new branch in the archive.
    EXPECT_FALSE(CreateRunFolder(root.string(), "0123456789abcdef", "sideways", bad, error));
}

TEST_F(ArchiveFolderTest, ParseRunFolderTakesOnlyTheLayout) {
    const std::string good = (root / "0123456789abcdef/rear/20261221T193402Z-3").string();
    // Only this folder is made on disk. The last case below differs from it by a single second in
    // the stamp and is refused because nothing is there.
    fs::create_directories(good);
    struct Case {
        std::string path;
        bool ok;
    };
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
        // A refusal has to explain itself: false with an empty error would leave the caller with
        // nothing to show.
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.path;
        }
    }
    RunFolder run;
    std::string error;
    ASSERT_TRUE(ParseRunFolder(good, run, error));
    // The suffix -3 only tells runs of one second apart; it takes no part in the time, which comes
    // from the stamp before it.
    EXPECT_EQ(run.timeIso, "2026-12-21T19:34:02Z");
}

TEST_F(ArchiveFolderTest, WriteNewFileNeverReplacesOrFollows) {
    std::string error;
    const std::string path = (root / "kept.dat").string();
    ASSERT_TRUE(WriteNewFile(path, "abc", 3, error)) << error;
    EXPECT_EQ(bytesOf(path), (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_FALSE(WriteNewFile(path, "xyz", 3, error));
    // The caller learns that the name was taken, and the next check shows that the three bytes of
    // the first write survived the attempt.
    EXPECT_NE(error.find("exists"), std::string::npos) << error;
    EXPECT_EQ(bytesOf(path), (std::vector<uint8_t>{'a', 'b', 'c'}));

    // A link planted under the name is not followed: its target stays untouched.
    const std::string target = (root / "target.dat").string();
    writeText(target, "target");
    const std::string link = (root / "link.dat").string();
    fs::create_symlink(target, link);
    EXPECT_FALSE(WriteNewFile(link, "xyz", 3, error));
    EXPECT_EQ(bytesOf(target), (std::vector<uint8_t>{'t', 'a', 'r', 'g', 'e', 't'}));
    // One write succeeded and two were refused by now; none of the three may leave its temporary
    // file behind.
    EXPECT_FALSE(leftoverParts());
}

TEST_F(ArchiveFolderTest, TheRunsFilesForTheHistoryAreItsOwnAndNoLinks) {
    RunFolder run;
    std::string error;
    ASSERT_TRUE(CreateRunFolder(root.string(), "0123456789abcdef", "left", run, error)) << error;
    // Each file has its own length and its own fill value (1, 2, 3), so that two files exchanged
    // on the way would show up in the comparisons below.
    std::vector<uint8_t> param(2168, 1), tables(2000, 2), imu(304, 3);
    ASSERT_TRUE(WriteBefore(run, param.data(), param.size(), tables.data(), tables.size(),
                            imu.data(), imu.size(), error))
        << error;
    fs::create_directories(run.path + "/after");
    writeText(run.path + "/after/leftCalib.dat", "after");
    writeText(run.path + "/report.json", "{}");
    // A folder the run may contain but the history does not take: its file must be missing from
    // the list below.
    fs::create_directories(run.path + "/putback");
    writeText(run.path + "/putback/leftCalib.dat", "not kept: a copy of before/");
    std::vector<RunFile> files;
    ASSERT_TRUE(CollectRunFiles(run.path, files, error)) << error;
    std::vector<std::string> names;
    for (const RunFile& f : files)
        names.push_back(f.name);
    // The order is part of the check: the before/ files by name, then after/, then the report. The
    // lines below rely on it when they take files[2] as before/tables.dat.
    EXPECT_EQ(names,
              (std::vector<std::string>{"before/imu.dat", "before/param.dat", "before/tables.dat",
                                        "after/leftCalib.dat", "report.json"}));
    EXPECT_EQ(files[2].bytes, tables);
    // The digest depends on the bytes and not on the name, so a file made under the name "x" from
    // the same bytes must have the same one.
    EXPECT_EQ(files[2].sha256, MakeRunFile("x", tables).sha256);
    EXPECT_EQ(files[2].sha256.size(), 64u);

    // What is put where a run file belongs is refused: a link is not followed, a pipe not
    // waited on, a file over the bound not read. Each taken away again, the run reads as before.
    const std::string secret = (root / "secret.txt").string();
    writeText(secret, "secret");
    // Each case plants one thing at a path and names the text its refusal must contain. An ASSERT
    // inside a plant function leaves only that function, not the test.
    const struct {
        const char* what;
        std::string at;
        std::function<void(const std::string&)> plant;
        const char* said;
    } cases[] = {
        {"a link where a report belongs", run.path + "/report.html",
         [&](const std::string& at) { fs::create_symlink(secret, at); },
         "report.html is a link; the archive does not follow links"},
        {"a pipe where a report belongs", run.path + "/archive.json",
         [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "archive.json is not a regular file"},
        {"a file over the bound in after/", run.path + "/after/leftLut2.dat",
         [](const std::string& at) {
             writeText(at, "x");
             // Growing the one-byte file sets its length to one byte over the bound without
             // writing 16 MiB of data.
             fs::resize_file(at, kMaxRunFileBytes + 1);
         },
         "leftLut2.dat is not a regular file of at most 16777216 bytes"},
    };
    // The cases share one run folder, so each planted thing is removed before the next. Collecting
    // again after the removal shows that the refusal came from that thing alone and that nothing
    // else in the run had changed.
    for (const auto& c : cases) {
        c.plant(c.at);
        EXPECT_FALSE(CollectRunFiles(run.path, files, error)) << c.what;
        EXPECT_NE(error.find(c.said), std::string::npos) << c.what << ": " << error;
        fs::remove(c.at);
        ASSERT_TRUE(CollectRunFiles(run.path, files, error)) << c.what << ": " << error;
        EXPECT_EQ(files.size(), names.size()) << c.what;
    }
}

TEST(RunFiles, TablesAreKeptAsTheirTwoHalvesAndPiecesPackBackExactly) {
    using Pieces = std::vector<std::pair<size_t, size_t>>;
    // A piece is an offset and a length. 2000 bytes of tables split into 0..999 and 1000..1999.
    EXPECT_EQ(PiecesOf("before/tables.dat", 2000), (Pieces{{0, 1000}, {1000, 1000}}));
    // 2001 bytes have no two equal halves, so the file stays in one piece rather than being
    // refused.
    EXPECT_EQ(PiecesOf("before/tables.dat", 2001), (Pieces{{0, 2001}}));
    // Splitting goes by name: an uploaded table file of the same even length stays whole.
    EXPECT_EQ(PiecesOf("after/frontLut1.dat", 2000), (Pieces{{0, 2000}}));
    for (const std::vector<uint8_t>& bytes :
         {std::vector<uint8_t>(100000, 9), std::vector<uint8_t>{1, 2, 3}, std::vector<uint8_t>{}}) {
        std::string packing;
        // The three inputs are a long run of equal bytes, three bytes that compression can hardly
        // shorten, and nothing at all. PackPiece reports through packing how it stored the piece,
        // and UnpackPiece needs that same word to read it back.
        const std::vector<uint8_t> stored = PackPiece(bytes.data(), bytes.size(), packing);
        std::vector<uint8_t> back;
        ASSERT_TRUE(UnpackPiece(stored, packing, bytes.size(), back)) << bytes.size();
        EXPECT_EQ(back, bytes);
        // The expected length is a check, not a hint: asking for one byte more than was packed
        // must fail, even for the empty piece.
        EXPECT_FALSE(UnpackPiece(stored, packing, bytes.size() + 1, back)) << bytes.size();
    }
    std::string packing;
    // The unnamed vector lives until the end of the whole statement, so the pointer taken from it
    // stays valid during the call.
    EXPECT_LT(PackPiece(std::vector<uint8_t>(100000, 9).data(), 100000, packing).size(), 1000u);
    EXPECT_EQ(packing, "zlib");
    for (const char* name : {"report.json", "before/param.dat", "after/frontLut1.dat"})
        EXPECT_TRUE(IsRunFileName(name)) << name;
    // The refused names cover the empty name, climbing out with "..", a folder that is not kept, a
    // space, a folder without a file name and an absolute path.
    for (const char* name : {"", "..", "before/../x", "putback/x", "a b", "before/", "/etc"})
        EXPECT_FALSE(IsRunFileName(name)) << name;
    // Two calls in a row must differ, since a key that repeated would make two runs look like one.
    EXPECT_NE(NewRunKey(), NewRunKey());
    EXPECT_EQ(NewRunKey().size(), 32u);
}

TEST_F(ArchiveFolderTest, BeforeAndAfterHoldTheExactBytes) {
    RunFolder run;
    std::string error;
    ASSERT_TRUE(CreateRunFolder(root.string(), "0123456789abcdef", "left", run, error)) << error;
    std::vector<uint8_t> param(2168), tables(2 * 1000), imu(304);
    // The pattern repeats every 256 bytes and 1000 is not a multiple of that, so the second half
    // starts with 88 (7000 modulo 256) where the first starts with 0. Exchanged or shifted halves
    // would be noticed.
    for (size_t i = 0; i < tables.size(); ++i)
        tables[i] = static_cast<uint8_t>(i * 7);
    // The marks sit on the first byte of one file and the last byte of the other, so a copy that
    // loses either end differs from its source.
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
    // The refused call offered the 304 IMU bytes for all three files; param.dat must still hold
    // the 2168 bytes of the first call.
    EXPECT_EQ(bytesOf(run.path + "/before/param.dat"), param);

    // A copy keeps its source's permission bits: what only its owner could read stays so.
    const std::string uploaded = (root / "leftCalib.dat").string();
    writeText(uploaded, "new parameters");
    fs::permissions(uploaded, fs::perms::owner_read | fs::perms::owner_write);
    std::vector<KeptFile> kept;
    // The kept list receives one entry per copied file, named relative to the run folder, with the
    // length and digest that a run's record needs.
    ASSERT_TRUE(KeepAfter(run, {uploaded}, error, &kept)) << error;
    EXPECT_EQ(bytesOf(run.path + "/after/leftCalib.dat"), bytesOf(uploaded));
    EXPECT_EQ(fs::status(run.path + "/after/leftCalib.dat").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].name, "after/leftCalib.dat");
    // "new parameters" is 14 characters long, and writeText adds no line end.
    EXPECT_EQ(kept[0].bytes, 14u);
    EXPECT_EQ(kept[0].sha256, digest::sha256Hex("new parameters", 14));
    EXPECT_EQ(digest::sha256Hex("abc", 3),  // the standard's own example

              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(leftoverParts());
}

TEST_F(ArchiveFolderTest, KeepAfterFailsForAMissingUpload) {
    RunFolder run;
    std::string error;
    ASSERT_TRUE(CreateRunFolder(root.string(), "0123456789abcdef", "right", run, error));
    // The list of kept files is optional here: the call passes no pointer for it, and the failure
    // comes through the return value and the error text.
    EXPECT_FALSE(KeepAfter(run, {(root / "missing.dat").string()}, error));
    EXPECT_NE(error.find("missing.dat"), std::string::npos) << error;
}

TEST_F(ArchiveFolderTest, ReportNamesTheRunAndItsFigures) {
    RunFolder run;
    std::string error;
    ASSERT_TRUE(CreateRunFolder(root.string(), "0123456789abcdef", "bottom", run, error));
    RunReport report;
    // The row is filled by position, so a field added or moved in it shifts these values. The
    // empty verdict and the -1 stand for figures the run does not have.
    report.row = {run.timeIso, "line-2", run.aircraft, "bottom",   "calibration", "", 0.25, -1,
                  true,        false,    run.path,     "put back", "done",        "", "",   0};
    report.steps = {"set 2 read", "uploaded <3 times>"};
    ASSERT_TRUE(WriteRunReport(run, report, error)) << error;
    std::ifstream in(run.path + "/report.json");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    EXPECT_EQ(json["station"].toString(), "line-2");
    EXPECT_EQ(json["aircraft"].toString(), "0123456789abcdef");
    EXPECT_DOUBLE_EQ(json["rmsPx"].toDouble(), 0.25);
    // A missing key would read as undefined, for which isNull() is false. The report must
    // therefore contain the key with an explicit null, and must not show -1 as if it had been
    // measured.
    EXPECT_TRUE(json["epipolarMeanPx"].isNull());
    EXPECT_TRUE(json["verdict"].isNull());
    EXPECT_TRUE(json["uploaded"].toBool());
    EXPECT_FALSE(json["verified"].toBool());
    EXPECT_EQ(json["steps"].toArray().size(), 2);
    std::ifstream page(run.path + "/report.html");
    const std::string html((std::istreambuf_iterator<char>(page)), {});
    // Step texts go into the page as text: the angle brackets must come out escaped, or a browser
    // would take them for a tag.
    EXPECT_NE(html.find("uploaded &lt;3 times&gt;"), std::string::npos);
    EXPECT_FALSE(WriteRunReport(run, report, error));  // written once
}

TEST_F(ArchiveFolderTest, SettingsComeFromTheFileThenTheCommandLineThenDefaults) {
    const std::string ini = (root / "Ocuvane.ini").string();
    // The section before [ARCHIVE] shows that the reader finds its own section in an ini file
    // shared with other settings.
    writeText(ini, "[BASIC_INFO]\nLanguage=2\n[ARCHIVE]\nFolder=/data/archive\nStation=line-1\n");
    ArchiveSettings settings;
    ReadArchiveSection(ini, settings);
    EXPECT_EQ(settings.folder, "/data/archive");
    EXPECT_EQ(settings.station, "line-1");
    // A key the file does not have leaves its setting as it was, here empty.
    EXPECT_EQ(settings.database, "");

    // Command line values are collected apart from those of the file and laid over them later, so
    // the order in which the two are read does not decide which one wins.
    ArchiveSettings overrides;
    const char* argv[] = {"prog",      "--station", "line-9", "--database", "host=/x dbname=y",
                          "--archive", "",          "other"};
    int argc = static_cast<int>(std::size(argv));
    char** args = const_cast<char**>(argv);
    // The result is the number of arguments used: 2 for an option with its value, 0 for an
    // argument that is not an archive option, and -1 for an archive option whose value is empty or
    // missing.
    EXPECT_EQ(ParseArchiveArgument(argc, args, 1, overrides), 2);
    EXPECT_EQ(ParseArchiveArgument(argc, args, 3, overrides), 2);
    EXPECT_EQ(ParseArchiveArgument(argc, args, 5, overrides), -1);  // empty value
    EXPECT_EQ(ParseArchiveArgument(argc, args, 7, overrides), 0);
    // With argc cut to 2 the list ends right after "--station", so the "line-9" that still follows
    // in the array must not be read.
    EXPECT_EQ(ParseArchiveArgument(2, args, 1, overrides), -1);  // value missing
    ApplyOverrides(overrides, settings);
    // The only --archive on the command line was refused for its empty value, so the overrides
    // hold no folder and the file's own remains.
    EXPECT_EQ(settings.folder, "/data/archive");
    EXPECT_EQ(settings.station, "line-9");
    EXPECT_EQ(settings.database, "host=/x dbname=y");

    ArchiveSettings none;
    ReadArchiveSection((root / "absent.ini").string(), none);
    // Reading settings from a file that does not exist must not create it.
    EXPECT_FALSE(fs::exists(root / "absent.ini"));
    ::setenv("XDG_DATA_HOME", "/srv/share", 1);
    const ArchiveSettings resolved = Resolved(none);
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(resolved.folder, "/srv/share/Ocutool/archive");
    // The station's default is not fixed by this test; it only must not be empty, so that a run
    // can always be told by its station.
    EXPECT_FALSE(resolved.station.empty());
    // A relative folder is taken from here, once: the history keeps whole paths.
    ArchiveSettings relative;
    relative.folder = "lines/./a/";
    // The "." step and the closing slash are removed as well, so one folder is not recorded under
    // several spellings.
    EXPECT_EQ(Resolved(relative).folder, (fs::current_path() / "lines/a").string());
}

// ---- what a restore may send

// A record of the sensor as the archive would keep one: the raw size of its cameras, a small
// rectified picture so that the tables stay small.
std::vector<uint8_t> recordOf(const std::string& sensor, int dstCols = 8, int dstRows = 6) {
    PictureSize raw;
    EXPECT_TRUE(SensorPictureSize(sensor, raw)) << sensor;
    // Starts from all zeros, so the fields not set below hold a fixed value and two records of one
    // sensor are identical byte for byte.
    HalvoBase::CalibParam p{};
    p.srcCols = raw.cols;
    p.srcRows = raw.rows;
    p.dstCols = dstCols;
    p.dstRows = dstRows;
    // The last two values are the middle of the raw picture: 200 and 320 for the front sensor's
    // 400 x 640.
    const double pinhole[4] = {330, 330, raw.cols / 2.0, raw.rows / 2.0};
    std::copy(pinhole, pinhole + 4, p.M1);
    std::copy(pinhole, pinhole + 4, p.M2);
    std::copy(pinhole, pinhole + 4, p.P1);
    std::copy(pinhole, pinhole + 4, p.P2);
    for (double* r : {p.R, p.R1, p.R2}) {
        // Elements 0, 4 and 8 are the diagonal of a 3 x 3 matrix, which makes each one the
        // identity. Left at zero they would be no rotations, and the restore check would refuse
        // the record.
        r[0] = r[4] = r[8] = 1;
    }
    p.t[1] = 10;
    std::vector<uint8_t> bytes(sizeof p);
    // The bytes are the struct's image in memory, the form in which a restore check receives a
    // parameter file.
    std::memcpy(bytes.data(), &p, sizeof p);
    return bytes;
}

// Writes the lowest byte first whatever the machine's own order: 8 becomes 08 00 00 00.
void put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Camera 1's and camera 2's "DPU_1.0" tables of a cols x rows rectified picture, one after the
// other, CRCs right.
std::vector<uint8_t> tablesOf(int cols, int rows) {
    // A 20-byte header and 4 bytes per pixel: 8 x 6 gives 20 + 192 = 212 bytes a table, 424 for
    // the pair. The header holds the CRC at 0, the magic at 4, the columns at 12 and the rows at
    // 16.
    const size_t one = 20 + 4 * static_cast<size_t>(cols) * rows;
    std::vector<uint8_t> tables(2 * one);
    for (int i = 0; i < 2; ++i) {
        uint8_t* table = tables.data() + i * one;
        // Eight bytes, so the zero that ends the text is written too and fills the space up to the
        // columns.
        std::memcpy(table + 4, "DPU_1.0", 8);
        put32(table + 12, static_cast<uint32_t>(cols));
        put32(table + 16, static_cast<uint32_t>(rows));
        // The factor is 3 for the first table and 4 for the second, so the two differ and
        // exchanging them can be detected.
        for (size_t b = 20; b < one; ++b)
            table[b] = static_cast<uint8_t>(b * (i + 3));
        // Must come last: the CRC covers all that follows its own 4 bytes, the header's size
        // fields included, which is 208 bytes for an 8 x 6 table.
        put32(table, static_cast<uint32_t>(crc32_z(0, table + 4, one - 4)));
    }
    return tables;
}

// Builds the digests the archive would have recorded for these two files. Given other bytes than
// those under test, it stands for a file that changed after it was kept.
std::vector<KeptFile> recordedAs(const std::vector<uint8_t>& param,
                                 const std::vector<uint8_t>& tables) {
    return {{"before/param.dat", param.size(), digest::sha256Hex(param.data(), param.size())},
            {"before/tables.dat", tables.size(), digest::sha256Hex(tables.data(), tables.size())}};
}

// The temporary name is not one another process can guess: links planted at the names a process
// id and a counter would give neither stop the write nor receive it.
TEST_F(ArchiveFolderTest, WriteNewFileIsNotStoppedOrRedirectedByLinksAtGuessableNames) {
    const std::string victim = (root / "victim.dat").string();
    writeText(victim, "precious");
    const std::string path = (root / "kept.dat").string();
    // Covers this process's id with 4097 counter values, each a link to the victim file.
    for (int n = 0; n <= 4096; ++n) {
        fs::create_symlink(victim,
                           path + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    }
    std::string error;
    ASSERT_TRUE(WriteNewFile(path, "abc", 3, error)) << error;
    EXPECT_EQ(bytesOf(path), (std::vector<uint8_t>{'a', 'b', 'c'}));
    // symlink_status looks at the name itself; the plain status would follow a link and call its
    // target a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(bytesOf(victim), (std::vector<uint8_t>{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
}

TEST(RestoreCheck, SendsOnlyTheKeptRecordOfTheSensorAndItsTwoTables) {
    const std::vector<uint8_t> front = recordOf("front"), tables = tablesOf(8, 6);
    // Computed rather than random, so a failure repeats with the same bytes.
    std::vector<uint8_t> noise(2168);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    // Takes the bytes by value and flips bits in the copy, so the shared originals stay whole for
    // the other cases.
    const auto spoiled = [](std::vector<uint8_t> bytes, size_t at, uint8_t value) {
        bytes[at] ^= value;
        return bytes;
    };
    // Changes only the first element of the identity. With 0.5 the first row no longer has length
    // 1, and with NaN no comparison against a tolerance can hold, so the check must be written to
    // refuse it.
    const auto withRotation = [&front](double r00) {
        HalvoBase::CalibParam p{};
        std::memcpy(&p, front.data(), sizeof p);
        p.R[0] = r00;
        std::vector<uint8_t> bytes(sizeof p);
        std::memcpy(bytes.data(), &p, sizeof p);
        return bytes;
    };
    // Camera 2's table first, then camera 1's. Each still has the right magic, size and CRC, so
    // only the recorded digest shows the exchange.
    std::vector<uint8_t> swapped(tables.begin() + tables.size() / 2, tables.end());
    swapped.insert(swapped.end(), tables.begin(), tables.begin() + tables.size() / 2);
    // 6 x 8 has the same 48 pixels as 8 x 6, so the file's length stays right. The CRC is computed
    // again over the changed header, which leaves the wrong size as the only reason to refuse.
    const auto tablesWithSize = [](int cols, int rows) {
        std::vector<uint8_t> t = tablesOf(8, 6);
        put32(t.data() + 12, static_cast<uint32_t>(cols));  // camera 1's header only
        put32(t.data() + 16, static_cast<uint32_t>(rows));
        put32(t.data(), static_cast<uint32_t>(crc32_z(0, t.data() + 4, t.size() / 2 - 4)));
        return t;
    };
    struct Case {
        const char* what;
        std::string sensor;
        std::vector<uint8_t> param, tables;
        std::vector<KeptFile> recorded;  // empty: the digests of param and tables
        const char* refusal;             // nullptr: sent
    };
    // The expected texts also fix the order of the checks. The case without a magic breaks the CRC
    // too, since the magic lies within the bytes it covers, yet the refusal must speak of the
    // magic.
    const Case cases[] = {
        {"the kept front record", "front", front, tables, {}, nullptr},
        {"the kept bottom record", "bottom", recordOf("bottom"), tables, {}, nullptr},
        {"2168 random bytes", "front", noise, tables, {}, "param.dat is a record of"},
        {"an empty parameter file", "front", {}, tables, {}, "holds 0 bytes"},
        {"100 bytes of tables",
         "front",
         front,
         std::vector<uint8_t>(100, 7),
         {},
         "holds 100 bytes"},
        {"no tables", "front", front, {}, {}, "tables.dat holds 0 bytes"},
        {"the front record in a bottom run", "bottom", front, tables, {}, "the bottom sensor's"},
        {"a rotation that is none", "front", withRotation(0.5), tables, {}, "not one"},
        {"a NaN in the rotation", "front", withRotation(std::nan("")), tables, {}, "not one"},
        {"a damaged table", "front", front, spoiled(tables, 40, 1), {}, "CRC-32"},
        {"a table of another size", "front", front, tablesWithSize(6, 8), {}, "another size"},
        {"no magic", "front", front, spoiled(tables, 5, 0xff), {}, "no \"DPU_1.0\""},
        {"tables not the kept ones", "front", front, swapped, recordedAs(front, tables), "SHA-256"},
        {"a record not the kept one", "front", spoiled(front, 2100, 1), tables,
         recordedAs(front, tables), "SHA-256"},
        {"a length not the kept one", "front", front, tables,
         recordedAs(front, std::vector<uint8_t>(tables.begin(), tables.end() - 2)),
         "the archive kept"},
        {"no digests recorded",
         "front",
         front,
         tables,
         {{"before/imu.dat", 304, std::string(64, '0')}},
         "no digest"},
    };
    for (const Case& c : cases) {
        // Without a list of its own, a case gets the digests of the very bytes it sends, spoiled
        // or not. The digests then match, and the refusal has to come from the contents.
        const std::vector<KeptFile> recorded =
            c.recorded.empty() ? recordedAs(c.param, c.tables) : c.recorded;
        std::string error;
        const bool sent = CheckRestoreFiles(c.sensor, recorded, c.param, c.tables, error);
        EXPECT_EQ(sent, c.refusal == nullptr) << c.what << ": " << error;
        if (c.refusal != nullptr) {
            EXPECT_NE(error.find(c.refusal), std::string::npos) << c.what << ": " << error;
        }
    }
}

TEST(RestoreCheck, EachSensorHasTheRawSizeOfItsCameras) {
    const struct {
        const char* sensor;
        int cols, rows;
    } sizes[] = {{"front", 400, 640}, {"rear", 400, 640}, {"bottom", 640, 400},
                 {"right", 640, 400}, {"left", 640, 400}, {"top", 640, 400}};
    // Front and rear are upright and the other four lie flat. This is what lets the restore check
    // tell a front record from a bottom one.
    for (const auto& s : sizes) {
        PictureSize size;
        ASSERT_TRUE(SensorPictureSize(s.sensor, size)) << s.sensor;
        EXPECT_EQ(size.cols, s.cols) << s.sensor;
        EXPECT_EQ(size.rows, s.rows) << s.sensor;
    }
    PictureSize none;
    EXPECT_FALSE(SensorPictureSize("sideways", none));
}

// A run folder as the archive leaves it: before/ and its record.
RunFolder keptRun(const fs::path& root, const std::string& aircraft, const std::string& sensor,
                  const std::vector<uint8_t>& param, const std::vector<uint8_t>& tables) {
    // Uses EXPECT rather than ASSERT throughout, because ASSERT returns without a value and cannot
    // stand in a function that returns a run.
    RunFolder run;
    std::string error;
    EXPECT_TRUE(CreateRunFolder(root.string(), aircraft, sensor, run, error)) << error;
    RunReport record;
    record.row.aircraft = aircraft;
    record.row.sensor = sensor;
    record.row.kind = "calibration";
    record.row.timeIso = run.timeIso;
    const std::vector<uint8_t> imu(304, 3);
    // Must run before the record is written: this call fills record.files with the digests of the
    // three files, and a record written earlier would list none.
    EXPECT_TRUE(WriteBefore(run, param.data(), param.size(), tables.data(), tables.size(),
                            imu.data(), imu.size(), error, &record.files))
        << error;
    EXPECT_TRUE(WriteRunRecord(run, record, error)) << error;
    return run;
}

TEST_F(ArchiveFolderTest, ARestoreReadsTheRunsOwnFilesAndRecordOnly) {
    const std::vector<uint8_t> param = recordOf("front"), tables = tablesOf(8, 6);
    // The copies outside the run hold exactly the right bytes. Followed links would therefore pass
    // the content checks, so a refusal can only be due to the link itself.
    const std::string outside = (root / "outside.dat").string();
    writeText(outside, std::string(param.begin(), param.end()));
    ::chmod(outside.c_str(), 0600);
    const std::string elsewhere = (root / "elsewhere").string();
    fs::create_directories(elsewhere);
    writeText(elsewhere + "/param.dat", std::string(param.begin(), param.end()));
    writeText(elsewhere + "/tables.dat", std::string(tables.begin(), tables.end()));
    struct Case {
        const char* what;
        std::function<void(const std::string& run)> spoil;
        const char* refusal;  // nullptr: read and checked
    };
    const Case cases[] = {
        {"as the archive left it", [](const std::string&) {}, nullptr},
        {"param.dat a link to a file elsewhere",
         [&](const std::string& run) {
             // The original has to go first, since a link cannot be made under a name that is
             // taken.
             fs::remove(run + "/before/param.dat");
             fs::create_symlink(outside, run + "/before/param.dat");
         },
         "is a link"},
        {"before/ a link to a folder elsewhere",
         [&](const std::string& run) {
             // Here the files inside look regular when reached through the link; the refusal has
             // to come from looking at the folder on the way.
             fs::remove_all(run + "/before");
             fs::create_directory_symlink(elsewhere, run + "/before");
         },
         "a link is not followed"},
        {"tables.dat a pipe",
         [](const std::string& run) {
             fs::remove(run + "/before/tables.dat");
             ASSERT_EQ(::mkfifo((run + "/before/tables.dat").c_str(), 0644), 0);
         },
         "not a regular file"},
        {"tables.dat of 17 MiB",
         [](const std::string& run) { fs::resize_file(run + "/before/tables.dat", 17u << 20); },
         "not a regular file of at most"},
        {"param.dat emptied",
         [](const std::string& run) { fs::resize_file(run + "/before/param.dat", 0); },
         "the archive kept"},
        {"no record", [](const std::string& run) { fs::remove(run + "/archive.json"); },
         "record cannot be read"},
        {"a record that is not one",
         [](const std::string& run) {
             // The new text is cut off in the middle of an object, so it cannot be parsed as JSON
             // at all.
             fs::remove(run + "/archive.json");
             writeText(run + "/archive.json", "{\"files\": 3");
         },
         "is not a run record"},
    };
    for (const Case& c : cases) {
        // Every case gets a newly made run, so the damage done by one cannot explain the refusal
        // of the next.
        const RunFolder run = keptRun(root, "0123456789abcdef", "front", param, tables);
        c.spoil(run.path);
        RestoreSource source;
        std::string error;
        EXPECT_EQ(ReadRestoreSource(run.path, source, error), c.refusal == nullptr)
            << c.what << ": " << error;
        if (c.refusal != nullptr) {
            EXPECT_NE(error.find(c.refusal), std::string::npos) << c.what << ": " << error;
        } else {
            EXPECT_EQ(source.before.param, param);
            EXPECT_EQ(source.before.tables, tables);
        }
        // Removing the tree deletes a link but not what it points to, so the folder elsewhere
        // keeps its files.
        fs::remove_all(run.path);
    }
}

TEST_F(ArchiveFolderTest, AMovedRunFolderIsStillItsRecordsAircraftAndSensor) {
    const std::vector<uint8_t> param = recordOf("front"), tables = tablesOf(8, 6);
    const RunFolder run = keptRun(root, "0123456789abcdef", "front", param, tables);
    // The new path names a different aircraft and a different sensor but keeps the stamp, so it
    // still has the archive's layout and only the record can contradict it.
    const fs::path moved = root / "fedcba9876543210" / "bottom" / run.stamp;
    // The rename needs the folder above its target to exist and does not make it.
    fs::create_directories(moved.parent_path());
    fs::rename(run.path, moved);
    RestoreSource source;
    std::string error;
    ASSERT_TRUE(ReadRestoreSource(moved.string(), source, error)) << error;
    EXPECT_EQ(source.record.row.aircraft, "0123456789abcdef");
    EXPECT_EQ(source.record.row.sensor, "front");
    // The parameters, the tables and the IMU file: the list written by keptRun travels with the
    // folder.
    EXPECT_EQ(source.record.files.size(), 3u);
}

}  // namespace
