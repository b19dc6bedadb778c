// ocusim's side of the link, driven by ocuctl and by a bare client: firmware values, the
// calibration sets, uploads read back byte for byte, every fault on demand, one client at a
// time, reboot, and a clean exit.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <opencv2/core.hpp>

#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "build_paths.h"
#include "dputool/dputable.h"
#include "halvobase.h"
#include "ocusim_process.h"
#include "raw_client.h"
#include "sim_render/rig_pose.h"

using namespace ocusimtest;
using HalvoWire::MessageHeader;

namespace {

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return bytes;
}

struct Calib {
    std::vector<uint8_t> param, tables, imu;
};

// get-calib into a fresh folder; the files it wrote (empty when it failed).
Calib getCalib(const OcusimProcess& sim, int set, int bit, RunResult* run = nullptr) {
    const std::string dir = fmt::format("calib-{}-{}", set, bit);
    std::filesystem::remove_all(dir);
    const RunResult r =
        runOcuctl(sim.hostPort(), {"get-calib", std::to_string(set), std::to_string(bit), dir});
    if (run != nullptr)
        *run = r;
    return {readBytes(dir + "/param.dat"), readBytes(dir + "/tables.dat"),
            readBytes(dir + "/imu.dat")};
}

HalvoBase::CalibParam recordOf(const std::vector<uint8_t>& bytes) {
    HalvoBase::CalibParam p{};
    std::memcpy(&p, bytes.data(), std::min(bytes.size(), sizeof p));
    return p;
}

