// What the aircraft link needs of the machine to switch the aircraft's USB port from storage to
// network and reach it: the USB device list, removable volumes, writing a file onto one, and the
// computer's network adapters. Tests use the fake; only the program uses the real one.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct NetAdapter {
    std::string name;         // interface name, e.g. "usb0"
    std::string description;  // contains "RNDIS" for an RNDIS (Ethernet over USB) adapter
    unsigned index = 0;       // interface index
    std::vector<std::string> ipv4Addresses;  // dotted
};

class IUsbNetPlatform {
  public:
    virtual ~IUsbNetPlatform() = default;

    // Interface paths of the present USB devices in enumeration order, lower case, such as
    // "usb#vid_0525&pid_a4a2#1-2.3" (bus, then port chain). False when there is no list.
    virtual bool listUsbDevices(std::vector<std::string>& paths) = 0;

    // Root folders (ending in "/") of the mounted removable volumes, the first mount of each.
    virtual std::vector<std::string> removableVolumeRoots() = 0;

    // Creates or replaces a file with these bytes; on failure `errorCode` is the system's code.
    virtual bool writeFile(const std::string& path, const void* data, size_t size,
                           int& errorCode) = 0;

    // The network adapters with their IPv4 addresses. False when they cannot be read.
    virtual bool listAdapters(std::vector<NetAdapter>& adapters) = 0;

    // Adds an IPv4 address with its dotted mask to an adapter.
    virtual bool addAddress(const NetAdapter& adapter, const std::string& address,
                            const std::string& mask) = 0;

    // Waits until the system reports the address on the adapter, at most `timeoutMs`, giving up
    // early once `stopRequested` returns true. True when it was reported.
    virtual bool waitAddressChange(const NetAdapter& adapter, const std::string& address,
                                   int timeoutMs, const std::function<bool()>& stopRequested) = 0;

    // bcdUSB of the first device with these identifiers: 0 when none is present, -1 when the
    // device list cannot be had.
    virtual int usbVersionOf(unsigned vendorId, unsigned productId) = 0;
};

// The name of the driver bound to a network interface ("rndis_host" for the aircraft's adapter),
// empty when there is none.
using AdapterDriverLookup = std::function<std::string(const std::string& interfaceName)>;

// The machine's own implementation (libusb, /proc and /sys, rtnetlink). Adapters are told apart
// by their driver, which /sys/class/net names unless `driverOf` is given: a test that makes its
// own network namespace has a sysfs that still shows the machine's interfaces, and an interface
// of its own standing in for the adapter has no USB driver behind it.
std::shared_ptr<IUsbNetPlatform> makeLinuxUsbNetPlatform(AdapterDriverLookup driverOf = {});
