// ocuctl against a scripted peer on 127.0.0.1: each command's output, files and exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "halvobase.h"
#include "kept_set.h"
#include "scripted_peer.h"
#include "test_text.h"

using namespace HalvoWire;
using ocutest::readText;

namespace {

// One finished run of ocuctl. `status` is the exit status, or -1 when the shell that ran it did
// not end normally, so no expected 0 or 1 can match a crash of that kind.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// The file's characters become unsigned bytes, so a saved file compares directly with the body the
// peer sent or received.
Bytes slurpBytes(const std::string& path) {
    const std::string text = readText(path);
    return Bytes(text.begin(), text.end());
}

// Replaces whatever the file held. The stream is a temporary that is closed at the end of the
// statement, so the bytes are on disk before a following ocuctl run opens the file.
void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Bytes that step by 3 from `seed`, modulo 256: pattern(3, 250) is 250, 253, 0. Because 3 and 256
// share no factor, the sequence repeats only after 256 bytes, and different seeds give different
// first bytes, so swapped or shifted content shows up in a comparison.
Bytes pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 3);
    return bytes;
}

// A table as the aircraft would hold it, filled from pattern(). The sizes the short-reply cases
// expect follow from this one: a table of 4 by 2 takes 52 bytes.
Bytes table(uint32_t width, uint32_t height, uint8_t seed) {
    return aircraftTable(width, height, [seed](size_t size) { return pattern(size, seed); });
}

// Runs the real program through the shell and waits for it to end. `args` is pasted in unquoted,
// so spaces separate arguments and shell characters would take effect. Both output files lie in
// the working directory and are overwritten by the next call, which is why their text is copied
// into the Result; two runs at once in one directory would mix them up.
Result ocuctl(const std::string& args) {
    // HALVO_AIRCRAFT is removed from the child's environment, so a value set on the developer's
    // machine cannot redirect the link; a test's target comes from --aircraft alone.
    const std::string command =
        "env -u HALVO_AIRCRAFT " OCUCTL_PATH " " + args + " >ocuctl.out 2>ocuctl.err";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText("ocuctl.out"),
            readText("ocuctl.err")};
}

// Gives each test a peer of its own on a fresh port, so recorded messages and scripts do not carry
// over between tests. The files the tests write do stay in the working directory, hence the
// different file names and the remove_all calls.
class OcuctlTest : public ::testing::Test {
  protected:
    // Ends in a space so that a command can be appended directly.
    std::string at() const { return "--aircraft " + peer.hostPort() + " "; }
    // Answers 101, 102 and 103 with these bodies.
    void scriptCalib(const Bytes& param, const Bytes& tables, const Bytes& imu) {
        const std::pair<uint32_t, Bytes> replies[] = {
            {CmdCalibParam, param}, {CmdCalibRemap, tables}, {CmdCalibImu, imu}};
        for (const auto& [command, body] : replies) {
            // The init-captures copy command and body into the script. A structured binding cannot
            // be captured by plain name in C++17, and a reference would dangle once `replies` is
            // gone. The copy also matters for derived fixtures, whose members are destroyed before
            // the base class's peer.
            peer.onMessage(command, [command = command, body = body](const PeerMessage&) {
                return wireMessage(command, body);
            });
        }
    }
    // Keeps what is uploaded and returns it when the set is read, as the aircraft does;
    // `change` may alter the tables it keeps. Until the first upload it holds a whole set.
    void keepUploads(std::function<void(Bytes&)> change = {}) {
        // The held IMU record is all zeros, but of full size, so reading the set back does not
        // fail on a short reply.
        serveKeptSet(peer, {heldParam, heldTables, Bytes(sizeof(HalvoBase::CaIMUParam), 0), 0,
                            std::move(change)});
    }
    // The run folder an archived command printed ("archived in <folder>"), empty for none.
    static std::string archivedIn(const std::string& out) {
        // The marker is 12 characters long, which is the 12 added and subtracted below. The folder
        // runs up to the end of that line; without a newline the length becomes huge and substr
        // stops at the end of the text.
        const size_t at = out.find("archived in ");
        return at == std::string::npos ? std::string()
                                       : out.substr(at + 12, out.find('\n', at) - at - 12);
    }
    // The commands of the messages the client sent, in order.
    std::vector<uint32_t> commandsSent() const {
        // Taken over all connections, so a test that runs ocuctl several times against one peer
        // sees the runs' messages one after the other.
        std::vector<uint32_t> commands;
        for (const PeerMessage& m : peer.messages())
            commands.push_back(m.header.command);
        return commands;
    }

