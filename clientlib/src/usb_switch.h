// Brings the aircraft's USB port to its network function and the computer's side of that link
// into the aircraft's subnet: look for the network function, or for the storage function and
// then ask the aircraft to switch by putting a marker file on the removable volumes; give the
// RNDIS adapter an address 192.168.1.x; then connect.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "event.h"
#include "trace.h"
#include "usbnet/usbnet_platform.h"

// The time limits of the switch, in ms; the defaults are the aircraft's.
struct UsbSwitchTiming {
    int searchMs = 5000;       // looking for either function
    int searchPauseMs = 200;   // between two looks
    int switchPauseMs = 3000;  // after the marker file, before looking for the network function
    int rndisSearchMs = 10000;
    int rndisPauseMs = 500;
    int addressWaitMs = 5000;  // for the system to report the new address
};

class CUsbNetSwitch {
  public:
    static constexpr const char* kNetworkId = "VID_0525&PID_A4A2";
    static constexpr const char* kStorageId = "VID_0525&PID_A4A5";
    static constexpr unsigned kVendorId = 0x0525;
    static constexpr unsigned kNetworkProductId = 0xA4A2;

    CUsbNetSwitch(IUsbNetPlatform& platform, UsbSwitchTiming timing, TraceSink trace);

    // The worker's whole job; true once `connectLink` succeeded (or `isConnected` already held).
    bool switchToNetwork(const std::function<bool()>& isConnected,
                         const std::function<bool()>& connectLink);

    // True when the marker file went onto at least one removable volume.
    bool writeNotifyFiles();

    // Finds the first RNDIS adapter; keeps its 192.168.1.x address as the local address, or
    // gives it the next one from the counter.
    void setAdapterAddress();

    // "192.168.1.<n>", n from 168 to 250 and round again.
    std::string nextCounterAddress();

    // The address the link binds to: the last one found or chosen, empty before.
    std::string localAddress() const;

    // Whether the network function runs at USB 3 speed.
    bool networkFunctionIsUsb3();

    // Cuts every wait short; the running switch then fails. Final.
    void stop() { m_stop.stop(); }

  private:
    enum class Found { Network, Storage, Nothing };

    // One look at the device list in the first phase; writes the marker files for storage.
    bool searchOnce(Found& found);
    bool waitForNetworkFunction();
    bool listContainsNetwork();
    void setLocalAddress(const std::string& address);

    IUsbNetPlatform& m_platform;
    const UsbSwitchTiming m_timing;
    const TraceSink m_trace;
    CStopSignal m_stop;

    mutable std::mutex m_mutex;  // guards the two below
    std::string m_strLocalAddress;
    int m_nAddressCounter = 168;
};
