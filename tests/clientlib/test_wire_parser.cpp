// Framing and the stream parser: encoding, header checks, and that every way of cutting a stream
// into chunks yields the same messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "halvowire/stream_parser.h"
#include "halvowire/wire.h"

using namespace HalvoWire;
using Bytes = std::vector<uint8_t>;

namespace {

// One message as the callback delivered it. The body is copied so that it outlives the fed buffer;
// bodyAt keeps the address for comparison and is not read through.
struct Seen {
    MessageHeader header;
    Bytes body;
    const uint8_t* bodyAt;
};

// The parser is given this object's address when it is built, so a Recorder has to stay where it
// was created and is used in place by the tests.
struct Recorder {
    std::vector<Seen> seen;
    CStreamParser parser{&Recorder::onMessage, this};

    static void onMessage(void* context, const MessageHeader& header, const uint8_t* body,
                          uint32_t size) {
        static_cast<Recorder*>(context)->seen.push_back({header, Bytes(body, body + size), body});
    }
    // Feeds `stream` cut at the given offsets, each chunk in place.
    void feed(const Bytes& stream, const std::vector<size_t>& cuts = {}) {
        // Cuts must ascend and stay within the stream, because cut - from is unsigned and would
        // wrap. Cuts {3, 5} on 10 bytes give chunks of 3, 2 and 5 bytes, next to each other in
        // memory.
        size_t from = 0;
        for (size_t cut : cuts) {
            parser.parse(stream.data() + from, cut - from);
            from = cut;
        }
        parser.parse(stream.data() + from, stream.size() - from);
    }
};

// Builds an encoded message whose body bytes count up from fill and wrap after 0xFF: fill 0xA5
// gives A5, A6 and so on, with 00 at index 91. Such a run can't contain the magic 12 34 56 78. The
// length field is left to encodeMessage.
Bytes message(uint32_t command, size_t bodySize, uint8_t fill = 0xA5, uint64_t stamp = 0) {
    MessageHeader header;
    header.command = command;
    header.selector = 1;
    header.sensor = 8;
    header.stamp = stamp;
    header.extra = ~stamp;
    Bytes body(bodySize);
    for (size_t i = 0; i < bodySize; ++i)
        body[i] = static_cast<uint8_t>(fill + i);
    return encodeMessage(header, body.data(), body.size());
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The messages the whole stream holds, fed as one chunk.
std::vector<Seen> parseWhole(const Bytes& stream) {
    Recorder r;
    r.feed(stream);
    // The bodyAt pointers lead into the caller's stream, not into r, so they stay comparable for
    // as long as that stream lives.
    return r.seen;
}

// A failed ASSERT leaves this helper only, not the calling test. The size check comes first
// because the loop indexes both vectors by the expected count.
void expectSameMessages(const std::vector<Seen>& expected, const std::vector<Seen>& actual) {
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].header.command, actual[i].header.command) << "message " << i;
        EXPECT_EQ(expected[i].header.stamp, actual[i].header.stamp) << "message " << i;
        EXPECT_EQ(expected[i].body, actual[i].body) << "message " << i;
        // Equal addresses mean the body was handed out where it lies in the stream, so both sides
        // must have been fed from the same stream object.
        EXPECT_EQ(expected[i].bodyAt, actual[i].bodyAt) << "message " << i;
    }
}

}  // namespace

TEST(WireHeader, FirmwareRequestBytes) {
    MessageHeader header;
    header.command = CmdFirmwareId;
    header.selector = 2;
    uint8_t bytes[kHeaderSize];
    encodeHeader(header, bytes);
    // Big-endian words: magic, command 0x64, length 0x2C, control 0, selector 2. The length was
    // not set above, so 44, a bare header, is its default.
    Bytes expected = {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0x64, 0, 0,
                      0,    0x2C, 0,    0,    0, 0, 0, 0,    0, 0x02};
    expected.resize(kHeaderSize, 0);
    EXPECT_EQ(expected, Bytes(bytes, bytes + kHeaderSize));
}