    // A full-size parameter record: 2168 is the length that ocuctl's own error lines demand. The
    // seeds 40 to 42 differ from those of the uploads, so an archive of the old set cannot be
    // mistaken for the new one.
    const Bytes heldParam = pattern(2168, 40);
    const Bytes heldTables = concat({table(4, 2, 41), table(4, 2, 42)});
    // Declared last and so destroyed first, while the held bytes above still exist.
    CScriptedPeer peer;
};

}  // namespace

// The mask 0x24 checks the zero padding to eight hex digits, and the empty error output checks
// that a fault mask is reported as data, not as a failure.
TEST_F(OcuctlTest, Firmware) {
    peer.setFirmware(132867, 87, 0x24);
    const Result r = ocuctl(at() + "firmware");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("version=132867 battery=87 faults=0x00000024\n", r.out);
    EXPECT_EQ("", r.err);
}

namespace {

// get-calib against a peer that holds one whole set.
class OcuctlGetCalib : public OcuctlTest {
  protected:
    // The members declared further down are already initialised when this body runs, so the
    // scripts receive the complete bodies.
    OcuctlGetCalib() { scriptCalib(param, tables, imu); }
    // The three files in `folder` hold what the peer sent.
    void expectFetched(const std::string& folder) const {
        EXPECT_EQ(param, slurpBytes(folder + "/param.dat"));
        EXPECT_EQ(tables, slurpBytes(folder + "/tables.dat"));
        EXPECT_EQ(imu, slurpBytes(folder + "/imu.dat"));
    }

    const Bytes param = pattern(sizeof(HalvoBase::CalibParam), 1);
    const Bytes tables = concat({table(16, 8, 2), table(16, 8, 9)});
    const Bytes imu = pattern(sizeof(HalvoBase::CaIMUParam), 3);
};

}  // namespace

TEST_F(OcuctlGetCalib, WritesTheThreeFiles) {
    // Starts without the folder, so files left by an earlier run cannot satisfy the comparison and
    // ocuctl has to create it itself.
    std::filesystem::remove_all("calib_out");
    const Result r = ocuctl(at() + "get-calib 1 16 calib_out");
    ASSERT_EQ(0, r.status) << r.err;
    expectFetched("calib_out");
    const auto sent = peer.messages();
    // One request for each of the three files and nothing else, so get-calib does not ask for the
    // firmware first. SET travels as the selector and SENSORBIT as the sensor.
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(1u, sent[0].header.selector);
    EXPECT_EQ(16u, sent[0].header.sensor);
}

// Links planted at the names get-calib writes (and beside them) are replaced, never written
// through: what they point at keeps its content.
TEST_F(OcuctlGetCalib, NeverWritesThroughAPlantedLink) {
    std::filesystem::remove_all("linked_out");
    std::filesystem::create_directories("linked_out");
    std::ofstream("linked_victim", std::ios::binary) << "precious";
    // Made absolute because a relative link target is resolved from the link's own folder:
    // "linked_victim" would then point into linked_out, and the real file would not be at stake.
    const std::string victim = std::filesystem::absolute("linked_victim").string();
    for (const char* name : {"param.dat", "tables.dat", "imu.dat"}) {
        std::filesystem::create_symlink(victim, std::string("linked_out/") + name);
        std::filesystem::create_symlink(victim, std::string("linked_out/") + name + ".part");
    }
    const Result r = ocuctl(at() + "get-calib 1 16 linked_out");
    ASSERT_EQ(0, r.status) << r.err;
    expectFetched("linked_out");
    // symlink_status looks at the name itself. The ordinary status would follow a surviving link
    // to the victim, also a regular file, and the check would pass wrongly.
    for (const char* name : {"param.dat", "tables.dat", "imu.dat"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(
            std::filesystem::symlink_status(std::string("linked_out/") + name)))
            << name;
    }
    const Bytes precious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
    EXPECT_EQ(precious, slurpBytes("linked_victim"));
}

