// The requests of the exported client as they appear on the wire, and how their replies are
// waited for, against a scripted peer on 127.0.0.1.
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "client_fixture.h"

using namespace HalvoBase;
using namespace HalvoWire;
using Clock = std::chrono::steady_clock;

namespace {

// Since 13 is odd, all 256 byte values occur before the sequence repeats. Seed 1 gives 1, 14, 27
// and so on; another seed gives other bytes at each position.
Bytes pattern(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 13);
    return bytes;
}

// The stream is closed within the statement, so the file is complete on return. The name comes
// back so that the call can stand directly in an argument list.
std::string writeFile(const std::string& name, const Bytes& bytes) {
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return name;
}

// Answers 101, 102 and 103 with these bodies (an empty one: no answer).
void scriptCalibReplies(CScriptedPeer& peer, const Bytes& param, const Bytes& remap,
                        const Bytes& imu) {
    const std::pair<uint32_t, Bytes> replies[] = {
        {CmdCalibParam, param}, {CmdCalibRemap, remap}, {CmdCalibImu, imu}};
    for (const auto& [command, body] : replies) {
        // The function outlives the loop, so command and body are captured by value.
        peer.onMessage(command, [command = command, body = body](const PeerMessage&) {
            // With an empty body no message goes out at all. A test that wants a reply whose body
            // is empty has to script it itself.
            return body.empty() ? Bytes{} : wireMessage(command, body);
        });
    }
}

// One upload as the peer received it: the words that route it and the whole body.
void expectUpload(const PeerMessage& sent, uint32_t command, uint32_t length, uint32_t selector,
                  uint32_t sensor, const Bytes& body) {
    EXPECT_EQ(command, sent.header.command);
    // The length word counts the header as well: a body of 2168 bytes gives 2212.
    EXPECT_EQ(length, sent.header.length) << command;
    EXPECT_EQ(selector, sent.header.selector) << command;
    EXPECT_EQ(sensor, sent.header.sensor) << command;
    EXPECT_EQ(body, sent.body) << command;
}

}  // namespace

TEST_F(ClientTest, FirmwareRequestAndReply) {
    // Values other than the peer's defaults, so the reply must carry what was set here. The
    // version is one below the default 132867.
    peer.setFirmware(132866, 42, 0x8);
    FirmwareID firmware{};
    ASSERT_TRUE(client->GetFirmwareID(&firmware, 2000));
    EXPECT_EQ(132866u, firmware.firmwareVersion);
    EXPECT_LT(firmware.firmwareVersion, kMinFirmwareVersion);
    EXPECT_EQ(42, firmware.batteryPercent);
    EXPECT_EQ(0x8u, firmware.sensorFaultMask);
    Bytes expected = {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0x64, 0, 0,
                      0,    0x2C, 0,    0,    0, 0, 0, 0,    0, 0x02};
    // The rest of the 44 header bytes is zero. Comparing all raw bytes also shows that linking up
    // sent nothing before the request.
    expected.resize(44, 0);
    EXPECT_EQ(expected, peer.rawBytes());
}

