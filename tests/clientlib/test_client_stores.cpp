// What the exported client keeps of the stream: frames assembled from image parts, telemetry,
// and how the link behaves around them, against a scripted peer on 127.0.0.1.
#include <atomic>
#include <cstring>
#include <limits>

#include "client_fixture.h"

using namespace HalvoBase;
using namespace HalvoWire;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSensor = 8;

// Each body byte is the low eight bits of stamp * 31 + partBit + i, so bytes from another part,
// another picture or a shifted position fail a comparison. Stamp 1 with part bit 2 gives 33, 34,
// 35 and so on. The last header value, stamp + 1000, is what
// FrameCompletionFollowsTheRequiredParts expects in frame.extra.
Bytes part(uint32_t partBit, uint64_t stamp, size_t size = 100, uint32_t sensor = kSensor) {
    Bytes body(size);
    for (size_t i = 0; i < size; ++i)
        body[i] = static_cast<uint8_t>(stamp * 31 + partBit + i);
    return wireMessage(CmdVision, body, partBit, sensor, stamp, stamp + 1000);
}

// The message must be at least kHeaderSize bytes long; the header is cut off without a check.
Bytes bodyOf(const Bytes& message) {
    return Bytes(message.begin() + kHeaderSize, message.end());
}

// Drains one sensor's store and returns the stamps in the order they were handed out. It stops at
// the first refusal, so callers run barrier() first; otherwise a frame still on its way would be
// missing from the list.
std::vector<int64_t> takeAll(HalvoClientWin& client, int sensorBit = kSensor) {
    std::vector<int64_t> stamps;
    RobotVision frame{};
    while (client.GetRobotVision(sensorBit, &frame, 0, 1000))
        stamps.push_back(frame.timestamp);
    return stamps;
}

// Telemetry records with a chosen time stamp, wherever the kind keeps it.
template <typename Record>
Bytes telemetry(uint32_t command, uint64_t stamp, uint8_t fill = 0) {
    Record record;
    // The fill goes in first and the stamp after it, or the stamp would be overwritten. Since the
    // whole record is filled, tests can recognise a record by any byte outside its stamp.
    std::memset(&record, fill, sizeof record);
    record.timestamp = stamp;
    return wireMessage(command, recordBytes(record));
}

}  // namespace

TEST(ClientFresh, NothingConnectedNothingStored) {
    HalvoClientWin client;
    EXPECT_FALSE(client.HasConnected());
    RobotVision frame{};
    const auto start = Clock::now();
    EXPECT_FALSE(client.GetRobotVision(1, &frame, 0, 1000));
    // With no link this call must fail at once: the 100 ms limit below covers all the calls in
    // this test, so the 5000 passed here may not turn into a wait.
    EXPECT_FALSE(client.GetRobotVision(1, &frame, 5000, 5000));
    RobotAtt att{};
    EXPECT_FALSE(client.GetRobotAtt(0, &att));
    EXPECT_EQ(0, client.GetRobotAttEx(0, 100, &att));
    client.DisconnectFromRobot();
    client.DisconnectFromRobot();
    EXPECT_LT(msSince(start), 100);
    EXPECT_FALSE(client.isUSB30(0));
}

// The texts cover a missing port, an empty port, an empty host, port 0, one above the largest port
// 65535, trailing letters and a negative number. EXPECT lets the loop go on after a failure, and
// the streamed text names the one that failed.
TEST(ClientFresh, MalformedOverrideIsRefused) {
    for (const char* text : {"127.0.0.1", "127.0.0.1:", ":5673", "127.0.0.1:0", "127.0.0.1:65536",
                             "127.0.0.1:12ab", "127.0.0.1:-5"}) {
        EXPECT_FALSE(HalvoClientWin::SetAircraftOverride(text)) << text;
    }
}

