// An upload to a peer that accepts the link and never reads, or reads it slowly: the upload
// fails within its deadline instead of counting as done or holding its caller, and the link is
// dropped (the aircraft would take whatever follows for the rest of the cut message).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "loopback_listener.h"
#include "usbnet/fake_usbnet_platform.h"
#include "vision_stream_data.h"

namespace {

using Clock = std::chrono::steady_clock;

// A peer that listens with a small receive buffer and reads nothing unless a test accepts the
// link and reads it itself.
class DeafPeer : public CLoopbackListener {
  public:
    DeafPeer() : CLoopbackListener(1, 4096) {}
};

void writeBytes(const std::string& path, size_t size, char fill) {
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

}  // namespace

TEST(PublishStall, UploadThatDoesNotGoOutWholeFails) {
    DeafPeer peer;
    ASSERT_NE(0, peer.port());
    auto stream = std::make_unique<CVisionStreamData>(std::make_shared<CFakeUsbNetPlatform>());
    stream->setLinkTarget("127.0.0.1", peer.port(), true);
    stream->transport().sendTimeoutMs = 300;
    // The kernel completes the handshake from the backlog; nobody ever calls accept or recv.
    ASSERT_TRUE(stream->connectLink());
    writeBytes("stall_param.dat", 2168, 'p');
    writeBytes("stall_t1.dat", 4000000, 'a');
    writeBytes("stall_t2.dat", 4000000, 'b');
    const std::string tables[2] = {"stall_t1.dat", "stall_t2.dat"};
    const auto start = Clock::now();
    EXPECT_FALSE(stream->publishCalib(2, 1, "stall_param.dat", tables));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count(), 10);
}

TEST(PublishStall, AnAircraftThatReadsSlowlyHoldsTheUploadNoLongerThanItsDeadline) {
    DeafPeer peer;
    ASSERT_NE(0, peer.port());
    // It takes 64 bytes every 20 ms: a small upload would take minutes, and every send makes
    // progress well within the send time-out, which therefore never ends it.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        const int fd = ::accept(peer.fd(), nullptr, nullptr);
        uint8_t chunk[64];
        while (!stop && fd >= 0) {
            if (::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (fd >= 0)
            ::close(fd);
    });
    auto stream = std::make_unique<CVisionStreamData>(std::make_shared<CFakeUsbNetPlatform>());
    stream->setLinkTarget("127.0.0.1", peer.port(), true);
    stream->uploadDeadlineMs = 1500;
    ASSERT_TRUE(stream->connectLink());
    writeBytes("slow_param.dat", 2168, 'p');
    writeBytes("slow_t1.dat", 2000000, 'a');
    writeBytes("slow_t2.dat", 2000000, 'b');
    const std::string tables[2] = {"slow_t1.dat", "slow_t2.dat"};
    const auto start = Clock::now();
    EXPECT_FALSE(stream->publishCalib(2, 1, "slow_param.dat", tables));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_GE(took.count(), 1400);
    EXPECT_LT(took.count(), 8000);
    EXPECT_FALSE(stream->isConnected());
    stop = true;
    reader.join();
}