// Follows one publish from end to end: the messages in order, their addressing, the uploaded
// bodies, the archive folder and the history entry. The tables are 1000 bytes each, which gives
// the 2000 bytes in the expected line.
TEST_F(OcuctlTest, PublishUploadsParameterAndTablesAndArchivesTheSetFirst) {
    const Bytes param = pattern(2168, 4);
    const Bytes t1 = pattern(1000, 5);
    const Bytes t2 = pattern(1000, 6);
    writeBytes("up_param.dat", param);
    writeBytes("up_t1.dat", t1);
    writeBytes("up_t2.dat", t2);
    std::filesystem::remove_all("arch-up");
    keepUploads();
    const Result r =
        ocuctl(at() + "--archive arch-up publish 2 4 up_param.dat up_t1.dat up_t2.dat");
    ASSERT_EQ(0, r.status) << r.err;
    // The leading newline ties the text to the start of a line and requires other output before
    // it.
    EXPECT_NE(r.out.find("\npublished set 2 of sensor 4: parameter 2168 bytes, tables 2000 bytes, "
                         "verified\n"),
              std::string::npos)
        << r.out;
    // The set was read and kept before the first upload message, and read back after it.
    const std::vector<uint32_t> expected = {CmdFirmwareId, CmdCalibParam,   CmdCalibRemap,
                                            CmdCalibImu,   CmdPublishParam, CmdPublishRemap,
                                            CmdCalibParam, CmdCalibRemap,   CmdCalibImu};
    ASSERT_TRUE(peer.waitForMessages(expected.size(), 3000));
    EXPECT_EQ(expected, commandsSent());
    const auto sent = peer.messages();
    for (const PeerMessage& m : sent) {
        // The firmware request belongs to no calibration set, so it is left out of the check on
        // set and sensor.
        if (m.header.command != CmdFirmwareId) {
            EXPECT_EQ(2u, m.header.selector) << m.header.command;
            EXPECT_EQ(4u, m.header.sensor) << m.header.command;
        }
    }
    // Positions 4 and 5 are the two uploads in `expected`: one firmware request and three reads
    // come before them. The order was checked above, so a change to that list must move these
    // indices too.
    EXPECT_EQ(param, sent[4].body);
    EXPECT_EQ(concat({t1, t2}), sent[5].body);
    // before/ holds what the peer had under the fixed names get-calib uses, while after/ keeps the
    // names of the uploaded files.
    const std::string run = archivedIn(r.out);
    ASSERT_FALSE(run.empty()) << r.out;
    EXPECT_EQ(heldParam, slurpBytes(run + "/before/param.dat"));
    EXPECT_EQ(heldTables, slurpBytes(run + "/before/tables.dat"));
    EXPECT_EQ(param, slurpBytes(run + "/after/up_param.dat"));
    EXPECT_EQ(t2, slurpBytes(run + "/after/up_t2.dat"));
    // Needs no aircraft: the history is read from the archive folder. Sensor bit 4 is shown there
    // as "bottom".
    const Result history = ocuctl("--archive arch-up history");
    ASSERT_EQ(0, history.status) << history.err;
    for (const char* part : {"  publish  ", "sensor=bottom", "uploaded=yes", "verified=yes"})
        EXPECT_NE(history.out.find(part), std::string::npos) << part << " in " << history.out;
}