uint32_t wordAt(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

MessageHeader request(uint32_t code, uint32_t selector = 0, uint32_t sensor = 0) {
    MessageHeader h;
    h.command = code;
    h.selector = selector;
    h.sensor = sensor;
    return h;
}

size_t linesWith(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

}  // namespace

TEST(OcusimLink, HelpAndBadOptions) {
    const std::string out = "help.out";
    EXPECT_EQ(std::system((buildpaths::BinaryDir() + "/bin/ocusim --help >" + out).c_str()), 0);
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    for (const char* needle : {"--port", "--truth", "--marker-cm", "--fault", "board SIDE GAP",
                               "pose X Y Z ROLL PITCH YAW", "autopilot on|off", "quit"})
        EXPECT_NE(text.find(needle), std::string::npos) << needle;
    EXPECT_EQ(WEXITSTATUS(std::system(
                  (buildpaths::BinaryDir() + "/bin/ocusim --frobnicate 2>/dev/null").c_str())),
              2);
    EXPECT_EQ(
        WEXITSTATUS(std::system(
            (buildpaths::BinaryDir() + "/bin/ocusim --fault 'ignore 999' 2>/dev/null").c_str())),
        2);
}

struct FirmwareCase {
    const char* name;
    std::vector<std::string> args;
    const char* command;  // on the control channel before asking, or null
    const char* expected;
};

TEST(OcusimLink, FirmwareValuesAsConfigured) {
    const FirmwareCase cases[] = {
        {"defaults", {}, nullptr, "version=133120 battery=87 faults=0x00000000\n"},
        {"options",
         {"--fault", "firmware-version 132866", "--fault", "battery 15", "--fault",
          "fault-mask 0x24"},
         nullptr,
         "version=132866 battery=15 faults=0x00000024\n"},
        {"control channel",
         {},
         "fault battery 42",
         "version=133120 battery=42 faults=0x00000000\n"},
    };
    for (const FirmwareCase& c : cases) {
        SCOPED_TRACE(c.name);
        OcusimProcess sim(c.args);
        ASSERT_TRUE(sim.started());
        if (c.command != nullptr) {
            EXPECT_EQ(sim.command(c.command).rfind("ok", 0), 0u);
        }
        const RunResult r = runOcuctl(sim.hostPort(), {"firmware"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(linesWith(sim.log(), "request 100 firmware"), 1u);
    }
}

// Set 1 of every sensor: a plausible factory record (the intrinsics the truth file names, R and
// t a few tenths of a degree and a few millimetres off the truth), its two tables whole, the IMU
// block; every sensor's record its own.
TEST(OcusimLink, Set1HoldsEachSensorsFactoryCalibration) {
    const std::string truthPath = std::filesystem::absolute("link-truth.yml").string();
    OcusimProcess sim({"--truth", truthPath});
    ASSERT_TRUE(sim.started());
    cv::FileStorage truth(truthPath, cv::FileStorage::READ);
    ASSERT_TRUE(truth.isOpened());
    std::set<std::string> records;  // the six records, told apart by their bytes
    for (int id = 0; id < HalvoBase::kSensorCount; ++id) {
        const char* word = HalvoBase::sensorWord(id);
        SCOPED_TRACE(word);
        RunResult run;
        const Calib c = getCalib(sim, 1, HalvoBase::sensorBit(id), &run);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(c.param.size(), sizeof(HalvoBase::CalibParam));
        EXPECT_EQ(c.imu.size(), sizeof(HalvoBase::CaIMUParam));
        records.emplace(c.param.begin(), c.param.end());
        const HalvoBase::CalibParam p = recordOf(c.param);
        const cv::FileNode node = truth[word];
        ASSERT_FALSE(node.empty());
        EXPECT_EQ(p.srcCols, static_cast<int>(node["srcCols"]));
        EXPECT_EQ(p.srcRows, static_cast<int>(node["srcRows"]));
        EXPECT_EQ(p.srcCols * p.srcRows, 640 * 400);
        cv::Mat m1, d2, r, t;
        node["M1"] >> m1;
        node["D2"] >> d2;
        node["R"] >> r;
        node["t"] >> t;
        EXPECT_EQ(p.M1[0], m1.at<double>(0, 0));
        EXPECT_EQ(p.M1[3], m1.at<double>(1, 2));
        EXPECT_EQ(p.D2[0], d2.at<double>(0));
        const sim::StereoExtrinsics stored = sim::extrinsicsOfRecord(p);
        const double rotationOff = sim::rotationAngleDeg(stored.R_cam2_cam1 * cv::Matx33d(r).t());
        EXPECT_GT(rotationOff, 0.1);
        EXPECT_LT(rotationOff, 1.0);
        const double shiftOff = cv::norm(stored.t_cam2_cam1_cm - cv::Vec3d(t));
        EXPECT_GT(shiftOff, 0.1);
        EXPECT_LT(shiftOff, 0.6);
        EXPECT_GT(cv::norm(stored.t_cam2_cam1_cm), 7.0);  // a baseline of 8 to 10 cm
        EXPECT_LT(cv::norm(stored.t_cam2_cam1_cm), 11.0);

        const size_t table = dpu::tableSize(p.dstCols, p.dstRows);
        ASSERT_EQ(c.tables.size(), 2 * table);
        for (const uint8_t* t0 : {c.tables.data(), c.tables.data() + table}) {
            EXPECT_EQ(std::memcmp(t0 + 4, dpu::kMagic, 8), 0);
            EXPECT_EQ(wordAt(t0 + 12), static_cast<uint32_t>(p.dstCols));
            EXPECT_EQ(wordAt(t0 + 16), static_cast<uint32_t>(p.dstRows));
            EXPECT_EQ(wordAt(t0), crc32(0L, t0 + 4, static_cast<uInt>(table - 4)));  // zlib's
        }
    }
    EXPECT_EQ(records.size(), 6u);
    EXPECT_EQ(linesWith(sim.log(), " set 1 sensor "), 18u);  // one line per request
}

// Set 2 starts as set 1; an upload replaces it and is read back byte for byte, the remap reply
// being exactly the two table files in order. Nothing else changes.
TEST(OcusimLink, UploadToSet2IsReadBackByteForByte) {
    OcusimProcess sim;
    ASSERT_TRUE(sim.started());
    const Calib factory = getCalib(sim, 1, 8);
    ASSERT_FALSE(factory.param.empty());
    const Calib set2 = getCalib(sim, 2, 8);
    EXPECT_EQ(set2.param, factory.param);
    EXPECT_EQ(set2.tables, factory.tables);

    std::vector<uint8_t> param = factory.param;
    param[300] ^= 0x5A;  // a changed record
    // Tables whose headers give their size, as ocuctl reads them back only when whole.
    std::vector<uint8_t> t1 = pattern(dpu::tableSize(640, 400), 1),
                         t2 = pattern(dpu::tableSize(640, 400), 2);
    for (std::vector<uint8_t>* t : {&t1, &t2}) {
        const uint32_t size[2] = {640, 400};
        std::memcpy(t->data() + 12, size, sizeof size);
    }
    writeBytes("up-param.dat", param);
    writeBytes("up-t1.dat", t1);
    writeBytes("up-t2.dat", t2);
    const RunResult published =
        runOcuctl(sim.hostPort(), {"publish", "2", "8", "up-param.dat", "up-t1.dat", "up-t2.dat"});
    ASSERT_EQ(published.status, 0) << published.err;

    const Calib back = getCalib(sim, 2, 8);
    EXPECT_EQ(back.param, param);
    std::vector<uint8_t> both = t1;
    both.insert(both.end(), t2.begin(), t2.end());
    EXPECT_EQ(back.tables, both);
    EXPECT_EQ(back.imu, factory.imu);
    EXPECT_EQ(getCalib(sim, 1, 8).param, factory.param);                // set 1 untouched
    EXPECT_EQ(getCalib(sim, 2, 16).param, getCalib(sim, 1, 16).param);  // other sensors too
    const std::string log = sim.log();
    EXPECT_EQ(linesWith(log, "upload 300 set 2 sensor 8 (right) parameters: 2168 bytes stored"),
              1u);
    EXPECT_EQ(linesWith(log, "upload 301 set 2 sensor 8 (right) remap tables: 2048040 bytes"), 1u);
}

// Reads and uploads of a set or sensor that does not exist get nothing and change nothing; a
// single file (302) goes into the addressed set like the others.
TEST(OcusimLink, UnknownSetsAndSensorsAreRefused) {
    OcusimProcess sim;
    ASSERT_TRUE(sim.started());
    RawClient client;
    ASSERT_TRUE(client.connect(sim.port()));
    ASSERT_TRUE(client.sendMessage(request(HalvoWire::CmdPublishFile, 2, 32), pattern(777, 4)));
    ASSERT_TRUE(client.sendMessage(request(HalvoWire::CmdPublishParam, 3, 1), pattern(2168, 9)));
    ASSERT_TRUE(client.sendMessage(request(HalvoWire::CmdCalibParam, 3, 1)));
    ASSERT_TRUE(client.sendMessage(request(HalvoWire::CmdCalibParam, 1, 3)));
    ASSERT_TRUE(client.sendMessage(request(HalvoWire::CmdCalibParam, 2, 1)));
    const auto reply = client.next(3000);
    ASSERT_TRUE(reply);  // only the last one is answered
    EXPECT_EQ(reply->header.command, HalvoWire::CmdCalibParam);
    EXPECT_EQ(reply->header.selector, 2u);
    EXPECT_EQ(reply->body.size(), sizeof(HalvoBase::CalibParam));
    EXPECT_FALSE(client.next(200));
    const std::string log = sim.log();
    EXPECT_EQ(linesWith(log, "no such calibration set or sensor"), 3u);
    EXPECT_EQ(linesWith(log, "upload 302 set 2 sensor 32 (top) file: 777 bytes stored"), 1u);
}

struct FaultCase {
    const char* fault;
    // Runs the checks against a sim with the fault armed.
    void (*check)(OcusimProcess& sim);
};

void checkIgnore100(OcusimProcess& sim) {
    const RunResult first = runOcuctl(sim.hostPort(), {"firmware"});
    EXPECT_EQ(first.status, 1);
    EXPECT_NE(first.err.find("time-out"), std::string::npos) << first.err;
    EXPECT_EQ(runOcuctl(sim.hostPort(), {"firmware"}).status, 0);
    EXPECT_EQ(linesWith(sim.log(), "request 100 set 2 sensor 0 (none): ignored (fault)"), 1u);
}

// The first two parameter requests vanish, the third is answered; the other reads are not
// touched.
void checkIgnore101Twice(OcusimProcess& sim) {
    RawClient client;
    ASSERT_TRUE(client.connect(sim.port()));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(client.sendMessage(request(HalvoWire::CmdCalibParam, 1, 1)));
    ASSERT_TRUE(client.sendMessage(request(HalvoWire::CmdCalibImu, 1, 1)));
    std::vector<uint32_t> codes;
    while (const auto reply = client.next(1000))
        codes.push_back(reply->header.command);
    EXPECT_EQ(codes, (std::vector<uint32_t>{HalvoWire::CmdCalibParam, HalvoWire::CmdCalibImu}));
}

void checkDelay(OcusimProcess& sim) {
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = runOcuctl(sim.hostPort(), {"firmware"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
    EXPECT_EQ(linesWith(sim.log(), "answering in 800 ms (fault)"), 1u);
}

void checkSwapTables(OcusimProcess& sim) {
    const Calib swapped = getCalib(sim, 1, 4);
    const Calib plain = getCalib(sim, 1, 4);
    ASSERT_EQ(swapped.tables.size(), plain.tables.size());
    const size_t half = plain.tables.size() / 2;
    EXPECT_NE(swapped.tables, plain.tables);
    EXPECT_TRUE(
        std::equal(plain.tables.begin() + half, plain.tables.end(), swapped.tables.begin()));
    EXPECT_TRUE(std::equal(plain.tables.begin(), plain.tables.begin() + half,
                           swapped.tables.begin() + half));
    EXPECT_EQ(swapped.param, plain.param);
}

void checkFlipByte(OcusimProcess& sim) {
    const Calib flipped = getCalib(sim, 2, 1);
    const Calib plain = getCalib(sim, 2, 1);
    ASSERT_EQ(flipped.param.size(), plain.param.size());
    size_t differing = 0;
    for (size_t i = 0; i < plain.param.size(); ++i)
        differing += flipped.param[i] != plain.param[i] ? 1 : 0;
    EXPECT_EQ(differing, 1u);
    EXPECT_EQ(flipped.param[plain.param.size() / 2], plain.param[plain.param.size() / 2] ^ 0xFF);
    EXPECT_EQ(flipped.tables, plain.tables);
}

void checkDropAfter(OcusimProcess& sim) {
    const RunResult r = runOcuctl(sim.hostPort(), {"stream", "1", "20", "dropped"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("link lost after saving 5 of 20 frames"), std::string::npos) << r.err;
    EXPECT_EQ(runOcuctl(sim.hostPort(), {"firmware"}).status, 0);  // accepted again
}

// What the client's parser has to step over must not cost a single message.
void checkRepliesSurvive(OcusimProcess& sim, const char* faultLine, size_t faulted) {
    const Calib first = getCalib(sim, 1, 2);
    const Calib second = getCalib(sim, 1, 2);
    ASSERT_EQ(first.param.size(), sizeof(HalvoBase::CalibParam));
    EXPECT_EQ(first.param, second.param);
    EXPECT_EQ(first.tables, second.tables);
    EXPECT_EQ(first.imu, second.imu);
    const RunResult fw = runOcuctl(sim.hostPort(), {"firmware"});
    EXPECT_EQ(fw.status, 0) << fw.err;
    EXPECT_GE(linesWith(sim.log(), faultLine), faulted);
}

void checkGarbage(OcusimProcess& sim) {
    checkRepliesSurvive(sim, "fault: junk before message", 7);
}

// Image messages too, cut inside their large bodies.
void checkCut(OcusimProcess& sim) {
    checkRepliesSurvive(sim, "cut into pieces", 7);
    const RunResult stream = runOcuctl(sim.hostPort(), {"stream", "1", "4", "survived"});
    EXPECT_EQ(stream.status, 0) << stream.err;
    EXPECT_GE(linesWith(sim.log(), "cut into pieces"), 11u);  // 7 replies, 4 frames
}

// One ocusim for all of them, each fault armed on the control channel after the last one was
// cleared: a counted fault is used up by its own check.
TEST(OcusimLink, EachFaultDoesWhatItSays) {
    const FaultCase cases[] = {
        {"ignore 100", checkIgnore100},   {"ignore 101 2", checkIgnore101Twice},
        {"delay 100 800", checkDelay},    {"swap-tables", checkSwapTables},
        {"flip-byte 101", checkFlipByte}, {"drop-after 5", checkDropAfter},
        {"garbage 40", checkGarbage},     {"cut 40", checkCut},
    };
    OcusimProcess sim;
    ASSERT_TRUE(sim.started());
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(sim.command("fault clear"), "ok fault clear");
        ASSERT_EQ(sim.command(std::string("fault ") + c.fault), std::string("ok fault ") + c.fault);
        c.check(sim);
    }
}

// --fault takes the same texts, armed in order before the first client.
TEST(OcusimLink, FaultsFromTheCommandLineAreArmedAtStart) {
    OcusimProcess sim({"--fault", "ignore 101 2", "--fault", "flip-byte 103"});
    ASSERT_TRUE(sim.started());
    RawClient client;
    ASSERT_TRUE(client.connect(sim.port()));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(client.sendMessage(request(HalvoWire::CmdCalibParam, 1, 1)));
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(client.sendMessage(request(HalvoWire::CmdCalibImu, 1, 1)));
    std::vector<WireMessage> replies;
    while (auto reply = client.next(1000))
        replies.push_back(std::move(*reply));
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0].header.command, HalvoWire::CmdCalibParam);
    ASSERT_EQ(replies[1].body.size(), replies[2].body.size());
    EXPECT_NE(replies[1].body, replies[2].body);  // the first IMU reply flipped, the next not
}

TEST(OcusimLink, FaultTextsThatMeanNothingAreRefused) {
    OcusimProcess sim;
    ASSERT_TRUE(sim.started());
    for (const char* bad : {"fault ignore", "fault ignore 42", "fault delay 100",
                            "fault delay 100 0", "fault flip-byte 100", "fault drop-after 0",
                            "fault cut x", "fault battery", "fault melt"})
        EXPECT_EQ(sim.command(bad).rfind("error:", 0), 0u) << bad;
    EXPECT_EQ(sim.command("fault"), "ok firmware-version 133120 battery 87 fault-mask 0x00000000");
    ASSERT_EQ(sim.command("fault ignore 101 2"), "ok fault ignore 101 2");
    EXPECT_EQ(sim.command("fault"),
              "ok firmware-version 133120 battery 87 fault-mask 0x00000000; ignore 101 2");
    ASSERT_EQ(sim.command("fault clear"), "ok fault clear");
    RunResult run;
    getCalib(sim, 1, 1, &run);
    EXPECT_EQ(run.status, 0) << run.err;
}

// Message 303 drops the link; no client gets in during the pause; then all is as before.
TEST(OcusimLink, RebootDropsTheLinkAndComesBack) {
    OcusimProcess sim({"--reboot-pause-ms", "600"});
    ASSERT_TRUE(sim.started());
    {
        RawClient client;
        ASSERT_TRUE(client.connect(sim.port()));
        ASSERT_TRUE(client.sendMessage(request(HalvoWire::CmdReboot, 2)));
        EXPECT_TRUE(client.closedByPeer(3000));
    }
    RawClient during;
    EXPECT_FALSE(during.connect(sim.port()));
    EXPECT_EQ(errno, ECONNREFUSED);
    bool back = false;
    for (int i = 0; i < 50 && !back; ++i) {
        RawClient after;
        back = after.connect(sim.port());
        if (!back)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(back);
    EXPECT_EQ(runOcuctl(sim.hostPort(), {"firmware"}).status, 0);
    EXPECT_EQ(linesWith(sim.log(), "request 303 reboot"), 1u);
}

// A second client waits until the first has gone, then gets its answer.
TEST(OcusimLink, OneClientAtATime) {
    OcusimProcess sim;
    ASSERT_TRUE(sim.started());
    auto first = std::make_unique<RawClient>();
    ASSERT_TRUE(first->connect(sim.port()));
    ASSERT_TRUE(first->sendMessage(request(HalvoWire::CmdFirmwareId, 2)));
    ASSERT_TRUE(first->next(3000));
    RawClient second;
    ASSERT_TRUE(second.connect(sim.port()));
    ASSERT_TRUE(second.sendMessage(request(HalvoWire::CmdFirmwareId, 2)));
    EXPECT_FALSE(second.next(400));
    first.reset();
    const auto reply = second.next(3000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.command, HalvoWire::CmdFirmwareId);
    EXPECT_EQ(reply->body.size(), sizeof(HalvoBase::FirmwareID));
}

// A client that says nothing and subscribes to nothing gives way, after a few seconds, to one
// that waits; one that streams, or that nobody waits behind, is kept.
TEST(OcusimLink, SilentClientGivesWayToAWaitingOne) {
    OcusimProcess sim;
    ASSERT_TRUE(sim.started());
    const struct {
        const char* what;
        bool subscribe;
        bool waiting;
        bool dropped;
    } cases[] = {
        {"silent, another waits", false, true, true},
        {"streaming, another waits", true, true, false},
        {"silent, nobody waits", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t droppedBefore = linesWith(sim.log(), "dropped: silent");
        auto first = std::make_unique<RawClient>();
        ASSERT_TRUE(first->connect(sim.port()));
        if (c.subscribe) {
            MessageHeader vision = request(HalvoWire::CmdVision, 1, 1);
            vision.control = 10;
            ASSERT_TRUE(first->sendMessage(vision));
        } else {
            // Served: the firmware reply shows this one, not a later one, holds the link.
            ASSERT_TRUE(first->sendMessage(request(HalvoWire::CmdFirmwareId, 2)));
            ASSERT_TRUE(first->next(3000));
        }
        RawClient second;
        if (c.waiting) {
            ASSERT_TRUE(second.connect(sim.port()));
            ASSERT_TRUE(second.sendMessage(request(HalvoWire::CmdFirmwareId, 2)));
        }
        const auto start = std::chrono::steady_clock::now();
        if (c.waiting) {
            const auto reply = second.next(6000);
            EXPECT_EQ(c.dropped, reply.has_value());
            if (reply) {
                EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
            }
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(4));
        }
        EXPECT_EQ(c.dropped, first->closedByPeer(200));
        EXPECT_EQ(droppedBefore + (c.dropped ? 1 : 0), linesWith(sim.log(), "dropped: silent"));
        first.reset();
        if (c.waiting && !c.dropped) {
            EXPECT_TRUE(second.next(3000));  // served once the first has gone
        }
    }
}

// Junk from the client (no magic, a partial one, a header with an impossible length) is
// stepped over; the request behind it is answered.
TEST(OcusimLink, JunkFromTheClientIsSkipped) {
    OcusimProcess sim;
    ASSERT_TRUE(sim.started());
    RawClient client;
    ASSERT_TRUE(client.connect(sim.port()));
    std::vector<uint8_t> junk = pattern(5000, 3);
    for (uint8_t& b : junk)
        b = b == 0x12 ? 0 : b;
    junk.insert(junk.end(), {0x12, 0x34, 0x56});
    MessageHeader impossible = request(HalvoWire::CmdCalibParam, 1, 1);
    impossible.length = 12;
    uint8_t header[HalvoWire::kHeaderSize];
    HalvoWire::encodeHeader(impossible, header);
    junk.insert(junk.end(), header, header + sizeof header);
    ASSERT_TRUE(client.sendBytes(junk));
    ASSERT_TRUE(client.sendMessage(request(HalvoWire::CmdFirmwareId, 2)));
    const auto reply = client.next(3000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.command, HalvoWire::CmdFirmwareId);
    EXPECT_FALSE(client.next(200));  // the impossible header was no request
}

// An image subscription for anything but one sensor bit starts nothing.
TEST(OcusimLink, VisionNeedsOneSensor) {
    OcusimProcess sim;
    ASSERT_TRUE(sim.started());
    RawClient client;
    ASSERT_TRUE(client.connect(sim.port()));
    for (const uint32_t mask : {0u, 3u, 64u}) {
        MessageHeader subscribe = request(HalvoWire::CmdVision, 1, mask);
        subscribe.control = 10;
        ASSERT_TRUE(client.sendMessage(subscribe));
    }
    EXPECT_FALSE(client.next(500));
    EXPECT_EQ(linesWith(sim.log(), "ignored, not one sensor"), 3u);
}

// SIGINT, SIGTERM and "quit" all end ocusim cleanly.
TEST(OcusimLink, ExitsCleanlyOnSignalsAndQuit) {
    for (const int signal : {SIGINT, SIGTERM, 0}) {
        SCOPED_TRACE(signal);
        OcusimProcess sim;
        ASSERT_TRUE(sim.started());
        RawClient client;
        ASSERT_TRUE(client.connect(sim.port()));
        ASSERT_TRUE(client.sendMessage(request(HalvoWire::CmdFirmwareId, 2)));
        ASSERT_TRUE(client.next(5000));
        EXPECT_EQ(sim.stop(signal), 0);
        EXPECT_NE(sim.log().find("stopped"), std::string::npos);
        EXPECT_TRUE(client.closedByPeer(3000));
    }
}

// Also in the middle of a stream: the stream thread ends and is joined.
TEST(OcusimLink, ExitsCleanlyWhileStreaming) {
    OcusimProcess sim;
    ASSERT_TRUE(sim.started());
    RawClient client;
    ASSERT_TRUE(client.connect(sim.port()));
    MessageHeader subscribe = request(HalvoWire::CmdVision, 1, 1);
    subscribe.control = 10;
    subscribe.option = 2;
    ASSERT_TRUE(client.sendMessage(subscribe));
    ASSERT_TRUE(client.next(20000));  // streaming
    EXPECT_EQ(sim.stop(SIGTERM), 0);
    const std::string log = sim.log();
    EXPECT_NE(log.find("stream of the front pair ended"), std::string::npos);
    EXPECT_NE(log.find("stopped"), std::string::npos);
    EXPECT_TRUE(client.closedByPeer(3000));
}