TEST(WireHeader, RoundTripKeepsEveryWord) {
    MessageHeader in;
    in.command = CmdVision;
    in.length = 1000;
    in.control = 0xFFFFFFFF;
    in.selector = 4;
    in.option = 2;
    in.sensor = 32;
    in.stamp = 0x0123456789ABCDEFull;
    in.extra = 0xFEDCBA9876543210ull;
    uint8_t bytes[kHeaderSize];
    encodeHeader(in, bytes);
    // Stamp: low word first, each word big-endian.
    EXPECT_EQ(0x89, bytes[28]);
    // The low word 0x89ABCDEF fills bytes 28 to 31 and the high word 0x01234567 bytes 32 to 35. A
    // plain 64-bit big-endian write would put 01 at byte 28 instead.
    EXPECT_EQ(0xEF, bytes[31]);
    EXPECT_EQ(0x01, bytes[32]);
    MessageHeader out;
    ASSERT_TRUE(decodeHeader(bytes, out));
    EXPECT_EQ(in.command, out.command);
    EXPECT_EQ(in.length, out.length);
    EXPECT_EQ(in.control, out.control);
    EXPECT_EQ(in.selector, out.selector);
    EXPECT_EQ(in.option, out.option);
    EXPECT_EQ(in.sensor, out.sensor);
    EXPECT_EQ(in.stamp, out.stamp);
    EXPECT_EQ(in.extra, out.extra);
}

TEST(WireHeader, LengthAndMagicChecks) {
    struct Case {
        uint32_t length;
        bool corruptMagic;
        bool accepted;
    };
    // The length counts the 44 header bytes, so 44 is the smallest valid value and 8388607 the
    // largest. The last case has a valid length, which leaves its changed magic byte as the one
    // reason to refuse it.
    const Case cases[] = {{44, false, true},       {43, false, false},
                          {0, false, false},       {8388607, false, true},
                          {8388608, false, false}, {0xFFFFFFFF, false, false},
                          {100, true, false}};
    for (const Case& c : cases) {
        MessageHeader header;
        header.length = c.length;
        uint8_t bytes[kHeaderSize];
        encodeHeader(header, bytes);
        if (c.corruptMagic)
            bytes[3] = 0x77;
        MessageHeader out;
        EXPECT_EQ(c.accepted, decodeHeader(bytes, out)) << "length " << c.length;
    }
}

TEST(StreamParser, EverySplitOfAHeaderIsAssembled) {
    const Bytes stream = message(CmdCalibParam, 10);
    // The stream is 54 bytes: cuts 1 to 43 fall inside the header, 44 between header and body, the
    // rest inside the body.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        Recorder r;
        r.feed(stream, {cut});
        ASSERT_EQ(1u, r.seen.size()) << "cut at " << cut;
        EXPECT_EQ(Bytes(stream.begin() + kHeaderSize, stream.end()), r.seen[0].body);
        EXPECT_EQ(stream.data() + kHeaderSize, r.seen[0].bodyAt);
    }
}

TEST(StreamParser, TwoMessagesInOneChunkAreBothDispatched) {
    Recorder r;
    r.feed(join({message(CmdAtt, 56, 1), message(CmdGps, 56, 2)}));
    ASSERT_EQ(2u, r.seen.size());
    EXPECT_EQ(uint32_t{CmdAtt}, r.seen[0].header.command);
    EXPECT_EQ(uint32_t{CmdGps}, r.seen[1].header.command);
}

TEST(StreamParser, GarbageBetweenMessagesIsSkipped) {
    // Holds the magic's beginnings of one, two and three bytes, each broken off by a wrong byte.
    // The last 0x12 stands directly before the next message's own 0x12, so a failed match must not
    // swallow the byte that starts the real magic.
    const Bytes garbage = {0x00, 0x12, 0xFF, 0x12, 0x34, 0x12, 0x34, 0x56, 0x9A, 0x78, 0x12};
    const Bytes stream =
        join({garbage, message(CmdSon, 16, 3), garbage, message(CmdGim, 40, 4), garbage});
    Recorder r;
    r.feed(stream);
    ASSERT_EQ(2u, r.seen.size());
    EXPECT_EQ(uint32_t{CmdSon}, r.seen[0].header.command);
    EXPECT_EQ(uint32_t{CmdGim}, r.seen[1].header.command);
    // Skipped bytes are not errors; in the tests below, a rejected header and an abandoned body
    // are.
    EXPECT_EQ(0u, r.parser.errorCount());
}

TEST(StreamParser, MagicRightAfterAPartialMatchSyncs) {
    // 12 12 34 56 78 ...: the second 12 starts the magic, whole or cut anywhere.
    const Bytes stream = join({{0x12}, message(CmdCalibImu, 4)});
    for (size_t cut = 0; cut < stream.size(); ++cut) {
        Recorder r;
        // Cut 0 stands for the uncut stream. The braces matter: they make a list holding one
        // offset, where parentheses would make a vector of cut zeros.
        r.feed(stream, cut == 0 ? std::vector<size_t>{} : std::vector<size_t>{cut});
        ASSERT_EQ(1u, r.seen.size()) << "cut at " << cut;
        EXPECT_EQ(uint32_t{CmdCalibImu}, r.seen[0].header.command);
    }
}