// Three runs share one peer. The first two are refused without sending a message, so what is
// recorded at the end comes from the third run alone.
TEST_F(OcuctlTest, TheFactorySetIsWrittenOnlyWhenAskedAndThenArchived) {
    writeBytes("f1_param.dat", pattern(2168, 7));
    writeBytes("f1_t1.dat", pattern(100, 8));
    writeBytes("f1_t2.dat", pattern(100, 9));
    std::filesystem::remove_all("arch-f1");
    keepUploads();
    const Result refused =
        ocuctl(at() + "--archive arch-f1 publish 1 1 f1_param.dat f1_t1.dat f1_t2.dat");
    EXPECT_EQ(1, refused.status);
    EXPECT_EQ(
        "ocuctl: set 1 holds the factory calibration: publish 1 overwrites it only with "
        "--overwrite-factory-set\n",
        refused.err);
    EXPECT_TRUE(peer.messages().empty());
    // The flag is refused for set 2 as well, so it cannot be added out of habit to a command that
    // does not touch the factory set.
    const Result misplaced = ocuctl(
        at() +
        "--archive arch-f1 publish 2 1 f1_param.dat f1_t1.dat f1_t2.dat --overwrite-factory-set");
    EXPECT_EQ(1, misplaced.status);
    EXPECT_TRUE(peer.messages().empty());

    const Result r = ocuctl(at() +
                            "--archive arch-f1 publish 1 1 f1_param.dat f1_t1.dat f1_t2.dat "
                            "--overwrite-factory-set");
    ASSERT_EQ(0, r.status) << r.err;
    for (const PeerMessage& m : peer.messages()) {
        if (m.header.command != CmdFirmwareId) {
            EXPECT_EQ(1u, m.header.selector) << m.header.command;
        }
    }
    const std::string run = archivedIn(r.out);
    ASSERT_FALSE(run.empty()) << r.out;
    EXPECT_EQ(heldParam, slurpBytes(run + "/before/param.dat"));
    EXPECT_NE(readText(run + "/archive.json").find("\"set\": 1"), std::string::npos);
    const Result history = ocuctl("--archive arch-f1 history");
    EXPECT_NE(history.out.find("set 1 (the factory set) overwritten on request"), std::string::npos)
        << history.out;
}

