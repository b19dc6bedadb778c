// ocuctl against a scripted peer on 127.0.0.1: each command's output, files and exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "halvobase.h"
#include "scripted_peer.h"

using namespace HalvoWire;

namespace {

struct Result {
    int status;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Bytes slurpBytes(const std::string& path) {
    const std::string text = slurp(path);
    return Bytes(text.begin(), text.end());
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

Bytes pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 3);
    return bytes;
}

Result ocuctl(const std::string& args) {
    const std::string command =
        "env -u HALVO_AIRCRAFT " OCUCTL_PATH " " + args + " >ocuctl.out 2>ocuctl.err";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp("ocuctl.out"), slurp("ocuctl.err")};
}

class OcuctlTest : public ::testing::Test {
  protected:
    std::string at() const { return "--aircraft " + peer.hostPort() + " "; }
    CScriptedPeer peer;
};

}  // namespace

TEST_F(OcuctlTest, Firmware) {
    peer.setFirmware(132867, 87, 0x24);
    const Result r = ocuctl(at() + "firmware");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("version=132867 battery=87 faults=0x00000024\n", r.out);
    EXPECT_EQ("", r.err);
}

TEST_F(OcuctlTest, GetCalibWritesTheThreeFiles) {
    const Bytes param = pattern(sizeof(HalvoBase::CalibParam), 1);
    const Bytes tables = pattern(2 * (20 + 4 * 16 * 8), 2);
    const Bytes imu = pattern(sizeof(HalvoBase::CaIMUParam), 3);
    peer.onMessage(CmdCalibParam,
                   [&](const PeerMessage&) { return wireMessage(CmdCalibParam, param); });
    peer.onMessage(CmdCalibRemap,
                   [&](const PeerMessage&) { return wireMessage(CmdCalibRemap, tables); });
    peer.onMessage(CmdCalibImu, [&](const PeerMessage&) { return wireMessage(CmdCalibImu, imu); });
    std::filesystem::remove_all("calib_out");
    const Result r = ocuctl(at() + "get-calib 1 16 calib_out");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(param, slurpBytes("calib_out/param.dat"));
    EXPECT_EQ(tables, slurpBytes("calib_out/tables.dat"));
    EXPECT_EQ(imu, slurpBytes("calib_out/imu.dat"));
    const auto sent = peer.messages();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(1u, sent[0].header.selector);
    EXPECT_EQ(16u, sent[0].header.sensor);
}

TEST_F(OcuctlTest, PublishUploadsParameterAndTables) {
    const Bytes param = pattern(2168, 4);
    const Bytes t1 = pattern(1000, 5);
    const Bytes t2 = pattern(1000, 6);
    writeBytes("up_param.dat", param);
    writeBytes("up_t1.dat", t1);
    writeBytes("up_t2.dat", t2);
    const Result r = ocuctl(at() + "publish 2 4 up_param.dat up_t1.dat up_t2.dat");
    ASSERT_EQ(0, r.status) << r.err;
    ASSERT_TRUE(peer.waitForMessages(2, 3000));
    const auto sent = peer.messages();
    EXPECT_EQ(uint32_t{CmdPublishParam}, sent[0].header.command);
    EXPECT_EQ(2u, sent[0].header.selector);
    EXPECT_EQ(4u, sent[0].header.sensor);
    EXPECT_EQ(param, sent[0].body);
    EXPECT_EQ(uint32_t{CmdPublishRemap}, sent[1].header.command);
    EXPECT_EQ(concat({t1, t2}), sent[1].body);
}

TEST_F(OcuctlTest, StreamSavesFramesWithTheirFormatAndStops) {
    const Bytes png = concat({{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, pattern(500, 1)});
    const Bytes jpg = concat({{0xFF, 0xD8, 0xFF, 0xE0}, pattern(700, 2)});
    const Bytes raw = pattern(300, 3);
    peer.onMessage(CmdVision, [&](const PeerMessage& m) {
        if (m.header.control != 10)
            return Bytes{};
        return concat(
            {wireMessage(CmdVision, png, 1, 2, 100), wireMessage(CmdVision, jpg, 1, 2, 101),
             wireMessage(CmdVision, raw, 1, 2, 102), wireMessage(CmdVision, png, 1, 2, 103)});
    });
    std::filesystem::remove_all("frames");
    const Result r = ocuctl(at() + "stream 2 3 frames");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ("saved 3 frames\n", r.out);
    EXPECT_EQ(png, slurpBytes("frames/frame_1.png"));
    EXPECT_EQ(jpg, slurpBytes("frames/frame_2.jpg"));
    EXPECT_EQ(raw, slurpBytes("frames/frame_3.bin"));
    EXPECT_FALSE(std::filesystem::exists("frames/frame_4.png"));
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

TEST_F(OcuctlTest, StreamThatLosesTheLinkSaysHowFarItGot) {
    peer.onMessage(CmdVision, [&](const PeerMessage& m) {
        if (m.header.control != 10)
            return Bytes{};
        peer.send(wireMessage(CmdVision, pattern(100, 1), 1, 1, 7));
        peer.closeConnection();
        return Bytes{};
    });
    const Result r = ocuctl(at() + "stream 1 3 lost_frames");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("ocuctl: link lost after saving 1 of 3 frames\n", r.err);
}

TEST_F(OcuctlTest, FailuresExitWithOneLine) {
    writeBytes("ok_param.dat", pattern(2168, 1));
    writeBytes("ok_t1.dat", pattern(10, 1));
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
        {at() + "stream 1 many out", "ocuctl: COUNT must be a whole number, not \"many\"\n"},
        {at() + "stream 1 0 out", "ocuctl: COUNT must be at least 1\n"},
        {at() + "firmware extra", "ocuctl: usage: ocuctl [--aircraft HOST:PORT] firmware\n"},
        {at() + "fly", "ocuctl: unknown command \"fly\" (see ocuctl --help)\n"},
        {"--aircraft nowhere firmware", "ocuctl: --aircraft needs HOST:PORT, not \"nowhere\"\n"},
        {"", "ocuctl: no command (see ocuctl --help)\n"},
    };
    for (const auto& c : cases) {
        const Result r = ocuctl(c.args);
        EXPECT_EQ(1, r.status) << c.args;
        EXPECT_EQ(c.error, r.err) << c.args;
        EXPECT_EQ("", r.out) << c.args;
    }
    // Nothing went out for the refused upload.
    EXPECT_TRUE(peer.messages().empty());
}

TEST_F(OcuctlTest, FirmwareTimeOut) {
    peer.onMessage(CmdFirmwareId, [](const PeerMessage&) { return Bytes{}; });
    const Result r = ocuctl(at() + "firmware");
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("ocuctl: time-out waiting for the firmware identification\n", r.err);
}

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