TEST(StreamParser, MagicSplitAcrossChunksIsRecognised) {
    const Bytes stream = join({{0x55, 0x66}, message(CmdFirmwareId, 76)});
    for (size_t cut : {3, 4, 5}) {  // 12 | 34 56 78, 12 34 | 56 78, 12 34 56 | 78
        Recorder r;
        r.feed(stream, {cut});
        ASSERT_EQ(1u, r.seen.size()) << "cut at " << cut;
        EXPECT_EQ(76u, r.seen[0].body.size());
    }
}

TEST(StreamParser, RejectedHeaderResumesAfterItsMagic) {
    struct Case {
        const char* what;
        uint32_t badLength;
    };
    const Case cases[] = {{"too long", 8388608},
                          {"far too long", 0x7FFFFFFF},
                          {"shorter than a header", 43},
                          {"zero", 0}};
    for (const Case& c : cases) {
        // A header whose length is impossible, with a real message starting inside it.
        Bytes bad = message(CmdAtt, 0);
        bad[8] = static_cast<uint8_t>(c.badLength >> 24);
        bad[9] = static_cast<uint8_t>(c.badLength >> 16);
        bad[10] = static_cast<uint8_t>(c.badLength >> 8);
        bad[11] = static_cast<uint8_t>(c.badLength);
        // With 12 bytes left, the bad header is filled up by the first 32 bytes of the good
        // message. Dropping all 44 bytes on rejection would lose the good magic, so the search
        // must restart right after the bad one, even for bytes from an earlier chunk.
        bad.resize(12);
        const Bytes good = message(CmdNed, 56, 9, 77);
        const Bytes stream = join({bad, good, message(CmdSon, 16)});
        for (size_t cut = 0; cut < stream.size(); ++cut) {
            Recorder r;
            r.feed(stream, cut == 0 ? std::vector<size_t>{} : std::vector<size_t>{cut});
            ASSERT_EQ(2u, r.seen.size()) << c.what << ", cut at " << cut;
            EXPECT_EQ(uint32_t{CmdNed}, r.seen[0].header.command);
            EXPECT_EQ(77u, r.seen[0].header.stamp);
            EXPECT_EQ(uint32_t{CmdSon}, r.seen[1].header.command);
            EXPECT_EQ(1u, r.parser.errorCount());
        }
    }
}

TEST(StreamParser, RejectedHeaderResumesAtWhateverOffsetTheRealMessageStarts) {
    // The real message may start anywhere from right after the rejected magic to the header's
    // last bytes. Its command word is itself an impossible length, so that the rejected header
    // stays rejected where the two overlap in its length word.
    const Bytes good = message(7, 56, 9, 77);
    const Bytes next = message(CmdSon, 16);
    Bytes bad = message(CmdAtt, 0);
    std::fill(bad.begin() + 8, bad.begin() + 12, 0xFF);
    // The length word stays impossible at every start: at 4 it is the good command, 7; at 5 it is
    // 0x78000000; at 8 it is the magic, 0x12345678; from 9 to 11 it begins with FF; from 12 on it
    // is FF FF FF FF.
    for (size_t start = sizeof kMagic; start < kHeaderSize; ++start) {
        const Bytes stream = join({Bytes(bad.begin(), bad.begin() + start), good, next});
        MessageHeader header;
        ASSERT_FALSE(decodeHeader(stream.data(), header)) << "start " << start;
        for (size_t cut = 0; cut < stream.size(); ++cut) {
            Recorder r;
            r.feed(stream, cut == 0 ? std::vector<size_t>{} : std::vector<size_t>{cut});
            ASSERT_EQ(2u, r.seen.size()) << "start " << start << ", cut at " << cut;
            EXPECT_EQ(7u, r.seen[0].header.command);
            EXPECT_EQ(77u, r.seen[0].header.stamp);
            EXPECT_EQ(Bytes(good.begin() + kHeaderSize, good.end()), r.seen[0].body);
            EXPECT_EQ(uint32_t{CmdSon}, r.seen[1].header.command);
            EXPECT_EQ(1u, r.parser.errorCount());
        }
    }
}