TEST_F(ClientTest, FrameCompletionFollowsTheRequiredParts) {
    struct Case {
        int required;
        std::vector<uint32_t> parts;
        bool complete;
    };
    // A part outside the required set arriving first makes the parts differ from the set for
    // good: no frame, however the rest arrives.
    const Case cases[] = {{1, {1}, true},       {3, {1}, false},       {3, {1, 2}, true},
                          {3, {2, 1}, true},    {3, {1, 4}, false},    {7, {1, 2}, false},
                          {7, {4, 1, 2}, true}, {7, {1, 8, 2}, false}, {1, {2}, false},
                          {1, {2, 1}, false},   {1, {4, 1}, false},    {3, {4, 1, 2}, false}};
    // Stamps go up by one per case, so a part left from an earlier case cannot be joined to this
    // one, and the stamp in a failure message is also the case's position in the table, counted
    // from 1.
    uint64_t stamp = 1;
    for (const Case& c : cases) {
        ASSERT_TRUE(client->SubscribeRobotVision(10, c.required, 2, kSensor));
        std::vector<Bytes> sent;
        for (uint32_t bit : c.parts) {
            // Sizes differ by part (51, 52 and 54 bytes for bits 1, 2 and 4), so a part put in the
            // wrong slot already fails on its size.
            sent.push_back(part(bit, stamp, 50 + bit));
            ASSERT_TRUE(peer.send(sent.back()));
        }
        barrier();
        RobotVision frame{};
        ASSERT_EQ(c.complete, client->GetRobotVision(kSensor, &frame, 0, 0))
            << "required " << c.required << ", stamp " << stamp;
        if (c.complete) {
            EXPECT_EQ(static_cast<int64_t>(stamp), frame.timestamp);
            EXPECT_EQ(static_cast<int64_t>(stamp + 1000), frame.extra);
            for (size_t i = 0; i < c.parts.size(); ++i) {
                // Part bits 1, 2 and 4 belong in slots 0, 1 and 2. The complete cases hold no
                // other bit, so the last branch can only mean 4 here.
                const int index = c.parts[i] == 1 ? 0 : c.parts[i] == 2 ? 1 : 2;
                ASSERT_EQ(50u + c.parts[i], frame.size[index]);
                EXPECT_EQ(bodyOf(sent[i]),
                          Bytes(frame.data[index], frame.data[index] + frame.size[index]));
            }
            for (int index = 0; index < 3; ++index) {
                // Slots that were not asked for must be empty. With required 3, bits 0 and 1 are
                // set, so only slot 2 is checked; with required 7 none is.
                if ((c.required & (1 << index)) == 0) {
                    EXPECT_EQ(nullptr, frame.data[index]);
                    EXPECT_EQ(0u, frame.size[index]);
                }
            }
            // Taking a frame removes it, so a second request finds nothing.
            EXPECT_FALSE(client->GetRobotVision(kSensor, &frame, 0, 0));
        }
        ++stamp;
    }
}

TEST_F(ClientTest, FramesSentRightAfterTheSubscriptionCount) {
    // The aircraft may answer before the send call has returned.
    peer.onMessage(CmdVision, [](const PeerMessage& m) {
        return m.header.control == 10 ? part(1, 1) : Bytes{};
    });
    // Whether the answer overtakes the return of the send call is a matter of timing, hence the
    // repeats. Part 1 alone is half a frame for the first subscription and a whole one for the
    // second, so exactly one frame must come out: an empty list means the early answer was lost,
    // two frames that one was kept too many.
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(client->SubscribeRobotVision(10, 3, 2, kSensor));  // required parts 3 ...
        ASSERT_TRUE(client->SubscribeRobotVision(10, 1, 2, kSensor));  // ... then 1
        barrier();
        EXPECT_EQ((std::vector<int64_t>{1}), takeAll(*client)) << "round " << round;
    }
}

