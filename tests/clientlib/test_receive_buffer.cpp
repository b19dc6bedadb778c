// The receive buffer's write position, and that no message is torn when it returns to the front.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "halvowire/receive_buffer.h"
#include "halvowire/stream_parser.h"
#include "halvowire/wire.h"

using namespace HalvoWire;
using Bytes = std::vector<uint8_t>;

namespace {

// Receives `stream` through the buffer in chunks of at most 1460 bytes, as the receive thread
// does, and checks every dispatched body against the message it came from while it is fresh.
struct Receiver {
    explicit Receiver(CReceiveBuffer& buffer) : buffer(buffer) {}

    CReceiveBuffer& buffer;
    // In sending order. onMessage looks bodies up with at(), so one dispatch too many throws
    // instead of reading past the end.
    std::vector<Bytes> expectedBodies;
    size_t dispatched = 0;
    size_t torn = 0;
    std::vector<size_t> wrapsAt;  // write positions right after a return to the front
    // The parser gets `this` as its callback context, so a Receiver must stay at one address: a
    // copy's callbacks would go to the old object.
    CStreamParser parser{&Receiver::onMessage, this};

    static void onMessage(void* context, const MessageHeader&, const uint8_t* body, uint32_t size) {
        auto* self = static_cast<Receiver*>(context);
        const Bytes& expected = self->expectedBodies.at(self->dispatched++);
        if (expected.size() != size || std::memcmp(expected.data(), body, size) != 0) {
            ++self->torn;
        }
    }
    // Lets the parser carry its unfinished message over to `base`. The count it returns becomes
    // the write position, so the next chunk lands right behind the bytes kept.
    static size_t relocate(void* context, uint8_t* base, size_t room) {
        return static_cast<Receiver*>(context)->parser.rebase(base, room);
    }
    void receive(const Bytes& stream, std::mt19937& random) {
        size_t at = 0;
        while (at < stream.size()) {
            // The modulo gives 0 to kMaxChunk - 1 and the added 1 rules out an empty chunk; the
            // last one is cut to what is left.
            const size_t n =
                std::min<size_t>(stream.size() - at, 1 + random() % CReceiveBuffer::kMaxChunk);
            uint8_t* into = buffer.writePointer();
            std::memcpy(into, stream.data() + at, n);
            // Must come before advance, which may move the unfinished message: the parser has to
            // know of these bytes by then to carry them along.
            parser.parse(into, n);
            const size_t before = buffer.writePosition();
            buffer.advance(n, &Receiver::relocate, this);
            if (buffer.writePosition() < before)
                wrapsAt.push_back(buffer.writePosition());
            at += n;
        }
    }
};

// Body sizes run from 0 to maxBody - 1, so maxBody must not be 0. Bodies are appended in stream
// order, the order in which the receiver checks them.
Bytes buildStream(std::mt19937& random, size_t count, size_t maxBody, std::vector<Bytes>& bodies) {
    Bytes stream;
    for (size_t i = 0; i < count; ++i) {
        Bytes body(random() % maxBody);
        for (auto& b : body)
            b = static_cast<uint8_t>(random());
        MessageHeader header;
        header.command = CmdVision;
        header.stamp = i;
        const Bytes message = encodeMessage(header, body.data(), body.size());
        stream.insert(stream.end(), message.begin(), message.end());
        bodies.push_back(std::move(body));
    }
    return stream;
}

}  // namespace

TEST(ReceiveBuffer, LargeBufferReturnsToTheFrontAt192MiB) {
    CReceiveBuffer buffer(CReceiveBuffer::kLargeCapacity);
    const size_t firstNoRoom = CReceiveBuffer::kLargeCapacity - CReceiveBuffer::kWrapMargin;
    ASSERT_EQ(201326592u, firstNoRoom);
    size_t steps = 0;
    size_t last = 0;
    while (true) {
        buffer.advance(CReceiveBuffer::kMaxChunk, nullptr, nullptr);
        ++steps;
        if (buffer.writePosition() == 0)
            break;
        ASSERT_LT(buffer.writePosition(), firstNoRoom);
        last = buffer.writePosition();
    }
    // Division rounded up: with 1460-byte chunks, 137894 steps end at 201325240, still 1352 bytes
    // short of the limit, and step 137895 crosses it and returns to 0.
    EXPECT_EQ((firstNoRoom + CReceiveBuffer::kMaxChunk - 1) / CReceiveBuffer::kMaxChunk, steps);
    EXPECT_GE(last + CReceiveBuffer::kMaxChunk, firstNoRoom);
}

TEST(ReceiveBuffer, SmallBufferWritesEveryChunkAtTheFront) {
    CReceiveBuffer buffer;
    ASSERT_EQ(655360u, buffer.capacity());
    for (size_t n : {1u, 44u, 1460u, 1000u}) {
        buffer.advance(n, nullptr, nullptr);
        EXPECT_EQ(0u, buffer.writePosition());
    }
}