TEST_F(ClientTest, RequestsCarryTheirWords) {
    struct Case {
        const char* what;
        std::function<bool(HalvoClientWin&)> call;
        uint32_t command, control, selector, option, sensor;
    };
    // A count of -1 has to appear as 0xFFFFFFFF in the control word.
    const Case cases[] = {
        {"vision start", [](HalvoClientWin& c) { return c.SubscribeRobotVision(10, 1, 2, 8); }, 200,
         10, 1, 2, 8},
        {"vision stop", [](HalvoClientWin& c) { return c.SubscribeRobotVision(-1, 1, 2, 0); }, 200,
         0xFFFFFFFF, 1, 2, 0},
        {"attitude", [](HalvoClientWin& c) { return c.SubscribeRobotAtt(1); }, 201, 1, 0, 0, 0},
        {"NED", [](HalvoClientWin& c) { return c.SubscribeRobotNed(2); }, 202, 2, 0, 0, 0},
        {"GPS", [](HalvoClientWin& c) { return c.SubscribeRobotGps(3); }, 203, 3, 0, 0, 0},
        {"sonar", [](HalvoClientWin& c) { return c.SubscribeRobotSon(-1); }, 204, 0xFFFFFFFF, 0, 0,
         0},
        {"gimbal", [](HalvoClientWin& c) { return c.SubscribeRobotGim(5); }, 205, 5, 0, 0, 0},
        {"reboot", [](HalvoClientWin& c) { return c.RebootRobot(); }, 303, 0, 2, 0, 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.call(*client)) << c.what;
    }
    // These calls get no reply that shows they arrived, so the test waits for the peer's count.
    // The messages are then in call order, as they share one stream, and cases[i] belongs to
    // sent[i].
    ASSERT_TRUE(peer.waitForMessages(std::size(cases), 2000));
    const auto sent = peer.messages();
    ASSERT_EQ(std::size(cases), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        const Case& c = cases[i];
        const MessageHeader& h = sent[i].header;
        EXPECT_EQ(c.command, h.command) << c.what;
        // Just the header: none of these requests has a body.
        EXPECT_EQ(44u, h.length) << c.what;
        EXPECT_EQ(c.control, h.control) << c.what;
        EXPECT_EQ(c.selector, h.selector) << c.what;
        EXPECT_EQ(c.option, h.option) << c.what;
        EXPECT_EQ(c.sensor, h.sensor) << c.what;
        EXPECT_EQ(0u, h.stamp) << c.what;
        EXPECT_EQ(0u, h.extra) << c.what;
    }
    // The stop message of the vision stream: FF FF FF FF in word 3.
    const Bytes raw = peer.rawBytes();
    // The vision stop is the second message, so it starts at byte 44, and its word 3 covers bytes
    // 56 to 59.
    EXPECT_EQ(Bytes(4, 0xFF), Bytes(raw.begin() + 44 + 12, raw.begin() + 44 + 16));
}

TEST_F(ClientTest, GetCalibSendsThreeRequestsAndReturnsTheReplies) {
    const Bytes param = pattern(sizeof(CalibParam), 1);
    // Two tables of 20 + 192 = 212 bytes each, 424 in all.
    const Bytes remap = pattern(2 * (20 + 4 * 8 * 6), 2);
    const Bytes imu = pattern(sizeof(CaIMUParam), 3);
    scriptCalibReplies(peer, param, remap, imu);
    CalibParam gotParam{};
    CalibRemap gotRemap{};
    CaIMUParam gotImu{};
    ASSERT_TRUE(client->GetCalib(2, 16, &gotParam, &gotRemap, &gotImu, 3000));
    EXPECT_EQ(param, recordBytes(gotParam));
    EXPECT_EQ(imu, recordBytes(gotImu));
    // Asserted before data is read, because the next line takes its range from size.
    ASSERT_EQ(static_cast<int64_t>(remap.size()), gotRemap.size);
    EXPECT_EQ(remap, Bytes(gotRemap.data, gotRemap.data + gotRemap.size));
    EXPECT_EQ(remap.size() / 2, static_cast<size_t>(gotRemap.size / 2));

    const auto sent = requests();
    ASSERT_EQ(3u, sent.size());
    for (size_t i = 0; i < 3; ++i) {
        // The requests go out in the order 101, 102, 103, each with the same set and sensor.
        EXPECT_EQ(101 + i, sent[i].header.command);
        EXPECT_EQ(2u, sent[i].header.selector);
        EXPECT_EQ(16u, sent[i].header.sensor);
        EXPECT_EQ(44u, sent[i].header.length);
    }
}