TEST_F(ClientTest, FramesAreTakenOldestFirstPerSensor) {
    ASSERT_TRUE(client->SubscribeRobotVision(10, 1, 2, kSensor));
    // Sent out of order on purpose: the frames must come out by stamp, not by arrival.
    for (uint64_t stamp : {30u, 10u, 20u})
        ASSERT_TRUE(peer.send(part(1, stamp)));
    ASSERT_TRUE(peer.send(part(1, 5, 10, 16)));
    ASSERT_TRUE(peer.send(part(1, 6, 10, 3)));  // not a sensor bit: kept with sensor bit 1
    barrier();
    EXPECT_EQ((std::vector<int64_t>{10, 20, 30}), takeAll(*client));
    EXPECT_EQ((std::vector<int64_t>{5}), takeAll(*client, 16));
    EXPECT_EQ((std::vector<int64_t>{6}), takeAll(*client, 1));
    // The three stores used above are drained by now, so whatever store 99 may stand for, no frame
    // is left to find.
    EXPECT_TRUE(takeAll(*client, 99).empty());
}

TEST_F(ClientTest, FortiethIncompleteFrameIsKeptTheNextPartPurges) {
    ASSERT_TRUE(client->SubscribeRobotVision(10, 3, 2, kSensor));
    // One whole frame plus stamps 2 to 40 with only part 1 makes 40 records, the most that are
    // kept without a purge.
    ASSERT_TRUE(peer.send(concat({part(1, 1), part(2, 1)})));
    for (uint64_t stamp = 2; stamp <= 40; ++stamp)
        ASSERT_TRUE(peer.send(part(1, stamp)));
    barrier();
    EXPECT_EQ((std::vector<int64_t>{1}), takeAll(*client));  // 40 records: no purge yet

    // Taking frame 1 left 39 records, so it is sent again to bring the count back to 40. It is
    // whole but not taken before the purge, and the purge removes it as well: only 41 comes out at
    // the end.
    ASSERT_TRUE(peer.send(concat({part(1, 1), part(2, 1)})));
    ASSERT_TRUE(peer.send(part(1, 41)));  // arrives with 40 stored: purges, then is stored
    ASSERT_TRUE(peer.send(part(2, 41)));
    ASSERT_TRUE(peer.send(part(2, 40)));  // its part 1 went with the purge
    barrier();
    EXPECT_EQ((std::vector<int64_t>{41}), takeAll(*client));
}

TEST_F(ClientTest, StoppingTheStreamLeavesNoFrame) {
    ASSERT_TRUE(client->SubscribeRobotVision(10, 1, 2, kSensor));
    for (uint64_t stamp = 1; stamp <= 5; ++stamp)
        ASSERT_TRUE(peer.send(part(1, stamp)));
    barrier();
    ASSERT_TRUE(client->SubscribeRobotVision(-1, 1, 2, 0));
    // There is no barrier() before this: the five waiting frames must be gone by the time the
    // subscribe call returns.
    EXPECT_TRUE(takeAll(*client).empty());
}

TEST_F(ClientTest, LargeImageArrivesWholeAcrossManyChunks) {
    ASSERT_TRUE(client->SubscribeRobotVision(10, 1, 2, kSensor));
    const Bytes big = part(1, 9, 3u << 20);
    const Bytes garbage = {0x12, 0x34, 0x00, 0x12, 0x12, 0x34, 0x56};
    // Stray bytes stand before, between and after the two messages. The parser has to skip them
    // and find the next header each time; the 7-byte second picture shows that it is in step again
    // after the large one.
    ASSERT_TRUE(peer.send(concat({garbage, big, garbage, part(1, 10, 7), garbage})));
    barrier();
    RobotVision frame{};
    ASSERT_TRUE(client->GetRobotVision(kSensor, &frame, 0, 0));
    ASSERT_EQ(3u << 20, frame.size[0]);
    EXPECT_EQ(bodyOf(big), Bytes(frame.data[0], frame.data[0] + frame.size[0]));
    ASSERT_TRUE(client->GetRobotVision(kSensor, &frame, 0, 0));
    EXPECT_EQ(10, frame.timestamp);
}

