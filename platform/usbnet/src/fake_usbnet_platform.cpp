/*
 * Plays the machine from memory: a test sets up devices, volumes and adapters, the code under test
 * calls the interface, and the test then reads back copies of what was recorded. The public
 * methods lock the mutex themselves, so a test can look on while a worker thread is calling. The
 * change of USB function needs no timer or thread: a marker write stores a point in time, and
 * later device listings and version queries compare the clock with it.
 */
#include "usbnet/fake_usbnet_platform.h"

#include <algorithm>
#include <cerrno>
#include <thread>

void CFakeUsbNetPlatform::present(Function function) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_function = function;
}

void CFakeUsbNetPlatform::switchOnMarker(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Nothing switches yet; the delay counts from the marker write, not from this call.
    m_bSwitchOnMarker = true;
    m_switchDelay = delay;
}

void CFakeUsbNetPlatform::failDeviceList(bool fail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bFailList = fail;
}

void CFakeUsbNetPlatform::addVolume(const std::string& root, bool writable) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_volumes.push_back({root, writable});
}

void CFakeUsbNetPlatform::addAdapter(NetAdapter adapter) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_adapters.push_back(std::move(adapter));
}

void CFakeUsbNetPlatform::setUsbVersion(int bcdUsb) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nUsbVersion = bcdUsb;
}

std::vector<CFakeUsbNetPlatform::Write> CFakeUsbNetPlatform::writes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

std::vector<CFakeUsbNetPlatform::Clock::time_point> CFakeUsbNetPlatform::listingTimes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listings;
}

std::vector<std::string> CFakeUsbNetPlatform::addedAddresses() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_added;
}

int CFakeUsbNetPlatform::adapterReads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nAdapterReads;
}

int CFakeUsbNetPlatform::usbVersionQueries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nUsbVersionQueries;
}

// Takes no lock itself, as the mutex is not recursive and its callers hold it already. m_function
// stays Storage after the switch; only the answer changes. Until a marker sets m_switchAt it is
// the largest time point, which the clock does not reach.
CFakeUsbNetPlatform::Function CFakeUsbNetPlatform::currentFunction() const {
    if (m_function == Function::Storage && Clock::now() >= m_switchAt)
        return Function::Network;
    return m_function;
}

bool CFakeUsbNetPlatform::listUsbDevices(std::vector<std::string>& paths) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recorded before the failure check, so failed listings appear in listingTimes() too and a
    // test can measure the gaps between retries.
    m_listings.push_back(Clock::now());
    paths.clear();
    if (m_bFailList)
        return false;
    // An unrelated device comes first whatever the function, so a caller has to search the list
    // and cannot take a non-empty one as a sign of the aircraft.
    paths.emplace_back(kOtherPath);
    switch (currentFunction()) {
        case Function::Storage:
            paths.emplace_back(kStoragePath);
            break;
        case Function::Network:
            paths.emplace_back(kNetworkPath);
            break;
        case Function::Nothing:
            break;
    }
    return true;
}

std::vector<std::string> CFakeUsbNetPlatform::removableVolumeRoots() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> roots;
    for (const Volume& volume : m_volumes)
        roots.push_back(volume.root);
    return roots;
}

bool CFakeUsbNetPlatform::writeFile(const std::string& path, const void* data, size_t size,
                                    int& errorCode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A volume owns each path that begins with its root; with overlapping roots the one added
    // first is taken.
    const auto volume = std::find_if(m_volumes.begin(), m_volumes.end(), [&](const Volume& v) {
        return path.compare(0, v.root.size(), v.root) == 0;
    });
    if (volume == m_volumes.end() || !volume->writable) {
        errorCode = EACCES;
        return false;
    }
    // Built from pointer and size, so zero bytes in the content are kept. Refused writes have
    // returned above and are not recorded.
    m_writes.push_back({path, std::string(static_cast<const char*>(data), size)});
    // 14 is the length of the marker's name; the size test comes first because a shorter path
    // would make the subtraction wrap around.
    const bool isMarker =
        path.size() >= 14 && path.compare(path.size() - 14, 14, "usb2net.notify") == 0;
    // Only the first marker starts the delay. With 300 ms, a marker at 0 and another at 200 still
    // switch at 300, so repeated writes cannot put the change off.
    if (isMarker && m_bSwitchOnMarker && m_function == Function::Storage &&
        m_switchAt == Clock::time_point::max()) {
        m_switchAt = Clock::now() + m_switchDelay;
    }
    return true;
}

bool CFakeUsbNetPlatform::listAdapters(std::vector<NetAdapter>& adapters) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nAdapterReads;
    adapters = m_adapters;
    return true;
}

bool CFakeUsbNetPlatform::addAddress(const NetAdapter& adapter, const std::string& address,
                                     const std::string& mask) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_added.push_back(adapter.name + " " + address + " " + mask);
    // Adapters are matched by index, not name. The address becomes visible at once to
    // listAdapters() and waitAddressChange(); with no match the call is still recorded and
    // succeeds.
    for (NetAdapter& known : m_adapters) {
        if (known.index == adapter.index)
            known.ipv4Addresses.push_back(address);
    }
    return true;
}

bool CFakeUsbNetPlatform::waitAddressChange(const NetAdapter& adapter, const std::string& address,
                                            int timeoutMs,
                                            const std::function<bool()>& stopRequested) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            // The lock covers only the look at the adapters. Held through the sleep it would keep
            // another thread from adding the awaited address, and a `stopRequested` that calls
            // back into this object would deadlock.
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const NetAdapter& known : m_adapters) {
                if (known.index == adapter.index &&
                    std::count(known.ipv4Addresses.begin(), known.ipv4Addresses.end(), address)) {
                    return true;
                }
            }
        }
        // Tested after the look, so an address already there is reported even with a timeout of 0.
        if (stopRequested() || Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int CFakeUsbNetPlatform::usbVersionOf(unsigned vendorId, unsigned productId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nUsbVersionQueries;
    // The version is known only while the network function is present; during storage, or for
    // other identifiers, the answer is 0, as for an absent device.
    const bool networkPresent =
        vendorId == 0x0525 && productId == 0xA4A2 && currentFunction() == Function::Network;
    return networkPresent ? m_nUsbVersion : 0;
}
