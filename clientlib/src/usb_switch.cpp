/*
 * Brings a USB device from its storage function to its network function and then connects.
 * switchToNetwork() polls the device list; when a storage path turns up, searchOnce() writes a
 * marker file to the removable volumes, and waitForNetworkFunction() polls until the network path
 * appears. Then the RNDIS adapter gets an address in the 192.168.1 subnet, unless it has one, and
 * connectLink decides the result. Each pause can end the attempt early, and the chosen address is
 * guarded by a mutex.
 */
#include "usb_switch.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSubnet = "192.168.1.";
constexpr const char* kMask = "255.255.255.0";
constexpr int kFirstHost = 168;
constexpr int kLastHost = 250;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool pathHas(const std::string& path, const char* id) {
    std::string upper = path;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Only the path is upper-cased, so an id holding lower-case letters would not match.
    return upper.find(id) != std::string::npos;
}

std::string markerContent() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return std::string("This is a change mode file.") + stamp;
}

}  // namespace

CUsbNetSwitch::CUsbNetSwitch(IUsbNetPlatform& platform, UsbSwitchTiming timing, TraceSink trace)
    : m_platform(platform), m_timing(timing), m_trace(std::move(trace)) {}

bool CUsbNetSwitch::switchToNetwork(const std::function<bool()>& isConnected,
                                    const std::function<bool()>& connectLink) {
    if (isConnected())
        return true;
    m_trace("EnumUSB2MAP start");
    const auto t0 = Clock::now();
    bool storageSeen = false;
    Found found = Found::Nothing;
    while (msSince(t0) <= m_timing.searchMs && !storageSeen) {
        // A failed listing or an unwritten marker ends the attempt at once; finding nothing merely
        // leads to another round until the search time is over.
        if (!searchOnce(found))
            return false;
        if (found == Found::Network)
            break;
        storageSeen = found == Found::Storage;
        if (!m_stop.sleepFor(m_timing.searchPauseMs))
            return false;
    }
    if (found != Found::Network) {
        if (!storageSeen || !waitForNetworkFunction())
            return false;
    }
    setAdapterAddress();
    // An address that could not be set does not stop the attempt: the connect is tried regardless.
    return !m_stop.stopped() && connectLink();
}

bool CUsbNetSwitch::searchOnce(Found& found) {
    std::vector<std::string> paths;
    if (!m_platform.listUsbDevices(paths))
        return false;
    found = Found::Nothing;
    for (const std::string& path : paths) {
        // A network path ends the scan at once, but a storage path listed before it has already
        // had the marker written.
        if (pathHas(path, kNetworkId)) {
            m_trace("Found net one");
            found = Found::Network;
            return true;
        }
        if (pathHas(path, kStorageId)) {
            found = Found::Storage;
            m_trace("EnumUSB2MAP disk one");
            if (!writeNotifyFiles())
                return false;
        }
    }
    return true;
}

bool CUsbNetSwitch::listContainsNetwork() {
    std::vector<std::string> paths;
    if (!m_platform.listUsbDevices(paths))
        return false;
    return std::any_of(paths.begin(), paths.end(),
                       [](const std::string& path) { return pathHas(path, kNetworkId); });
}

bool CUsbNetSwitch::waitForNetworkFunction() {
    if (!m_stop.sleepFor(m_timing.switchPauseMs))
        return false;
    // The time limit starts after the first pause, so the whole wait can last longer than
    // rndisSearchMs.
    const auto t1 = Clock::now();
    m_trace("research RNDIS");
    for (;;) {
        if (msSince(t1) > m_timing.rndisSearchMs)
            return false;
        // Unlike in searchOnce(), a failed listing counts as not found here, and polling goes on.
        const bool found = listContainsNetwork();
        if (found) {
            m_trace("FOUND RNDIS");
            m_trace("use time: " + std::to_string(msSince(t1)));
        }
        // Runs after a find too, so the adapter gets one more pause before its address is looked
        // at.
        if (!m_stop.sleepFor(m_timing.rndisPauseMs))
            return false;
        if (found)
            return true;
    }
}

bool CUsbNetSwitch::writeNotifyFiles() {
    m_trace("WriteUsb2Net start");
    const std::string content = markerContent();
    bool written = false;
    for (const std::string& root : m_platform.removableVolumeRoots()) {
        // Each root must end with its separator, since the name is appended directly.
        const std::string path = root + "usb2net.notify";
        m_trace(path);
        int error = 0;
        if (m_platform.writeFile(path, content.data(), content.size(), error)) {
            m_trace("Write success");
            written = true;
        } else {
            m_trace("Write fail");
            m_trace("error code: " + std::to_string(error));
        }
    }
    m_trace("WriteUsb2Net end");
    // One success is enough; without a removable volume the result is false, which ends the
    // search.
    return written;
}

void CUsbNetSwitch::setAdapterAddress() {
    m_trace("AutoSetSpeciAdapIp");
    std::vector<NetAdapter> adapters;
    if (!m_platform.listAdapters(adapters))
        return;
    const auto rndis = std::find_if(adapters.begin(), adapters.end(), [](const NetAdapter& a) {
        return a.description.find("RNDIS") != std::string::npos;
    });
    if (rndis == adapters.end())
        return;
    for (const std::string& address : rndis->ipv4Addresses) {
        if (address.find(kSubnet) != std::string::npos) {
            setLocalAddress(address);
            m_trace("不用设置IP");
            return;
        }
    }
    m_trace("设置IP");
    const std::string address = nextCounterAddress();
    // Recorded before the add, so localAddress() reports it even if the add is refused.
    setLocalAddress(address);
    m_trace("AddIPAddress start");
    // Waiting only for an address that was added, and not for ever: a refused add (no rights)
    // must leave the worker free to try the connect.
    if (m_platform.addAddress(*rndis, address, kMask) &&
        m_platform.waitAddressChange(*rndis, address, m_timing.addressWaitMs,
                                     [this] { return m_stop.stopped(); })) {
        m_trace("NotifyAddrChange NO_ERROR");
    }
    m_trace("设置IP完成");
}

std::string CUsbNetSwitch::nextCounterAddress() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int host = m_nAddressCounter;
    // The range wraps: after 250 is handed out, the next address ends in 168.
    if (++m_nAddressCounter > kLastHost)
        m_nAddressCounter = kFirstHost;
    return kSubnet + std::to_string(host);
}

void CUsbNetSwitch::setLocalAddress(const std::string& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strLocalAddress = address;
}

std::string CUsbNetSwitch::localAddress() const {
    // The copy is made under the lock, so a caller keeps a whole string while another thread may
    // replace the member.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strLocalAddress;
}

bool CUsbNetSwitch::networkFunctionIsUsb3() {
    return m_platform.usbVersionOf(kVendorId, kNetworkProductId) >= 0x0300;
}