TEST_F(ClientTest, ImagesAcrossTheReturnToTheBufferFrontArriveWhole) {
    // 1 MiB pictures, one at a time, until the 200 MiB buffer's write position has gone back to
    // its front: the picture that was arriving then must come out whole all the same.
    ASSERT_TRUE(client->SubscribeRobotVision(10, 1, 2, kSensor));
    const uint8_t* previous = nullptr;
    int returns = 0;
    // Each message is 1 MiB plus a header, so 200 of them come to slightly more than 200 MiB. That
    // is why the write position goes back once, and only once.
    for (uint64_t stamp = 1; stamp <= 200; ++stamp) {
        const Bytes sent = part(1, stamp, 1u << 20);
        ASSERT_TRUE(peer.send(sent));
        RobotVision frame{};
        const auto start = Clock::now();
        // The picture is polled for, up to 5 s. If it never comes, the stamp check below is what
        // fails.
        while (!client->GetRobotVision(kSensor, &frame, 0, 0) && msSince(start) < 5000) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_EQ(static_cast<int64_t>(stamp), frame.timestamp);
        ASSERT_EQ(1u << 20, frame.size[0]);
        ASSERT_EQ(0, std::memcmp(sent.data() + kHeaderSize, frame.data[0], frame.size[0]))
            << "picture " << stamp << " torn";
        // frame.data points into the receive buffer, so an address below the previous picture's
        // means the write position has gone back to the front. The first picture has nothing to be
        // compared with.
        if (previous != nullptr && frame.data[0] < previous)
            ++returns;
        previous = frame.data[0];
    }
    EXPECT_EQ(1, returns);
}

TEST_F(ClientTest, AttitudeStoreKeepsTheNewest1024) {
    Bytes stream;
    for (uint64_t stamp = 1; stamp <= 1025; ++stamp) {
        // The fill is the stamp's low byte, so number 1025 carries 1025 - 1024 = 1 in its body.
        const Bytes m = telemetry<RobotAtt>(CmdAtt, stamp * 10, static_cast<uint8_t>(stamp));
        stream.insert(stream.end(), m.begin(), m.end());
    }
    ASSERT_TRUE(peer.send(stream));
    barrier();
    // The range getter takes no array size, so the caller has to provide room for every match. The
    // array is larger than the 1024 expected, leaving some room should the store keep too many.
    std::vector<RobotAtt> all(1100);
    ASSERT_EQ(1024, client->GetRobotAttEx(0, std::numeric_limits<int64_t>::max(), all.data()));
    EXPECT_EQ(20u, all.front().timestamp);  // the first one gave way
    EXPECT_EQ(10250u, all[1023].timestamp);
    EXPECT_EQ(static_cast<uint8_t>(1025), all[1023].body[0]);
}

// The same getters over every telemetry kind: its record, its wire command and the three calls
// that serve it.
template <typename R, uint32_t Command, bool (HalvoClientWin::*Latest)(int64_t, R*),
          int (HalvoClientWin::*Range)(int64_t, int64_t, R*),
          void (HalvoClientWin::*Callback)(HalvoClientWin::RecordCallback, void*)>
struct Kind {
    using Record = R;
    static constexpr uint32_t command = Command;
    // Because R is part of the getter's type, pairing a getter with another kind's record does not
    // compile. The command and the callback setter carry no such check, so their place in the list
    // below has to be right.
    static bool latest(HalvoClientWin& c, int64_t t, R* r) { return (c.*Latest)(t, r); }
    static int range(HalvoClientWin& c, int64_t f, int64_t t, R* r) { return (c.*Range)(f, t, r); }
    static void callback(HalvoClientWin& c, HalvoClientWin::RecordCallback f, void* x) {
        (c.*Callback)(f, x);
    }
};
using C = HalvoClientWin;
using TelemetryKinds = ::testing::Types<
    Kind<RobotAtt, CmdAtt, &C::GetRobotAtt, &C::GetRobotAttEx, &C::SetAttCallback>,
    Kind<RobotNED, CmdNed, &C::GetRobotNed, &C::GetRobotNedEx, &C::SetNedCallback>,
    Kind<RobotGPS, CmdGps, &C::GetRobotGps, &C::GetRobotGpsEx, &C::SetGpsCallback>,
    Kind<RobotSon, CmdSon, &C::GetRobotSon, &C::GetRobotSonEx, &C::SetSonarCallback>,
    Kind<RobotGim, CmdGim, &C::GetRobotGim, &C::GetRobotGimEx, &C::SetGimbalCallback>>;