TEST_F(ClientTest, GetCalibFailsWhenOneReplyIsMissingAndLeavesTheRecordsAlone) {
    // The IMU request gets no answer while the other two do.
    scriptCalibReplies(peer, pattern(sizeof(CalibParam), 1), pattern(100, 2), {});
    CalibParam gotParam;
    // A fill that the pattern would not produce, so a single byte written to the record shows.
    std::memset(&gotParam, 0x5A, sizeof gotParam);
    CalibRemap gotRemap{};
    CaIMUParam gotImu{};
    const auto start = Clock::now();
    EXPECT_FALSE(client->GetCalib(1, 1, &gotParam, &gotRemap, &gotImu, 300));
    // Two replies are not enough to end the wait early: the call uses its whole time-out.
    EXPECT_GE(msSince(start), 300);
    // The parameter reply did arrive, yet it is not copied out, because the records are filled
    // only when all three are in.
    EXPECT_EQ(Bytes(sizeof gotParam, 0x5A), recordBytes(gotParam));
    EXPECT_EQ(nullptr, gotRemap.data);
}

TEST_F(ClientTest, LateReplyDoesNotReleaseTheNextGetCalib) {
    const Bytes remap = pattern(64, 2);
    const Bytes imu = pattern(sizeof(CaIMUParam), 3);
    scriptCalibReplies(peer, {}, remap, imu);
    CalibParam gotParam{};
    CalibRemap gotRemap{};
    CaIMUParam gotImu{};
    EXPECT_FALSE(client->GetCalib(1, 2, &gotParam, &gotRemap, &gotImu, 200));
    // The parameter reply arrives after the time-out...
    ASSERT_TRUE(peer.send(wireMessage(CmdCalibParam, pattern(sizeof(CalibParam), 7))));
    // Makes sure the late reply has been taken in before the next call starts. Without it the
    // reply could arrive during that call and release it properly.
    barrier();
    // ... and the next call, which the peer again leaves without one, is not released by it.
    EXPECT_FALSE(client->GetCalib(1, 2, &gotParam, &gotRemap, &gotImu, 200));
    // Seed 9 differs from the late reply's seed 7, so the final comparison shows which of the two
    // was handed out.
    const Bytes fresh = pattern(sizeof(CalibParam), 9);
    scriptCalibReplies(peer, fresh, remap, imu);
    ASSERT_TRUE(client->GetCalib(1, 2, &gotParam, &gotRemap, &gotImu, 3000));
    EXPECT_EQ(fresh, recordBytes(gotParam));
}

TEST_F(ClientTest, ReplyBodiesOfOtherSizes) {
    // A short parameter body overwrites only its own length; a long IMU body is cut.
    scriptCalibReplies(peer, pattern(100, 1), pattern(5000, 2), pattern(400, 3));
    CalibParam gotParam;
    std::memset(&gotParam, 0x5A, sizeof gotParam);
    CalibRemap gotRemap{};
    CaIMUParam gotImu{};
    ASSERT_TRUE(client->GetCalib(1, 4, &gotParam, &gotRemap, &gotImu, 3000));
    // The first 100 bytes come from the reply and the rest keep the fill: a short parameter record
    // is not padded with zeros.
    Bytes expectedParam = pattern(100, 1);
    expectedParam.resize(sizeof gotParam, 0x5A);
    EXPECT_EQ(expectedParam, recordBytes(gotParam));
    Bytes expectedImu = pattern(400, 3);
    // The reply is longer than the record, so only the part that fits is expected.
    expectedImu.resize(sizeof gotImu);
    EXPECT_EQ(expectedImu, recordBytes(gotImu));
    EXPECT_EQ(5000, gotRemap.size);  // grown past the first 1024 bytes

    // A short firmware body arrives zero-filled.
    peer.onMessage(CmdFirmwareId,
                   [](const PeerMessage&) { return wireMessage(CmdFirmwareId, Bytes(66, 0x01)); });
    FirmwareID firmware;
    std::memset(&firmware, 0xEE, sizeof firmware);
    ASSERT_TRUE(client->GetFirmwareID(&firmware, 3000));
    // The 66 bytes end two bytes into this field: those two are 0x01 and the other two zero, which
    // reads as 0x0101. The version and the battery lie beyond the end, so they are 0 and not the
    // earlier 0xEE.
    EXPECT_EQ(0x0101u, firmware.sensorFaultMask);
    EXPECT_EQ(0u, firmware.firmwareVersion);
    EXPECT_EQ(0, firmware.batteryPercent);
}