TEST(ReceiveBuffer, MessagesStraddlingTheReturnStayWhole) {
    // A small buffer with a proportionate margin wraps often; every body must arrive intact.
    CReceiveBuffer buffer(96 * 1024, 24 * 1024);
    Receiver receiver(buffer);
    std::mt19937 random(3);
    // Bodies average about 10000 bytes, so some 4 MB pass through laps of about 72 KiB (capacity
    // less margin). That is over 50 returns, well above the 20 asked for below.
    const Bytes stream = buildStream(random, 400, 20000, receiver.expectedBodies);
    receiver.receive(stream, random);
    EXPECT_EQ(400u, receiver.dispatched);
    EXPECT_EQ(0u, receiver.torn);
    EXPECT_GT(receiver.wrapsAt.size(), 20u);
    // Somewhere a partial message was carried over to the front.
    EXPECT_TRUE(std::any_of(receiver.wrapsAt.begin(), receiver.wrapsAt.end(),
                            [](size_t kept) { return kept > 0; }));
}

TEST(ReceiveBuffer, ReplacingTheBufferKeepsThePartialMessage) {
    CReceiveBuffer buffer;
    Receiver receiver(buffer);
    std::mt19937 random(5);
    const Bytes stream = buildStream(random, 1, 3000, receiver.expectedBodies);
    const Bytes head(stream.begin(), stream.begin() + stream.size() / 2);
    const Bytes tail(stream.begin() + stream.size() / 2, stream.end());
    receiver.receive(head, random);
    ASSERT_TRUE(buffer.reallocate(1u << 20, &Receiver::relocate, &receiver));
    EXPECT_EQ(1u << 20, buffer.capacity());
    // The parser has already taken in the header, so only the part of the body received so far
    // moves to the new buffer.
    EXPECT_EQ(head.size() - kHeaderSize, buffer.writePosition());
    receiver.receive(tail, random);
    EXPECT_EQ(1u, receiver.dispatched);
    EXPECT_EQ(0u, receiver.torn);
}

TEST(ReceiveBuffer, MarkStaysIntactUntilTheWriterComesRoundToIt) {
    CReceiveBuffer buffer(100000, 20000);
    // Steps up to `position` without overshooting. If the target lies behind the writer, it runs
    // on until advance returns to the front. Targets must lie below 80000, where this buffer turns
    // back, or the loop would not end.
    const auto advanceTo = [&](size_t position) {
        while (buffer.writePosition() != position) {
            const size_t room = buffer.writePosition() < position
                                    ? position - buffer.writePosition()
                                    : buffer.capacity() - buffer.writePosition();
            buffer.advance(std::min(room, CReceiveBuffer::kMaxChunk), nullptr, nullptr);
        }
    };
    advanceTo(50000);
    const uint64_t mark = buffer.markOf(buffer.writePointer());
    buffer.advance(1000, nullptr, nullptr);  // the marked bytes arrive
    EXPECT_TRUE(buffer.isIntact(mark));
    advanceTo(0);  // back at the front: the marked bytes lie ahead of the writer
    EXPECT_TRUE(buffer.isIntact(mark));
    // Intact while the next chunk, wherever it lands, stays below them.
    const struct {
        // The limit is one full chunk below the mark: from 48540, 1460 bytes end just before
        // 50000, while from 48541 they would overwrite its first byte. At 70000 the writer has
        // already passed over it.
        size_t position;
        bool intact;
    } steps[] = {{30000, true},
                 {50000 - CReceiveBuffer::kMaxChunk, true},
                 {50000 - CReceiveBuffer::kMaxChunk + 1, false},
                 {70000, false}};
    for (const auto& step : steps) {
        advanceTo(step.position);
        EXPECT_EQ(step.intact, buffer.isIntact(mark)) << step.position;
    }
    // Two laps on, nothing of it can be left.
    const uint64_t late = buffer.markOf(buffer.writePointer() + 5000);
    // `late` marks position 75000. This run to the front fills it for the first time; the last one
    // below writes over it.
    advanceTo(0);
    // Leaves the front first, because advanceTo(0) does nothing when the writer already stands at
    // 0.
    advanceTo(1000);
    EXPECT_TRUE(buffer.isIntact(late));
    advanceTo(0);
    EXPECT_FALSE(buffer.isIntact(late));
}

TEST(ReceiveBuffer, ReplacingTheBufferInvalidatesEveryMark) {
    CReceiveBuffer buffer;
    const uint64_t mark = buffer.markOf(buffer.writePointer() + 100);
    EXPECT_TRUE(buffer.isIntact(mark));
    ASSERT_TRUE(buffer.reallocate(1u << 20, nullptr, nullptr));
    // Offset 100 exists in the new buffer too, so the position alone cannot tell that the mark is
    // stale; marks taken after the change are valid again.
    EXPECT_FALSE(buffer.isIntact(mark));
    EXPECT_TRUE(buffer.isIntact(buffer.markOf(buffer.writePointer())));
}