TEST_F(OcuctlTest, APublishWhoseSetCannotBeKeptSendsNothing) {
    writeBytes("nk_param.dat", pattern(2168, 4));
    writeBytes("nk_t1.dat", pattern(1000, 5));
    writeBytes("nk_t2.dat", pattern(1000, 6));
    // Only the parameter reply is short, 100 of 2168 bytes; the tables and the 304-byte IMU record
    // are whole. The failure can therefore come only from keeping the old set.
    scriptCalib(pattern(100, 1), heldTables, pattern(304, 3));
    const Result r =
        ocuctl(at() + "--archive arch-nk publish 2 4 nk_param.dat nk_t1.dat nk_t2.dat");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(r.err.find("its parameter reply holds 100 of 2168 bytes"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("nothing was uploaded"), std::string::npos) << r.err;
    // The peer may have seen requests that read the old set, so the list need not be empty; it
    // must just hold neither of the two upload commands.
    for (const PeerMessage& m : peer.messages()) {
        EXPECT_NE(uint32_t{CmdPublishParam}, m.header.command);
        EXPECT_NE(uint32_t{CmdPublishRemap}, m.header.command);
    }
}

TEST_F(OcuctlTest, PublishThatTheAircraftDoesNotHoldIsNotVerified) {
    writeBytes("nv_param.dat", pattern(2168, 4));
    writeBytes("nv_t1.dat", pattern(1000, 5));
    writeBytes("nv_t2.dat", pattern(1000, 6));
    // Flips one bit in the joined tables the peer keeps. With 1000 bytes per table, index 1500 is
    // byte 500 of the second one, which is why the error must name table 2. The length stays 2000,
    // so comparing sizes would not notice.
    keepUploads([](Bytes& tables) { tables[1500] ^= 1; });
    const Result r =
        ocuctl(at() + "--archive arch-nv publish 2 4 nv_param.dat nv_t1.dat nv_t2.dat");
    EXPECT_EQ(1, r.status);
    EXPECT_FALSE(archivedIn(r.out).empty()) << r.out;
    // rfind with position 0 matches only at the very start, so this must be the first thing on the
    // error output. The MD5 values after it are left unchecked.
    EXPECT_EQ(0u, r.err.rfind("ocuctl: not verified: the aircraft's table 2 has MD5 ", 0)) << r.err;
    // And what the set holds now, read once more.
    EXPECT_NE(r.err.find("set 2 now holds neither what was sent nor what it held before this run: "
                         "the parameter record that was sent, and 2000 bytes of tables"),
              std::string::npos)
        << r.err;
}

// Each case spoils one of the three replies and leaves the other two whole. A table of 4 by 2 is
// 52 bytes, so the "table and a half" is 52 + 28 = 80 and the two tables with a tail are 52 + 52 +
// 8 = 112. The 1000-byte and 112-byte replies have even lengths, so halving the reply is not
// enough to accept it.
TEST_F(OcuctlTest, ShortRepliesFailAndWriteNothing) {
    const Bytes param = pattern(sizeof(HalvoBase::CalibParam), 1);
    const Bytes tables = concat({table(4, 2, 2), table(4, 2, 3)});
    const Bytes imu = pattern(sizeof(HalvoBase::CaIMUParam), 3);
    const struct {
        const char* what;
        Bytes param, tables, imu;
        std::string error;
    } cases[] = {
        {"short parameter record", pattern(100, 1), tables, imu,
         "ocuctl: the parameter reply holds 100 of 2168 bytes\n"},
        {"no tables",
         param,
         {},
         imu,
         "ocuctl: the table reply of 0 bytes is not two whole tables\n"},
        {"tables of 1000 bytes", param, pattern(1000, 2), imu,
         "ocuctl: the table reply of 1000 bytes is not two whole tables\n"},
        {"one table and a half", param, concat({table(4, 2, 2), Bytes(28, 0)}), imu,
         "ocuctl: the table reply of 80 bytes is not two whole tables\n"},
        {"tables of other sizes", param, concat({table(4, 2, 2), table(2, 4, 3), Bytes(8, 0)}), imu,
         "ocuctl: the table reply of 112 bytes is not two whole tables\n"},
        {"short IMU record", param, tables, pattern(10, 3),
         "ocuctl: the IMU reply holds 10 of 304 bytes\n"},
    };
    for (const auto& c : cases) {
        // Scripts the same three commands again for each case, so the new replies must take the
        // place of the previous ones.
        scriptCalib(c.param, c.tables, c.imu);
        std::filesystem::remove_all("short_out");
        const Result r = ocuctl(at() + "get-calib 2 1 short_out");
        EXPECT_EQ(1, r.status) << c.what;
        EXPECT_EQ(c.error, r.err) << c.what;
        // is_empty throws when the folder does not exist, so this also requires that ocuctl made
        // it before failing. Even the replies that were whole must leave no file behind.
        EXPECT_TRUE(std::filesystem::is_empty("short_out")) << c.what;
    }
}

TEST_F(OcuctlTest, StreamOfOneFrameCountsItInTheSingular) {
    // The start request carries control word 10 and gets one frame. The stop gets an empty answer,
    // which the peer treats as silence; ocuctl must still end normally.
    peer.onMessage(CmdVision, [&](const PeerMessage& m) {
        return m.header.control == 10 ? wireMessage(CmdVision, pattern(100, 4), 1, 1, 9) : Bytes{};
    });
    std::filesystem::remove_all("one_frame");
    const Result r = ocuctl(at() + "stream 1 1 one_frame");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("saved 1 frame, 0 dropped\n", r.out);
}

TEST_F(OcuctlTest, StreamSavesFramesWithTheirFormatAndStops) {
    // The saved file's extension follows from the first bytes of the picture: the PNG signature
    // gives .png, the JPEG start gives .jpg, and `raw`, which begins 3, 6, 9, gives .bin. The
    // script refers to these three by reference, so they must outlive the ocuctl run.
    const Bytes png = concat({{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, pattern(500, 1)});
    const Bytes jpg = concat({{0xFF, 0xD8, 0xFF, 0xE0}, pattern(700, 2)});
    const Bytes raw = pattern(300, 3);
    peer.onMessage(CmdVision, [&](const PeerMessage& m) {
        if (m.header.control != 10)
            return Bytes{};
        // Four frames answer a request for three, so the client has a surplus picture at hand when
        // it reaches its count. It must neither save it nor count it as dropped.
        return concat(
            {wireMessage(CmdVision, png, 1, 2, 100), wireMessage(CmdVision, jpg, 1, 2, 101),
             wireMessage(CmdVision, raw, 1, 2, 102), wireMessage(CmdVision, png, 1, 2, 103)});
    });
    std::filesystem::remove_all("frames");
    const Result r = ocuctl(at() + "stream 2 3 frames");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("saved 3 frames, 0 dropped\n", r.out);
    EXPECT_EQ(png, slurpBytes("frames/frame_1.png"));
    EXPECT_EQ(jpg, slurpBytes("frames/frame_2.jpg"));
    EXPECT_EQ(raw, slurpBytes("frames/frame_3.bin"));
    EXPECT_FALSE(std::filesystem::exists("frames/frame_4.png"));
    // The stop may reach the peer after ocuctl has exited, so reading the messages without waiting
    // could find the start alone.
    ASSERT_TRUE(peer.waitForMessages(2, 3000));
    const auto sent = peer.messages();
    // The start and the stop of the stream differ only in the control word and the sensor.
    const struct {
        const char* what;
        uint32_t control, sensor;
    } requests[] = {{"start", 10, 2}, {"stop", 0xFFFFFFFF, 0}};
    for (size_t i = 0; i < std::size(requests); ++i) {
        const MessageHeader& h = sent[i].header;
        EXPECT_EQ(uint32_t{CmdVision}, h.command) << requests[i].what;
        EXPECT_EQ(requests[i].control, h.control) << requests[i].what;
        EXPECT_EQ(1u, h.selector) << requests[i].what;
        EXPECT_EQ(2u, h.option) << requests[i].what;
        EXPECT_EQ(requests[i].sensor, h.sensor) << requests[i].what;
    }
}

TEST_F(OcuctlTest, FailuresExitWithOneLine) {
    writeBytes("ok_param.dat", pattern(2168, 1));
    writeBytes("ok_t1.dat", pattern(10, 1));
    // Fits by itself but not together with the other table: 8388608 - 44 leaves 8388564 bytes,
    // this file has 8388559, and the 10 bytes of ok_t1.dat bring the sum to 8388569, five too
    // many. The limit is thus tested on both tables together, just past the edge.
    writeBytes("ok_huge.dat", Bytes(8388608 - 44 - 5, 1));
    // Takes a port that was free a moment ago: the peer is destroyed when the lambda returns,
    // after its port number has been read, so a connection there should find no listener.
    const int closedPort = [] {
        CScriptedPeer gone;
        return gone.port();
    }();
    const struct {
        std::string args;
        std::string error;
    } cases[] = {
        {"--aircraft 127.0.0.1:" + std::to_string(closedPort) + " firmware",
         "ocuctl: no link to the aircraft (127.0.0.1:" + std::to_string(closedPort) + ")\n"},
        {at() + "publish 2 1 missing.dat ok_t1.dat ok_t1.dat", "ocuctl: cannot read missing.dat\n"},
        {at() + "publish 2 1 ok_param.dat ok_t1.dat missing.dat",
         "ocuctl: cannot read missing.dat\n"},
        {at() + "get-calib 1 3 out", "ocuctl: SENSORBIT must be 1, 2, 4, 8, 16 or 32, not 3\n"},
        {at() + "get-calib 3 1 out", "ocuctl: SET must be 1 or 2, not 3\n"},
        {at() + "publish 0 1 ok_param.dat ok_t1.dat ok_t1.dat",
         "ocuctl: SET must be 1 or 2, not 0\n"},
        {at() + "publish 2 1 ok_param.dat ok_huge.dat ok_t1.dat",
         "ocuctl: too large for one message (8 MiB with its header): ok_huge.dat + ok_t1.dat\n"},
        {at() + "stream 1 many out", "ocuctl: COUNT must be a whole number, not \"many\"\n"},
        {at() + "stream 1 0 out", "ocuctl: COUNT must be at least 1\n"},
        {at() + "firmware extra", "ocuctl: usage: ocuctl [--aircraft HOST:PORT] firmware\n"},
        {at() + "fly", "ocuctl: unknown command \"fly\" (see ocuctl --help)\n"},
        {"--aircraft nowhere firmware", "ocuctl: --aircraft needs HOST:PORT, not \"nowhere\"\n"},
        {"", "ocuctl: no command (see ocuctl --help)\n"},
    };
    // Besides the exact error line, standard output must stay empty, so a caller that parses it
    // does not receive half a result.
    for (const auto& c : cases) {
        const Result r = ocuctl(c.args);
        EXPECT_EQ(1, r.status) << c.args;
        EXPECT_EQ(c.error, r.err) << c.args;
        EXPECT_EQ("", r.out) << c.args;
    }
    // Nothing went out for the refused upload.
    EXPECT_TRUE(peer.messages().empty());
}

namespace {

// A peer that misanswers one request: the command ends with status 1 and the one line that says
// what went wrong (a lost link, a silent peer, a short or empty reply).
struct PeerFault {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores, as GoogleTest requires.
    const char* name;
    uint32_t command;  // the request misanswered
    // What the peer answers; it may first send or close on its own.
    std::function<Bytes(CScriptedPeer&, const PeerMessage&)> reply;
    const char* args;
    const char* error;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PeerFault. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const PeerFault& fault, std::ostream* os) {
    *os << fault.name;
}

// The start of a stream carries control word 10; the stop that follows it is left unanswered.
bool startsAStream(const PeerMessage& m) {
    return m.header.control == 10;
}

// The scripts take the peer as a parameter because the table exists before any fixture does; each
// test passes in its own.
const PeerFault kPeerFaults[] = {
    {"firmwareTimeOut", CmdFirmwareId, [](CScriptedPeer&, const PeerMessage&) { return Bytes{}; },
     "firmware", "ocuctl: time-out waiting for the firmware identification\n"},
    // A closed link is told apart from a silent peer.
    {"linkClosedWhileWaiting", CmdFirmwareId,
     [](CScriptedPeer& peer, const PeerMessage&) {
         // Called from a script, this just starts the close; the empty answer then leaves the
         // client with an orderly end of the link instead of a time-out.
         peer.closeConnection();
         return Bytes{};
     },
     "firmware", "ocuctl: link lost while waiting for the firmware identification\n"},
    {"emptyFirmwareReply", CmdFirmwareId,
     [](CScriptedPeer&, const PeerMessage&) { return wireMessage(CmdFirmwareId); }, "firmware",
     "ocuctl: the firmware identification reply holds 0 of 76 bytes\n"},
    {"streamOfAnEmptyPicture", CmdVision,
     [](CScriptedPeer&, const PeerMessage& m) {
         // The stamp 5 is the frame number that the error line quotes. It is the aircraft's
         // number, unlike the saved files, which count from 1.
         return startsAStream(m) ? wireMessage(CmdVision, {}, 1, 1, 5) : Bytes{};
     },
     "stream 1 2 empty_frames",
     "ocuctl: frame 5 has an empty picture after saving 0 of 2 frames (0 dropped)\n"},
    // The line says how far the stream got.
    {"streamLosesTheLink", CmdVision,
     [](CScriptedPeer& peer, const PeerMessage& m) {
         if (startsAStream(m)) {
             // The frame goes out before the close, so the client still receives it and reports 1
             // of 3 saved.
             peer.send(wireMessage(CmdVision, pattern(100, 1), 1, 1, 7));
             peer.closeConnection();
         }
         return Bytes{};
     },
     "stream 1 3 lost_frames", "ocuctl: link lost after saving 1 of 3 frames (0 dropped)\n"},
};

// Combines the peer of OcuctlTest with one row of the table; a new fixture, and so a new peer, is
// made for each row.
class OcuctlPeerFault : public OcuctlTest, public ::testing::WithParamInterface<PeerFault> {};

}  // namespace

TEST_P(OcuctlPeerFault, EndsWithOneLine) {
    const PeerFault& fault = GetParam();
    // The adapter binds the row's script to this test's peer. Capturing `fault` by reference is
    // enough, since GoogleTest keeps the parameter alive for the whole test.
    peer.onMessage(fault.command,
                   [this, &fault](const PeerMessage& m) { return fault.reply(peer, m); });
    const Result r = ocuctl(at() + fault.args);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(fault.error, r.err);
}

INSTANTIATE_TEST_SUITE_P(Table, OcuctlPeerFault, ::testing::ValuesIn(kPeerFaults),
                         [](const ::testing::TestParamInfo<PeerFault>& info) {
                             return std::string(info.param.name);
                         });

// Needs no peer, and so no fixture. The words are looked up one by one, which leaves layout and
// order free while still requiring each command's argument list to be spelled as shown.
TEST(Ocuctl, HelpDescribesEveryCommand) {
    const Result r = ocuctl("--help");
    EXPECT_EQ(0, r.status);
    for (const char* word :
         {"usage: ocuctl", "--aircraft HOST:PORT", "HALVO_AIRCRAFT", "firmware",
          "get-calib SET SENSORBIT OUTDIR", "publish SET SENSORBIT PARAMFILE TABLE1 TABLE2",
          "stream SENSORBIT COUNT OUTDIR", "Exit status"}) {
        EXPECT_NE(std::string::npos, r.out.find(word)) << word;
    }
}