// The base class is ClientTest for every kind, but the test bodies are templates, which is why
// they reach peer, client and barrier() through this->.
template <typename K>
class TelemetryTest : public ClientTest {};
TYPED_TEST_SUITE(TelemetryTest, TelemetryKinds);

TYPED_TEST(TelemetryTest, LatestAtAndRange) {
    using K = TypeParam;
    using Record = typename K::Record;
    for (uint64_t stamp : {300u, 100u, 200u, 400u}) {
        ASSERT_TRUE(this->peer.send(telemetry<Record>(K::command, stamp, uint8_t(stamp / 100))));
    }
    // A record with a stamp already stored replaces it; the stamp sits where the kind keeps it.
    ASSERT_TRUE(this->peer.send(telemetry<Record>(K::command, 200, 0x77)));
    this->barrier();
    HalvoClientWin& c = *this->client;
    Record r{};
    // The answer is the first record at or after the time asked: 150 gives 200. When there is
    // none, as for 401, or when the time is negative, it is the newest, 400.
    const struct {
        int64_t asked;
        uint64_t got;
    } latest[] = {{150, 200}, {200, 200}, {0, 100}, {401, 400}, {-1, 400}};
    for (const auto& l : latest) {
        ASSERT_TRUE(K::latest(c, l.asked, &r)) << l.asked;
        EXPECT_EQ(l.got, r.timestamp) << l.asked;
    }
    ASSERT_TRUE(K::latest(c, 200, &r));
    // Looks at a byte the stamp does not cover: byte 8 when the stamp comes first in the record,
    // byte 0 otherwise. Finding 0x77 there shows that the later record with stamp 200 replaced the
    // earlier one, which was filled with 2.
    const size_t fillAt = offsetof(Record, timestamp) == 0 ? sizeof(uint64_t) : 0;
    EXPECT_EQ(0x77, reinterpret_cast<const uint8_t*>(&r)[fillAt]);
    Record out[8]{};
    // Both ends belong to the range, so 200..200 finds one record. A reversed range such as
    // 300..100 finds none; its ends are not swapped. Stamp 200 was sent twice but must be listed
    // once.
    const struct {
        int64_t from, to;
        std::vector<uint64_t> stamps;
    } ranges[] = {{100, 400, {100, 200, 300, 400}},
                  {150, 350, {200, 300}},
                  {401, 1000, {}},
                  {300, 100, {}},
                  {200, 200, {200}}};
    for (const auto& rg : ranges) {
        const int n = K::range(c, rg.from, rg.to, out);
        // This has to be an ASSERT: with a larger n the loop below would read past the end of
        // rg.stamps.
        ASSERT_EQ(static_cast<int>(rg.stamps.size()), n) << rg.from << ".." << rg.to;
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(rg.stamps[i], out[i].timestamp);
    }
}