TEST_F(ClientTest, FirmwareTimeOutLeavesTheRecordAlone) {
    // Replaces the peer's standard answer with silence, so barrier() cannot be used in this test.
    peer.onMessage(CmdFirmwareId, [](const PeerMessage&) { return Bytes{}; });
    FirmwareID firmware;
    std::memset(&firmware, 0x33, sizeof firmware);
    const auto start = Clock::now();
    EXPECT_FALSE(client->GetFirmwareID(&firmware, 250));
    EXPECT_GE(msSince(start), 250);
    EXPECT_EQ(Bytes(sizeof firmware, 0x33), recordBytes(firmware));
}

TEST_F(ClientTest, PublishCalibSendsParameterThenBothTables) {
    const Bytes param = pattern(2168, 1);
    const Bytes table1 = pattern(1228820, 2);
    const Bytes table2 = pattern(1228820, 3);
    // The files are written in the order of the array, and the same order is expected in the
    // message body.
    const std::string tables[2] = {writeFile("table1.dat", table1),
                                   writeFile("table2.dat", table2)};
    ASSERT_TRUE(client->PublishCalib(2, 32, writeFile("param.dat", param), tables));
    ASSERT_TRUE(peer.waitForMessages(2, 5000));
    const auto sent = peer.messages();
    ASSERT_EQ(2u, sent.size());
    expectUpload(sent[0], CmdPublishParam, 2212, 2, 32, param);
    // Both tables travel in one message: 2 * 1228820 bytes plus the 44 of the header make 2457684.
    expectUpload(sent[1], CmdPublishRemap, 2457684, 2, 32, concat({table1, table2}));
    // The two messages account for every byte on the link, so nothing was sent around them.
    EXPECT_EQ(2212u + 2457684u, peer.rawBytes().size());
}

TEST_F(ClientTest, PublishCalibRefusals) {
    const std::string param = writeFile("p.dat", pattern(2168, 1));
    const std::string empty = writeFile("empty.dat", {});
    const std::string table = writeFile("t.dat", pattern(500, 2));
    // With its header this makes a message of exactly kMaxMessageLength, which is already refused.
    // Used as one of two tables it goes over the limit by more.
    const std::string huge = writeFile("huge.dat", Bytes(kMaxMessageLength - kHeaderSize, 1));
    struct Case {
        const char* what;
        std::string param;
        std::string tables[2];
        std::vector<uint32_t> sent;  // codes on the wire: none, whatever was refused
        // Set 1 unless a case names another, so the file cases cannot fail because of the set.
        int set = 1;
    };
    const Case cases[] = {
        {"empty parameter path", "", {table, table}, {}},
        {"missing parameter file", "missing.dat", {table, table}, {}},
        {"empty parameter file", empty, {table, table}, {}},
        {"parameter file too large for a message", huge, {table, table}, {}},
        {"no table at all", param, {"missing1.dat", "missing2.dat"}, {}},
        {"empty tables", param, {empty, empty}, {}},
        {"one table missing", param, {table, "missing2.dat"}, {}},
        {"tables too large for a message", param, {huge, table}, {}},
        {"a folder as the parameter file", ".", {table, table}, {}},
        {"a folder as a table", param, {".", table}, {}},
        {"calibration set 0", param, {table, table}, {}, 0},
        {"calibration set 3", param, {table, table}, {}, 3},
    };
    for (const Case& c : cases) {
        // The peer keeps the messages of all cases, so only those after this index belong to the
        // present one.
        const size_t before = requests().size();
        EXPECT_FALSE(client->PublishCalib(c.set, 1, c.param, c.tables)) << c.what;
        // Anything the refused call might have sent comes before the barrier's request on the
        // stream and is recorded by now.
        barrier();
        const auto sent = requests();
        std::vector<uint32_t> codes;
        for (size_t i = before; i < sent.size(); ++i)
            codes.push_back(sent[i].header.command);
        // A missing table stops the parameter message too, so all files have to be read before the
        // first send.
        EXPECT_EQ(c.sent, codes) << c.what;
    }
}

