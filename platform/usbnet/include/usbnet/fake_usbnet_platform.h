// A machine for tests: USB functions, volumes and adapters that exist only in memory. It can
// present the aircraft's storage function, present nothing, or present the network function;
// with switchOnMarker() it answers a marker file on a volume by replacing the storage function
// with the network function after a delay, as the aircraft does.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "usbnet/usbnet_platform.h"

class CFakeUsbNetPlatform : public IUsbNetPlatform {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr const char* kNetworkPath = "usb#vid_0525&pid_a4a2#1-2";
    static constexpr const char* kStoragePath = "usb#vid_0525&pid_a4a5#1-2";
    static constexpr const char* kOtherPath = "usb#vid_046d&pid_c52b#1-1";

    enum class Function { Nothing, Storage, Network };

    struct Write {
        std::string path;
        std::string content;
    };

    // Configuration, before the worker runs.
    void present(Function function);
    void switchOnMarker(std::chrono::milliseconds delay);
    void failDeviceList(bool fail);
    void addVolume(const std::string& root, bool writable = true);
    void addAdapter(NetAdapter adapter);
    void setUsbVersion(int bcdUsb);

    // What happened.
    std::vector<Write> writes() const;
    std::vector<Clock::time_point> listingTimes() const;
    std::vector<std::string> addedAddresses() const;  // "<adapter> <address> <mask>"
    int adapterReads() const;
    int usbVersionQueries() const;

    bool listUsbDevices(std::vector<std::string>& paths) override;
    std::vector<std::string> removableVolumeRoots() override;
    bool writeFile(const std::string& path, const void* data, size_t size, int& errorCode) override;
    bool listAdapters(std::vector<NetAdapter>& adapters) override;
    bool addAddress(const NetAdapter& adapter, const std::string& address,
                    const std::string& mask) override;
    bool waitAddressChange(const NetAdapter& adapter, const std::string& address, int timeoutMs,
                           const std::function<bool()>& stopRequested) override;
    int usbVersionOf(unsigned vendorId, unsigned productId) override;

  private:
    struct Volume {
        std::string root;
        bool writable;
    };

    Function currentFunction() const;  // with m_mutex held

    mutable std::mutex m_mutex;  // guards everything below
    Function m_function = Function::Nothing;
    bool m_bSwitchOnMarker = false;
    std::chrono::milliseconds m_switchDelay{0};
    Clock::time_point m_switchAt = Clock::time_point::max();
    bool m_bFailList = false;
    std::vector<Volume> m_volumes;
    std::vector<NetAdapter> m_adapters;
    int m_nUsbVersion = 0x0200;
    std::vector<Write> m_writes;
    std::vector<Clock::time_point> m_listings;
    std::vector<std::string> m_added;
    int m_nAdapterReads = 0;
    int m_nUsbVersionQueries = 0;
};