TYPED_TEST(TelemetryTest, CallbackGetsEachStoredRecordAndMayUseTheGetters) {
    using K = TypeParam;
    using Record = typename K::Record;
    struct Seen {
        HalvoClientWin* client;
        std::vector<uint64_t> stamps;  // written on the receive thread, read after barrier()
        std::vector<uint64_t> viaGetter;
    } seen{this->client.get(), {}, {}};
    // The lambda captures nothing, so everything it needs travels through the context pointer.
    // seen must therefore outlive the callback's use.
    K::callback(
        *this->client,
        [](void* context, void* record) {
            auto* s = static_cast<Seen*>(context);
            const auto* r = static_cast<const Record*>(record);
            s->stamps.push_back(r->timestamp);
            Record again{};
            // The getter is called from inside the callback, which would hang if the library held
            // a non-recursive store lock meanwhile. It also shows the order: if record 6 were
            // stored only after its callback, this would find 5.
            if (K::latest(*s->client, static_cast<int64_t>(r->timestamp), &again)) {
                s->viaGetter.push_back(again.timestamp);
            }
        },
        &seen);
    ASSERT_TRUE(this->peer.send(telemetry<Record>(K::command, 5)));
    ASSERT_TRUE(this->peer.send(telemetry<Record>(K::command, 6)));
    this->barrier();
    // A null callback switches the calls off, so record 7 must not appear in either list.
    K::callback(*this->client, nullptr, &seen);
    ASSERT_TRUE(this->peer.send(telemetry<Record>(K::command, 7)));
    this->barrier();
    EXPECT_EQ((std::vector<uint64_t>{5, 6}), seen.stamps);
    EXPECT_EQ((std::vector<uint64_t>{5, 6}), seen.viaGetter);
}

TEST_F(ClientTest, OneContextServesAllCallbacks) {
    struct Count {
        int att = 0;
        int son = 0;
    };
    // Both callbacks cast their context to Count. They have to agree on the type, because the
    // context given to the sonar setter is also the one the attitude callback receives.
    Count first, second;
    client->SetAttCallback([](void* c, void*) { ++static_cast<Count*>(c)->att; }, &first);
    client->SetSonarCallback([](void* c, void*) { ++static_cast<Count*>(c)->son; }, &second);
    ASSERT_TRUE(
        peer.send(concat({telemetry<RobotAtt>(CmdAtt, 1), telemetry<RobotSon>(CmdSon, 1)})));
    barrier();
    EXPECT_EQ(0, first.att + first.son);  // the last setter's context is the one used
    EXPECT_EQ(1, second.att);
    EXPECT_EQ(1, second.son);
}

TEST_F(ClientTest, TelemetryBodiesOfOtherSizes) {
    // Short: zero-filled; long: cut to the record.
    Bytes shortBody(20, 0x11);
    Bytes longBody(100, 0x22);
    ASSERT_TRUE(peer.send(wireMessage(CmdGim, shortBody)));
    ASSERT_TRUE(peer.send(wireMessage(CmdSon, longBody)));
    barrier();
    RobotGim gim;
    // Filled with 0xEE first, so that the zeros expected below must have been written by the
    // getter and were not there before.
    std::memset(&gim, 0xEE, sizeof gim);
    ASSERT_TRUE(client->GetRobotGim(0, &gim));
    // The 20 bytes sent end before this kind's stamp, so it reads as zero. Byte 19 is the last one
    // received and byte 20 the first one filled in.
    EXPECT_EQ(0u, gim.timestamp);
    EXPECT_EQ(0x11, gim.body[19]);
    EXPECT_EQ(0, gim.body[20]);
    RobotSon son{};
    ASSERT_TRUE(client->GetRobotSon(0, &son));
    EXPECT_EQ(0x2222222222222222u, son.timestamp);
    EXPECT_EQ(0x22, son.body[7]);
    // How many bytes each record was made from.
    int64_t received = -1;
    ASSERT_TRUE(client->GetRobotGim(0, &gim, &received));
    EXPECT_EQ(20, received);
    ASSERT_TRUE(client->GetRobotSon(0, &son, &received));
    // The count is what arrived, 100 bytes, not what was left after cutting to the record size.
    EXPECT_EQ(100, received);
    RobotAtt att{};
    ASSERT_TRUE(peer.send(wireMessage(CmdAtt, Bytes(sizeof att, 0x01))));
    barrier();
    ASSERT_TRUE(client->GetRobotAtt(0, &att, &received));
    EXPECT_EQ(static_cast<int64_t>(sizeof att), received);
}