TEST(StreamParser, EmptyBodyIsDispatchedWhenItsHeaderCompletes) {
    const Bytes stream = message(CmdReboot, 0);
    Recorder r;
    // Nothing follows the 44 header bytes, so a parser that waited for body data would hold this
    // message back.
    r.feed(stream, {20});
    ASSERT_EQ(1u, r.seen.size());
    EXPECT_TRUE(r.seen[0].body.empty());
}

TEST(StreamParser, LargestMessageIsAccepted) {
    const Bytes stream = message(CmdCalibRemap, kMaxMessageLength - 1 - kHeaderSize);
    Recorder r;
    r.feed(stream, {1460, 2920, 100000});
    ASSERT_EQ(1u, r.seen.size());
    EXPECT_EQ(kMaxMessageLength - 1 - kHeaderSize, r.seen[0].body.size());
}

TEST(StreamParser, AnyChunkingGivesTheSameMessagesAsTheWholeStream) {
    std::mt19937 random(7);
    Bytes stream;
    for (int i = 0; i < 12; ++i) {
        Bytes garbage(random() % 7);
        // About one garbage byte in four is forced to 0x12, which makes false starts of the magic
        // frequent. The fixed seed repeats the same stream on every run.
        for (auto& b : garbage)
            b = static_cast<uint8_t>(random() % 4 == 0 ? 0x12 : random());
        stream = join({stream, garbage, message(200 + i % 6, random() % 300, i, i)});
    }
    const auto expected = parseWhole(stream);
    // Makes sure no garbage has formed a header by chance before this result serves as the
    // reference.
    ASSERT_EQ(12u, expected.size());
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        Recorder r;
        r.feed(stream, {cut});
        expectSameMessages(expected, r.seen);
    }
    // Size 1 feeds single bytes; 43, 44 and 45 put the cuts just around the header size.
    for (size_t chunk : {1, 2, 3, 43, 44, 45, 1460}) {
        std::vector<size_t> cuts;
        for (size_t at = chunk; at < stream.size(); at += chunk)
            cuts.push_back(at);
        Recorder r;
        r.feed(stream, cuts);
        expectSameMessages(expected, r.seen);
    }
}

TEST(StreamParser, RebaseMovesAPartialBody) {
    const Bytes stream = join({message(CmdCalibParam, 2168, 5), message(CmdCalibImu, 304, 6)});
    Recorder r2;
    Bytes first(stream.begin(), stream.begin() + 1000);
    r2.parser.parse(first.data(), first.size());
    Bytes second(stream.size());
    // Of the 1000 bytes parsed, 44 were header, so 956 body bytes move to the start of second. The
    // rest of the stream must then be placed right behind them, and rebase has to run before the
    // old buffer is overwritten.
    const size_t kept = r2.parser.rebase(second.data(), second.size());
    EXPECT_EQ(1000 - kHeaderSize, kept);
    first.assign(first.size(), 0);  // what the old place holds now must not matter
    std::memcpy(second.data() + kept, stream.data() + 1000, stream.size() - 1000);
    r2.parser.parse(second.data() + kept, stream.size() - 1000);
    ASSERT_EQ(2u, r2.seen.size());
    EXPECT_EQ(Bytes(stream.begin() + kHeaderSize, stream.begin() + kHeaderSize + 2168),
              r2.seen[0].body);
    EXPECT_EQ(second.data(), r2.seen[0].bodyAt);
    EXPECT_EQ(304u, r2.seen[1].body.size());
}

TEST(StreamParser, BodyTooLargeToKeepIsAbandonedAndTheSearchGoesOn) {
    const Bytes big = message(CmdCalibRemap, 5000);
    const Bytes next = message(CmdCalibImu, 304, 3);
    Recorder r;
    r.parser.parse(big.data(), 2000);
    // The 1956 body bytes received so far would fit into this room, but the whole body of 5000
    // would not. The message is given up, and 0 tells the caller that nothing was kept.
    Bytes room(4000);
    EXPECT_EQ(0u, r.parser.rebase(room.data(), room.size()));
    EXPECT_EQ(1u, r.parser.errorCount());
    // The rest of the abandoned body is now searched like garbage. Its counting bytes hold no
    // magic, so the next message found is the real one.
    r.parser.parse(big.data() + 2000, big.size() - 2000);
    r.parser.parse(next.data(), next.size());
    ASSERT_EQ(1u, r.seen.size());
    EXPECT_EQ(uint32_t{CmdCalibImu}, r.seen[0].header.command);
}