TEST_F(ClientTest, PublishOneFile) {
    const Bytes file = pattern(3000, 4);
    // This form sends a single file under its own command and accepts set 7, whereas the form with
    // tables takes 1 and 2 only.
    ASSERT_TRUE(client->PublishCalib(7, 8, writeFile("one.dat", file)));
    EXPECT_FALSE(client->PublishCalib(7, 8, std::string()));
    EXPECT_FALSE(client->PublishCalib(7, 8, std::string("missing.dat")));
    EXPECT_FALSE(client->PublishCalib(7, 8, std::string(".")));
    barrier();
    const auto sent = requests();
    // One message in all: the three refused calls added none.
    ASSERT_EQ(1u, sent.size());
    expectUpload(sent[0], CmdPublishFile, 3044, 7, 8, file);
}

TEST(ClientNotConnected, RequestsFailAtTheSendOrTimeOut) {
    // The client is never asked to link up here, so each call below meets the state without a
    // connection.
    ASSERT_TRUE(HalvoClientWin::SetAircraftOverride("127.0.0.1:9"));
    HalvoClientWin client;
    EXPECT_FALSE(client.HasConnected());
    FirmwareID firmware{};
    auto start = Clock::now();
    EXPECT_FALSE(client.GetFirmwareID(&firmware, 3000));
    // The limit lies far below the 3000 ms time-out, which tells a failed send from a wait.
    EXPECT_LT(msSince(start), 500);  // fails at the send, no wait
    EXPECT_FALSE(client.SubscribeRobotVision(10, 1, 2, 1));
    EXPECT_FALSE(client.SubscribeRobotAtt(1));
    EXPECT_FALSE(client.RebootRobot());
    EXPECT_FALSE(client.isUSB30(0));
    CalibParam param{};
    CalibRemap remap{};
    CaIMUParam imu{};
    start = Clock::now();
    EXPECT_FALSE(client.GetCalib(1, 1, &param, &remap, &imu, 200));
    // GetCalib differs from the firmware request: without a link it still waits out its time-out.
    EXPECT_GE(msSince(start), 200);
    // An upload that cannot go out has failed, even with every file read.
    const std::string tables[2] = {writeFile("nc_t1.dat", pattern(10, 1)),
                                   writeFile("nc_t2.dat", pattern(10, 2))};
    // The files exist and can be read, so only the missing link can make these two calls fail.
    EXPECT_FALSE(client.PublishCalib(2, 1, writeFile("nc_p.dat", pattern(2168, 3)), tables));
    EXPECT_FALSE(client.PublishCalib(2, 1, writeFile("nc_one.dat", pattern(30, 4))));
    // This test does not use the fixture, so it has to reset the shared override itself.
    HalvoClientWin::SetAircraftOverride("");
}

TEST_F(ClientTest, TablesHandedOutStayTheCallersWhileALargerReplyArrives) {
    // The aircraft sends a second, larger remap reply of its own accord while the caller is
    // still reading the first: the tables it holds must not move or change under it.
    const Bytes first = pattern(2000, 2);
    // Much larger than the first reply, so the client needs more room for it than the first tables
    // took.
    const Bytes second = pattern(600000, 5);
    scriptCalibReplies(peer, pattern(sizeof(CalibParam), 1), first, pattern(sizeof(CaIMUParam), 3));
    CalibParam param{};
    CalibRemap remap{};
    CaIMUParam imu{};
    ASSERT_TRUE(client->GetCalib(1, 8, &param, &remap, &imu, 3000));
    ASSERT_TRUE(peer.send(wireMessage(CmdCalibRemap, second)));
    barrier();  // the unsolicited reply has been stored by now
    // The size has to stay with the old tables as well; paired with the new one, a reader would
    // run past their end.
    ASSERT_EQ(static_cast<int64_t>(first.size()), remap.size);
    EXPECT_EQ(first, Bytes(remap.data, remap.data + remap.size));

    // The caller's next GetCalib hands out the newest tables.
    scriptCalibReplies(peer, pattern(sizeof(CalibParam), 1), second,
                       pattern(sizeof(CaIMUParam), 3));
    // The same remap record is passed again and now has to describe the second reply.
    ASSERT_TRUE(client->GetCalib(1, 8, &param, &remap, &imu, 3000));
    EXPECT_EQ(second, Bytes(remap.data, remap.data + remap.size));
}