TEST_F(ClientTest, SubscribingEmptiesTheTelemetryStoresToo) {
    ASSERT_TRUE(peer.send(telemetry<RobotGPS>(CmdGps, 3)));
    barrier();
    RobotGPS gps{};
    ASSERT_TRUE(client->GetRobotGps(0, &gps));
    ASSERT_TRUE(client->SubscribeRobotVision(-1, 1, 2, 0));
    // As with the frames, the store must be empty as soon as the subscribe call returns, even
    // though this call stops the stream.
    EXPECT_FALSE(client->GetRobotGps(0, &gps));
}

TEST_F(ClientTest, PeerClosingIsALostLink) {
    peer.closeConnection();
    const auto start = Clock::now();
    // The client notices the closing on its own time, so the state is polled for up to 3 s.
    while (client->HasConnected() && msSince(start) < 3000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(client->HasConnected());
    // The library does not reconnect by itself; asking again does.
    EXPECT_EQ(1, peer.connectionsAccepted());
    ASSERT_TRUE(client->ConvertUSB2NET(3000));
    EXPECT_TRUE(client->HasConnected());
    barrier();
    EXPECT_EQ(2, peer.connectionsAccepted());
}

TEST_F(ClientTest, DisconnectClosesTheLinkAndASecondCallReturnsAtOnce) {
    client->DisconnectFromRobot();  // waits for the receive to go idle: up to its 1 s time-out
    EXPECT_FALSE(client->HasConnected());
    const auto start = Clock::now();
    client->DisconnectFromRobot();
    EXPECT_LT(msSince(start), 50);
    FirmwareID firmware{};
    EXPECT_FALSE(client->GetFirmwareID(&firmware, 100));
}

TEST_F(ClientTest, ConvertOnAConnectedClientSucceedsAtOnce) {
    const auto start = Clock::now();
    EXPECT_TRUE(client->ConvertUSB2NET(3000));
    EXPECT_TRUE(client->ConnectToRobot(0));
    EXPECT_LT(msSince(start), 1000);
    // Still one connection: neither call may open a second link next to the live one.
    EXPECT_EQ(1, peer.connectionsAccepted());
}

TEST_F(ClientTest, DestructionWhileStreaming) {
    ASSERT_TRUE(client->SubscribeRobotVision(10, 1, 2, kSensor));
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        // The loop ends on stop or on the first send that fails, so a link closed by the client
        // ends it as well.
        for (uint64_t stamp = 1; !stop && peer.send(part(1, stamp, 20000)); ++stamp) {
        }
    });
    std::atomic<int> taken{0};
    std::thread viewer([&] {
        RobotVision frame{};
        while (!stop) {
            if (client->GetRobotVision(kSensor, &frame, 0, 1000))
                ++taken;
        }
    });
    const auto waitStart = Clock::now();
    while (taken < 20 && msSince(waitStart) < 5000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // An EXPECT, not an ASSERT: returning here would destroy two threads that have not been
    // joined, which ends the whole program.
    EXPECT_GE(taken, 20);
    stop = true;
    // The viewer calls the client, so it must be finished before client.reset(). The sender uses
    // only the peer and may still be in a send while the client is destroyed.
    viewer.join();
    const auto start = Clock::now();
    client.reset();
    // Leaves room for the receive time-out of up to 1 s that a disconnect may have to wait for.
    EXPECT_LT(msSince(start), 1500);
    sender.join();
}

TEST_F(ClientTest, AssignedClientsShareOneLink) {
    auto other = std::make_unique<HalvoClientWin>();
    EXPECT_FALSE(other->HasConnected());
    *other = *client;
    EXPECT_TRUE(other->HasConnected());
    HalvoClientWin copy(*other);
    // Dropping one owner must not close the link. The same is tried again below with other, after
    // which copy is the last one holding it.
    client.reset();  // the link lives on in the other two
    EXPECT_TRUE(copy.HasConnected());
    FirmwareID firmware{};
    EXPECT_TRUE(copy.GetFirmwareID(&firmware, 3000));
    other.reset();
    EXPECT_TRUE(copy.GetFirmwareID(&firmware, 3000));
}

