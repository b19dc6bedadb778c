// The USB switch on the in-memory machine: its phases, time limits, marker files and the
// adapter's address. Nothing here touches the real USB devices, volumes or network settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <thread>

#include "usb_switch.h"
#include "usbnet/fake_usbnet_platform.h"

using Clock = std::chrono::steady_clock;
using Function = CFakeUsbNetPlatform::Function;

namespace {

long long msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

// Short limits with the aircraft's proportions.
constexpr UsbSwitchTiming kFast{300, 20, 100, 600, 30, 200};

// The description is what marks the adapter as RNDIS. Without addresses it is one that still needs
// to be given one.
NetAdapter rndisAdapter(std::vector<std::string> addresses = {}, unsigned index = 7) {
    return {"usb0", "RNDIS Ethernet (rndis_host)", index, std::move(addresses)};
}

struct Lines {
    std::mutex mutex;
    std::vector<std::string> lines;  // guarded by mutex
    // The sink captures `this`, so the Lines object must outlive the switch that writes to it.
    TraceSink sink() {
        return [this](std::string_view line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.emplace_back(line);
        };
    }
    bool has(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

class UsbSwitchTest : public ::testing::Test {
  protected:
    bool run(UsbSwitchTiming timing = kFast) {
        CUsbNetSwitch usb(fake, timing, trace.sink());
        return run(usb);
    }
    // Reports "not connected" so that the switch goes through its phases, and counts calls of the
    // connect step, which always succeeds. A result of false therefore comes from the switch
    // itself.
    bool run(CUsbNetSwitch& usb) {
        const auto start = Clock::now();
        const bool ok = usb.switchToNetwork([] { return false; },
                                            [this] {
                                                ++connects;
                                                return true;
                                            });
        elapsedMs = msBetween(start, Clock::now());
        return ok;
    }

    CFakeUsbNetPlatform fake;
    Lines trace;
    int connects = 0;
    long long elapsedMs = 0;
};

}  // namespace

TEST_F(UsbSwitchTest, NetworkAlreadyPresentNeedsOneLook) {
    fake.present(Function::Network);
    // Listed first and already addressed, so picking the first adapter of any kind would leave
    // usb0 without its address.
    fake.addAdapter({"eth0", "e1000e", 2, {"10.1.2.3"}});
    fake.addAdapter(rndisAdapter());
    CUsbNetSwitch usb(fake, kFast, trace.sink());
    ASSERT_TRUE(run(usb));
    EXPECT_EQ(1u, fake.listingTimes().size());
    EXPECT_EQ(1, connects);
    // Compared as a whole and in order, so an extra or repeated line fails as well. The Chinese
    // lines say that the IP is being set and that setting it is done.
    EXPECT_EQ((std::vector<std::string>{"EnumUSB2MAP start", "Found net one", "AutoSetSpeciAdapIp",
                                        "设置IP", "AddIPAddress start", "NotifyAddrChange NO_ERROR",
                                        "设置IP完成"}),
              trace.lines);
    EXPECT_EQ((std::vector<std::string>{"usb0 192.168.1.168 255.255.255.0"}),
              fake.addedAddresses());
    EXPECT_EQ("192.168.1.168", usb.localAddress());
    EXPECT_TRUE(fake.writes().empty());
}

TEST_F(UsbSwitchTest, AlreadyConnectedDoesNothing) {
    CUsbNetSwitch usb(fake, kFast, trace.sink());
    // The connect step would fail here, so the success can only come from the first check.
    EXPECT_TRUE(usb.switchToNetwork([] { return true; }, [] { return false; }));
    EXPECT_TRUE(fake.listingTimes().empty());
    EXPECT_TRUE(trace.lines.empty());
}

TEST_F(UsbSwitchTest, StorageGetsTheMarkerThenTheNetworkFunctionIsFound) {
    fake.present(Function::Storage);
    // The fake changes its function 50 ms after the marker is written, within the switch's pause,
    // so the network function is there when the search resumes.
    fake.switchOnMarker(std::chrono::milliseconds(50));
    fake.addVolume("/fake/stick/");
    fake.addVolume("/fake/readonly/", false);
    fake.addVolume("/fake/aircraft/");
    ASSERT_TRUE(run());
    EXPECT_EQ(1, connects);

    const auto writes = fake.writes();
    ASSERT_EQ(2u, writes.size());  // every writable removable volume, not only the aircraft's
    EXPECT_EQ("/fake/stick/usb2net.notify", writes[0].path);
    EXPECT_EQ("/fake/aircraft/usb2net.notify", writes[1].path);
    // 27 characters of text, 10 of date, a space and 8 of time make 46, so there is no line end
    // after the time.
    ASSERT_EQ(46u, writes[0].content.size());
    EXPECT_TRUE(std::regex_match(
        writes[0].content,
        std::regex(R"(This is a change mode file\.\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << writes[0].content;

    // Only presence is checked, not order. Code 13 is EACCES, from the read-only volume, whose
    // failure must not stop the writes to the others.
    for (const char* line :
         {"EnumUSB2MAP disk one", "WriteUsb2Net start", "/fake/readonly/usb2net.notify",
          "Write fail", "error code: 13", "Write success", "WriteUsb2Net end", "research RNDIS",
          "FOUND RNDIS"}) {
        EXPECT_TRUE(trace.has(line)) << line;
    }
    // The search for the network function starts only after the pause.
    const auto listings = fake.listingTimes();
    ASSERT_GE(listings.size(), 2u);
    EXPECT_GE(msBetween(listings[0], listings[1]), kFast.searchPauseMs + kFast.switchPauseMs);
}

TEST_F(UsbSwitchTest, StorageWithNoWritableVolumeFails) {
    fake.present(Function::Storage);
    fake.addVolume("/fake/readonly/", false);
    EXPECT_FALSE(run());
    // A single listing: with no marker written, the switch does not go on to search for a network
    // function.
    EXPECT_EQ(1u, fake.listingTimes().size());
    EXPECT_EQ(0, connects);
}

TEST_F(UsbSwitchTest, AircraftThatNeverSwitchesGivesUpAfterTheSearchLimit) {
    fake.present(Function::Storage);
    fake.addVolume("/fake/stick/");
    EXPECT_FALSE(run());
    EXPECT_EQ(0, connects);
    // The lower bound leaves out the first search pause; the upper one includes it and adds 400 ms
    // for sleeps that run over.
    EXPECT_GE(elapsedMs, kFast.switchPauseMs + kFast.rndisSearchMs);
    EXPECT_LT(elapsedMs, kFast.searchPauseMs + kFast.switchPauseMs + kFast.rndisSearchMs + 400);
    const auto listings = fake.listingTimes();
    // Starts at 2 because the gap between the first two listings is the long pause after the
    // marker; later gaps separate looks for the network function.
    for (size_t i = 2; i < listings.size(); ++i) {
        EXPECT_GE(msBetween(listings[i - 1], listings[i]), kFast.rndisPauseMs);
    }
}

TEST_F(UsbSwitchTest, NothingPresentGivesUpAfterTheFirstLimit) {
    EXPECT_FALSE(run());
    EXPECT_EQ(0, connects);
    EXPECT_GE(elapsedMs, kFast.searchMs);
    EXPECT_LT(elapsedMs, kFast.searchMs + 300);
    const auto listings = fake.listingTimes();
    // One look at the start and one after each pause is the most that fits. Sleeps that run over
    // can only make it fewer.
    EXPECT_LE(listings.size(), size_t(kFast.searchMs / kFast.searchPauseMs + 1));
    for (size_t i = 1; i < listings.size(); ++i) {
        EXPECT_GE(msBetween(listings[i - 1], listings[i]), kFast.searchPauseMs);
    }
}

TEST_F(UsbSwitchTest, NoDeviceListFailsAtOnce) {
    // The function is present, so the failure can only come from the missing device list, and it
    // must end the search without a retry.
    fake.present(Function::Network);
    fake.failDeviceList(true);
    EXPECT_FALSE(run());
    EXPECT_EQ(1u, fake.listingTimes().size());
    EXPECT_LT(elapsedMs, 100);
}

TEST_F(UsbSwitchTest, AircraftTimingNothingPresent) {
    EXPECT_FALSE(run(UsbSwitchTiming{}));
    EXPECT_GE(elapsedMs, 5000);
    EXPECT_LT(elapsedMs, 5600);
    const auto listings = fake.listingTimes();
    EXPECT_GE(listings.size(), 20u);
    // 5000 ms with a look every 200 ms gives 25 pauses and 26 looks; the lower bound of 20 allows
    // for slow sleeps.
    EXPECT_LE(listings.size(), 26u);
}

TEST_F(UsbSwitchTest, AircraftTimingPausesThreeSecondsAfterTheMarker) {
    fake.present(Function::Storage);
    // The change comes long before the three-second pause is over, so the second listing already
    // finds the network function and no third is needed.
    fake.switchOnMarker(std::chrono::milliseconds(100));
    fake.addVolume("/fake/aircraft/");
    ASSERT_TRUE(run(UsbSwitchTiming{}));
    const auto listings = fake.listingTimes();
    ASSERT_EQ(2u, listings.size());
    // 3200 is the three seconds plus the ordinary 200 ms search pause before them.
    EXPECT_GE(msBetween(listings[0], listings[1]), 3200);
    EXPECT_LT(msBetween(listings[0], listings[1]), 3700);
}

TEST_F(UsbSwitchTest, StopCutsTheWaitsShort) {
    CUsbNetSwitch usb(fake, UsbSwitchTiming{}, trace.sink());
    // Stops from a second thread while the switch waits. With nothing present the search would
    // otherwise last its full five seconds.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        usb.stop();
    });
    EXPECT_FALSE(run(usb));
    stopper.join();
    EXPECT_LT(elapsedMs, 1000);
}

TEST_F(UsbSwitchTest, AddressCounterWraps) {
    CUsbNetSwitch usb(fake, kFast, trace.sink());
    EXPECT_EQ("192.168.1.168", usb.nextCounterAddress());
    // The call above was the first, and this loop makes 81 more. The next is the 83rd and gives
    // 168 + 82 = 250, the last address before the counter starts over.
    for (int i = 2; i < 83; ++i)
        usb.nextCounterAddress();
    EXPECT_EQ("192.168.1.250", usb.nextCounterAddress());  // the 83rd
    EXPECT_EQ("192.168.1.168", usb.nextCounterAddress());  // the 84th
    EXPECT_EQ("192.168.1.169", usb.nextCounterAddress());
}

TEST_F(UsbSwitchTest, AdapterThatHasAnAddressKeepsIt) {
    // The link-local address comes first and must be passed over for the one in the aircraft's
    // network.
    fake.addAdapter(rndisAdapter({"169.254.3.3", "192.168.1.77"}));
    CUsbNetSwitch usb(fake, kFast, trace.sink());
    usb.setAdapterAddress();
    EXPECT_EQ("192.168.1.77", usb.localAddress());
    EXPECT_TRUE(fake.addedAddresses().empty());
    // The second line says that no IP needs to be set.
    EXPECT_EQ((std::vector<std::string>{"AutoSetSpeciAdapIp", "不用设置IP"}), trace.lines);
    EXPECT_EQ("192.168.1.168", usb.nextCounterAddress());  // the counter was not used
}

TEST_F(UsbSwitchTest, OnlyTheFirstRndisAdapterIsLookedAt) {
    // Both eth0 and usb1 have an address in 192.168.1. If either were considered, usb0 would not
    // be given one.
    fake.addAdapter({"eth0", "e1000e", 2, {"192.168.1.5"}});
    fake.addAdapter(rndisAdapter({}, 7));
    fake.addAdapter({"usb1", "RNDIS Ethernet (rndis_host)", 8, {"192.168.1.9"}});
    CUsbNetSwitch usb(fake, kFast, trace.sink());
    usb.setAdapterAddress();
    EXPECT_EQ((std::vector<std::string>{"usb0 192.168.1.168 255.255.255.0"}),
              fake.addedAddresses());
    usb.setAdapterAddress();  // now it has one
    EXPECT_EQ(1u, fake.addedAddresses().size());
    // Still the first counter value: the second call found the address in place and took no new
    // one.
    EXPECT_EQ("192.168.1.168", usb.localAddress());
}

TEST_F(UsbSwitchTest, WithoutAnRndisAdapterNothingChanges) {
    fake.addAdapter({"eth0", "e1000e", 2, {"10.0.0.2"}});
    CUsbNetSwitch usb(fake, kFast, trace.sink());
    usb.setAdapterAddress();
    EXPECT_TRUE(fake.addedAddresses().empty());
    EXPECT_EQ("", usb.localAddress());
    EXPECT_EQ((std::vector<std::string>{"AutoSetSpeciAdapIp"}), trace.lines);
}

TEST_F(UsbSwitchTest, Usb3IsReadFromTheNetworkFunction) {
    CUsbNetSwitch usb(fake, kFast, trace.sink());
    const struct {
        Function present;
        // Binary-coded decimal: 0x0320 is USB 3.2 and 0x0210 is USB 2.1, so the limit lies between
        // 0x0210 and 0x0300. The version alone is not enough, since storage at 3.0 does not count.
        int bcdUsb;
        bool usb3;
    } cases[] = {{Function::Network, 0x0300, true},
                 {Function::Network, 0x0320, true},
                 {Function::Network, 0x0210, false},
                 {Function::Storage, 0x0300, false},
                 {Function::Nothing, 0x0300, false}};
    for (const auto& c : cases) {
        fake.present(c.present);
        fake.setUsbVersion(c.bcdUsb);
        EXPECT_EQ(c.usb3, usb.networkFunctionIsUsb3()) << std::hex << c.bcdUsb;
    }
}