TEST_F(ClientTest, RepliesSayHowManyBytesArrived) {
    // The records keep the zero-fill and cut rules; the sizes tell a short reply from a whole.
    const struct {
        const char* what;
        // The body sizes the peer sends. The rows cover records that are whole, too short and too
        // long, and tables of 72, 1000, 12 and 0 bytes.
        size_t param, remap, imu;
    } cases[] = {
        {"whole", sizeof(CalibParam), 2 * (20 + 4 * 2 * 2), sizeof(CaIMUParam)},
        {"short parameter record", 100, 1000, sizeof(CaIMUParam)},
        {"long records", sizeof(CalibParam) + 7, 12, sizeof(CaIMUParam) + 1},
        {"empty tables", sizeof(CalibParam), 0, 1},
    };
    for (const auto& c : cases) {
        // An empty body is a reply too: the peer sends the message itself.
        for (const auto& [command, size] : {std::pair<uint32_t, size_t>{CmdCalibParam, c.param},
                                            {CmdCalibRemap, c.remap},
                                            {CmdCalibImu, c.imu}}) {
            // The size is captured by value, as the function is called long after this loop step.
            // Here size 0 still gives a message, with only a header.
            peer.onMessage(command, [command = command, size = size](const PeerMessage&) {
                return wireMessage(command, pattern(size, 4));
            });
        }
        CalibParam param{};
        CalibRemap remap{};
        CaIMUParam imu{};
        HalvoClientWin::CalibReceived received;
        ASSERT_TRUE(client->GetCalib(2, 1, &param, &remap, &imu, 3000, &received)) << c.what;
        // The size counts what arrived and not what was stored: for the long record it is
        // sizeof(CalibParam) + 7, although the record holds 7 bytes fewer.
        EXPECT_EQ(static_cast<int64_t>(c.param), received.param) << c.what;
        EXPECT_EQ(static_cast<int64_t>(c.remap), received.remap) << c.what;
        EXPECT_EQ(static_cast<int64_t>(c.imu), received.imu) << c.what;
        EXPECT_EQ(static_cast<int64_t>(c.remap), remap.size) << c.what;
    }
    for (size_t size : {size_t{0}, size_t{66}, sizeof(FirmwareID), sizeof(FirmwareID) + 4}) {
        peer.onMessage(CmdFirmwareId, [size](const PeerMessage&) {
            return wireMessage(CmdFirmwareId, Bytes(size, 1));
        });
        FirmwareID firmware{};
        // Starts at -1, so a reported 0 for the empty reply differs from a value never written.
        int64_t received = -1;
        ASSERT_TRUE(client->GetFirmwareID(&firmware, 3000, &received)) << size;
        EXPECT_EQ(static_cast<int64_t>(size), received);
    }
}

TEST_F(ClientTest, CalibrationSetsOtherThanOneAndTwoAreRefusedAtOnce) {
    // All three replies are ready, so a call that did send its requests would succeed and show up
    // here.
    scriptCalibReplies(peer, pattern(sizeof(CalibParam), 1), pattern(100, 2),
                       pattern(sizeof(CaIMUParam), 3));
    for (int set : {0, 3, -1, 7}) {
        CalibParam param{};
        CalibRemap remap{};
        CaIMUParam imu{};
        const auto start = Clock::now();
        EXPECT_FALSE(client->GetCalib(set, 1, &param, &remap, &imu, 2000)) << set;
        // Well under the 2000 ms time-out, so the refusal comes without waiting for a reply.
        EXPECT_LT(msSince(start), 500) << set;
    }
    // Flushes the stream, so the empty list below means that nothing was sent and not that it is
    // still on its way.
    barrier();
    EXPECT_TRUE(requests().empty());
}

