// The network-switch worker behind ConvertUSB2NET, on the in-memory machine, connecting to a
// scripted peer on 127.0.0.1 in place of the aircraft.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "scripted_peer.h"
#include "usbnet/fake_usbnet_platform.h"
#include "vision_stream_data.h"

using Clock = std::chrono::steady_clock;
using Function = CFakeUsbNetPlatform::Function;

namespace {

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Values are matched by position, so reordering the members of UsbSwitchTiming would shift them.
// Tests that need a limit read searchMs or searchPauseMs from here instead of repeating the
// number.
constexpr UsbSwitchTiming kFast{400, 20, 100, 600, 30, 200};

// Each test holds its stream in a local variable, so the stream is destroyed before the fixture
// members its trace callback writes to. A stream kept as a member would have to be declared after
// them.
class NetworkWorkerTest : public ::testing::Test {
  protected:
    // The trace callback takes the mutex because lines can arrive from the worker while the test
    // reads them. With `direct` left false, convertUsbToNet goes through the USB steps on the fake
    // first.
    std::unique_ptr<CVisionStreamData> makeStream(bool direct = false) {
        auto stream = std::make_unique<CVisionStreamData>(fake, kFast, [this](std::string_view l) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.emplace_back(l);
        });
        stream->setLinkTarget("127.0.0.1", peer.port(), direct);
        return stream;
    }
    bool traced(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& line : lines) {
            // A match counts only at position 0, so a test can name the fixed start of a line,
            // such as "InitEnv us time: ", and leave out the part that varies.
            if (line.rfind(prefix, 0) == 0)
                return true;
        }
        return false;
    }

    CScriptedPeer peer;
    std::shared_ptr<CFakeUsbNetPlatform> fake = std::make_shared<CFakeUsbNetPlatform>();
    std::mutex mutex;
    std::vector<std::string> lines;  // guarded by mutex
};

}  // namespace

TEST_F(NetworkWorkerTest, SwitchesStorageToNetworkAndConnects) {
    fake->present(Function::Storage);
    fake->switchOnMarker(std::chrono::milliseconds(30));
    fake->addVolume("/fake/aircraft/");
    fake->setUsbVersion(0x0300);
    auto stream = makeStream();
    EXPECT_FALSE(stream->isUsb30());  // not connected: the machine is not asked
    EXPECT_EQ(0, fake->usbVersionQueries());
    ASSERT_TRUE(stream->convertUsbToNet(3000));
    EXPECT_TRUE(stream->isConnected());
    EXPECT_TRUE(peer.waitForConnection(2000));
    // One marker write is expected for the whole switch; a second would mean the worker asked
    // again after the fake had already begun to change function.
    EXPECT_EQ(1u, fake->writes().size());
    EXPECT_TRUE(traced("InitEnv us time: "));
    EXPECT_TRUE(stream->isUsb30());
    HalvoBase::FirmwareID firmware{};
    EXPECT_TRUE(stream->getFirmwareId(&firmware, 2000));
    // Connected: a later call succeeds at once without looking at USB again.
    const size_t looks = fake->listingTimes().size();
    EXPECT_TRUE(stream->convertUsbToNet(3000));
    EXPECT_EQ(looks, fake->listingTimes().size());
}

// The first two calls give up after 50 ms each while the worker goes on searching, and the third
// waits for that same worker. The total is measured from before the first call, so a worker
// restarted by a later call would lengthen it.
TEST_F(NetworkWorkerTest, CallsWhileTheWorkerRunsShareIt) {
    auto stream = makeStream();
    const auto start = Clock::now();
    EXPECT_FALSE(stream->convertUsbToNet(50));
    EXPECT_FALSE(stream->convertUsbToNet(50));
    EXPECT_FALSE(stream->convertUsbToNet(2000));  // ends when the worker gives up
    EXPECT_GE(msSince(start), kFast.searchMs);
    EXPECT_LT(msSince(start), kFast.searchMs + 500);
    const auto listings = fake->listingTimes();
    // One worker pauses at least searchPauseMs between two listings. A second one running
    // alongside would put its listings in between and shorten some gap.
    for (size_t i = 1; i < listings.size(); ++i) {
        EXPECT_GE(
            std::chrono::duration_cast<std::chrono::milliseconds>(listings[i] - listings[i - 1])
                .count(),
            kFast.searchPauseMs)
            << "two workers at once";
    }
    // The worker is done; the next call starts another, which finds the network function.
    fake->present(Function::Network);
    EXPECT_TRUE(stream->convertUsbToNet(2000));
    // Exactly one listing more: the new worker finds the network function at its first look.
    EXPECT_EQ(listings.size() + 1, fake->listingTimes().size());
}

// The caller allows 3000 ms, but the failed device list ends the worker, and the waiting call must
// return with it, well under 500 ms.
TEST_F(NetworkWorkerTest, WorkerThatFailsEndsTheWaitAtOnce) {
    fake->failDeviceList(true);
    auto stream = makeStream();
    const auto start = Clock::now();
    EXPECT_FALSE(stream->convertUsbToNet(3000));
    EXPECT_LT(msSince(start), 500);
}

// Built without makeStream to get the default timing instead of kFast. The 10 ms call returns
// while the worker is still busy, so reset() has to wait for it; the bounds of 450 and 1500 ms
// leave room around the half second.
TEST_F(NetworkWorkerTest, DestructionGivesARunningWorkerHalfASecond) {
    auto stream = std::make_unique<CVisionStreamData>(fake, UsbSwitchTiming{});
    stream->setLinkTarget("127.0.0.1", peer.port(), false);
    EXPECT_FALSE(stream->convertUsbToNet(10));
    const auto start = Clock::now();
    stream.reset();
    EXPECT_GE(msSince(start), 450);
    EXPECT_LT(msSince(start), 1500);
}

// The fake does offer a network function, so the empty counters show that the direct link never
// looked, not that there was nothing to find. isUsb30 is false here even though the stream is
// connected.
TEST_F(NetworkWorkerTest, DirectLinkLeavesTheMachineAlone) {
    fake->present(Function::Network);
    auto stream = makeStream(true);
    ASSERT_TRUE(stream->convertUsbToNet(3000));
    EXPECT_TRUE(stream->isConnected());
    EXPECT_FALSE(stream->isUsb30());
    EXPECT_TRUE(fake->listingTimes().empty());
    EXPECT_EQ(0, fake->adapterReads());
    EXPECT_EQ(0, fake->usbVersionQueries());
}

TEST_F(NetworkWorkerTest, ConnectLinkWithoutTheUsbSteps) {
    auto stream = makeStream(false);
    EXPECT_TRUE(stream->connectLink());
    EXPECT_TRUE(stream->transport().hasLargeBuffer());
    EXPECT_TRUE(stream->connectLink());  // connected: returns true without a new connection
    EXPECT_TRUE(peer.waitForConnection(2000));
    EXPECT_EQ(1, peer.connectionsAccepted());
    EXPECT_TRUE(fake->listingTimes().empty());
}