TEST_F(ClientTest, FrameOverwrittenBeforeItIsTakenIsDroppedAndCounted) {
    // A slow reader: one 5 MB picture waits while more than the 200 MiB receive buffer's worth
    // of another sensor's pictures streams past it.
    ASSERT_TRUE(client->SubscribeRobotVision(10, 1, 2, kSensor));
    const Bytes waiting = part(1, 1, 5u << 20);
    ASSERT_TRUE(peer.send(waiting));
    const Bytes filler = part(1, 2, 5u << 20, 16);
    // 44 pictures of 5 MiB make 220 MiB, which is more than the whole buffer, so the bytes of the
    // waiting picture are certainly written over.
    for (int i = 0; i < 44; ++i)
        ASSERT_TRUE(peer.send(filler));
    ASSERT_TRUE(peer.send(part(1, 3, 1000)));
    barrier();
    RobotVision frame{};
    // One call is enough: it passes over the overwritten frame, counts it and hands out the next
    // good one.
    ASSERT_TRUE(client->GetRobotVision(kSensor, &frame, 0, 0));
    EXPECT_EQ(3, frame.timestamp);  // the overwritten frame 1 is never handed out
    EXPECT_EQ(1, client->GetRobotVisionDropped(kSensor));
    EXPECT_EQ(0, client->GetRobotVisionDropped(16));
    // A new subscription starts the count again.
    ASSERT_TRUE(client->SubscribeRobotVision(10, 1, 2, kSensor));
    EXPECT_EQ(0, client->GetRobotVisionDropped(kSensor));
}

TEST_F(ClientTest, FrameTakenTellsWhetherItIsStillIntact) {
    ASSERT_TRUE(client->SubscribeRobotVision(10, 1, 2, kSensor));
    EXPECT_FALSE(client->IsRobotVisionIntact(kSensor));  // nothing handed out yet
    const Bytes sent = part(1, 1, 5u << 20);
    ASSERT_TRUE(peer.send(sent));
    barrier();
    RobotVision frame{};
    ASSERT_TRUE(client->GetRobotVision(kSensor, &frame, 0, 0));
    // A frame handed out still lies in the receive buffer and can be overwritten later. A reader
    // should therefore ask after using the bytes, since a yes given beforehand may no longer hold.
    EXPECT_TRUE(client->IsRobotVisionIntact(kSensor));
    EXPECT_EQ(0, std::memcmp(sent.data() + kHeaderSize, frame.data[0], frame.size[0]));
    const Bytes filler = part(1, 2, 5u << 20, 16);
    // Again 220 MiB, enough to go round the whole buffer and over the frame taken above.
    for (int i = 0; i < 44; ++i)
        ASSERT_TRUE(peer.send(filler));
    barrier();
    EXPECT_FALSE(client->IsRobotVisionIntact(kSensor));
}

TEST_F(ClientTest, FreshLinkStartsWithAFreshParser) {
    // The link ends 50 kB into a 300 kB picture: the next link's replies are not its rest.
    ASSERT_TRUE(client->SubscribeRobotVision(10, 3, 2, kSensor));
    ASSERT_TRUE(peer.send(part(1, 7, 100)));  // half a frame that the old link never finishes
    barrier();
    const Bytes picture = part(1, 8, 300000);
    // The client reads these bytes before it sees the end of the link.
    ASSERT_TRUE(peer.send(Bytes(picture.begin(), picture.begin() + 50000)));
    peer.closeConnection();
    const auto start = Clock::now();
    while (client->HasConnected() && msSince(start) < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(client->HasConnected());
    ASSERT_TRUE(client->ConvertUSB2NET(3000));
    FirmwareID firmware{};
    // A parser still waiting for the other 250 kB of the picture would swallow this reply as image
    // bytes, and the request would time out.
    ASSERT_TRUE(client->GetFirmwareID(&firmware, 3000));  // at the first try
    EXPECT_EQ(132867u, firmware.firmwareVersion);
    // The old link's half frame does not become whole with a part from the new one.
    ASSERT_TRUE(peer.send(part(2, 7, 100)));
    barrier();
    EXPECT_TRUE(takeAll(*client).empty());
}