TEST_F(ClientTest, PublishOnALinkThePeerClosedFails) {
    const std::string tables[2] = {writeFile("pc_t1.dat", pattern(1000, 1)),
                                   writeFile("pc_t2.dat", pattern(1000, 2))};
    const std::string param = writeFile("pc_p.dat", pattern(2168, 3));
    peer.closeConnection();
    const auto start = Clock::now();
    // The client learns of the close on its own time, so the test waits up to 3 seconds for it to
    // notice. The uploads then meet a link known to be down.
    while (client->HasConnected() && msSince(start) < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The files are readable, so both forms fail because of the link.
    EXPECT_FALSE(client->PublishCalib(2, 1, param, tables));
    EXPECT_FALSE(client->PublishCalib(2, 1, param));
}

TEST_F(ClientTest, TelemetryCallbackMayDisconnect) {
    // The callback runs on the receive thread, which must not wait for itself to go idle.
    struct Context {
        // Passed to the callback as its context pointer. The counter is atomic because the receive
        // thread raises it while the test thread reads it.
        HalvoClientWin* client;
        std::atomic<int> calls{0};
    } context{client.get()};
    client->SetAttCallback(
        [](void* c, void*) {
            auto* self = static_cast<Context*>(c);
            self->client->DisconnectFromRobot();
            ++self->calls;
        },
        &context);
    // The message that triggers the callback, and with it the disconnect.
    ASSERT_TRUE(peer.send(wireMessage(CmdAtt, Bytes(56, 1))));
    const auto start = Clock::now();
    while (client->HasConnected() && msSince(start) < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(client->HasConnected());
    // The loop allows 5 seconds, but a disconnect that waited for its own thread would take longer
    // than this limit.
    EXPECT_LT(msSince(start), 1000);
    EXPECT_EQ(1, context.calls.load());
    // The link comes back when asked, and works.
    client->SetAttCallback(nullptr, nullptr);
    // The callback is cleared first, so a later attitude message could not disconnect the new
    // link.
    ASSERT_TRUE(client->ConvertUSB2NET(3000));
    barrier();
    // One connection from SetUp() and one from the call above.
    EXPECT_EQ(2, peer.connectionsAccepted());
}

TEST_F(ClientTest, WaitsEndAtOnceWhenThePeerClosesTheLink) {
    // The firmware request is answered by closing; the parameter reply stops half-way through
    // its body and the link closes.
    const struct {
        const char* what;
        uint32_t command;
        // Each call waits up to 3000 ms, twice the limit checked below, so running into the
        // time-out would fail the test.
        std::function<bool(HalvoClientWin&)> call;
    } cases[] = {
        {"firmware", CmdFirmwareId,
         [](HalvoClientWin& c) {
             FirmwareID firmware{};
             return c.GetFirmwareID(&firmware, 3000);
         }},
        {"calibration mid-body", CmdCalibParam,
         [](HalvoClientWin& c) {
             CalibParam param{};
             CalibRemap remap{};
             CaIMUParam imu{};
             return c.GetCalib(1, 1, &param, &remap, &imu, 3000);
         }},
    };
    for (const auto& c : cases) {
        // The case before ended with the link closed, so this one has to link up again.
        if (!client->HasConnected()) {
            ASSERT_TRUE(client->ConvertUSB2NET(3000)) << c.what;
        }
        // Runs on the peer's thread, where closeConnection() only starts the close and the serving
        // loop completes it.
        peer.onMessage(c.command, [this, command = c.command](const PeerMessage&) {
            const Bytes whole = wireMessage(command, pattern(sizeof(CalibParam), 1));
            if (command != CmdFirmwareId)
                peer.send(Bytes(whole.begin(), whole.begin() + 1000));
            peer.closeConnection();
            // Nothing more to send: the close is the answer.
            return Bytes{};
        });
        const auto start = Clock::now();
        EXPECT_FALSE(c.call(*client)) << c.what;
        EXPECT_LT(msSince(start), 1500) << c.what;
        EXPECT_FALSE(client->HasConnected()) << c.what;
    }
}
