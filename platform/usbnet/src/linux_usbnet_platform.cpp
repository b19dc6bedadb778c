// The machine's side of the USB switch. Needs the rights to add an address (CAP_NET_ADMIN) and
// to write onto the removable volumes; without them the steps fail and the link is not made.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <libusb.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <poll.h>
#include <unistd.h>

#include <linux/rtnetlink.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "usbnet/usbnet_platform.h"
#include "usbnet/volume_parse.h"

namespace {

// Reads to the end of the stream without asking for the size, since files under /proc report a
// size of 0. A file that cannot be opened gives an empty text.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Names beginning with a dot are left out, which drops "." and ".."; a folder that cannot be
// opened gives an empty list.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    return names;
}

// Block devices, whole disks and their partitions, whose disk says it is removable.
std::set<DeviceNumber> removableDevices() {
    std::set<DeviceNumber> devices;
    for (const std::string& disk : folderEntries("/sys/block")) {
        const std::string diskFolder = "/sys/block/" + disk;
        // The flag is read on the disk only and holds for its partitions, which have no such
        // attribute of their own.
        if (!parseRemovableFlag(readText(diskFolder + "/removable")))
            continue;
        // The disk's own number is needed for a file system made directly on it, without a
        // partition table.
        if (auto number = parseDeviceNumber(readText(diskFolder + "/dev")))
            devices.insert(*number);
        for (const std::string& child : folderEntries(diskFolder)) {
            const std::string childFolder = diskFolder + "/" + child;
            // A disk's folder also holds entries such as "queue" that are no partitions; only a
            // partition has a "partition" file. For a stick sdb at 8:16 with sdb1 at 8:17, both
            // numbers go in, and a mount of sdb1 is found by 8:17.
            if (access((childFolder + "/partition").c_str(), F_OK) != 0)
                continue;
            if (auto number = parseDeviceNumber(readText(childFolder + "/dev"))) {
                devices.insert(*number);
            }
        }
    }
    return devices;
}

// Bus 1 with ports 2 and 3 gives "#1-2.3" at the end. A root hub has no ports, and a failed query
// returns a negative count; either way the path ends after the bus number.
std::string usbPath(libusb_device* device, const libusb_device_descriptor& descriptor) {
    char head[64];
    std::snprintf(head, sizeof head, "usb#vid_%04x&pid_%04x#%u", descriptor.idVendor,
                  descriptor.idProduct, libusb_get_bus_number(device));
    std::string path = head;
    // USB allows at most seven ports in a chain, so eight entries hold the longest.
    uint8_t ports[8];
    const int count = libusb_get_port_numbers(device, ports, sizeof ports);
    for (int i = 0; i < count; ++i) {
        path += (i == 0 ? '-' : '.');
        path += std::to_string(ports[i]);
    }
    return path;
}

// Runs `visit` over every present USB device; false when the list cannot be had.
template <typename Visit>
bool forEachUsbDevice(Visit&& visit, bool reportInitFailure) {
    // Each call has a context of its own, set up and torn down here, so no libusb state is shared
    // between calls.
    libusb_context* context = nullptr;
    const int status = libusb_init(&context);
    if (status != 0) {
        if (reportInitFailure) {
            std::printf("failed to initialise libusb: %s\n", libusb_error_name(status));
        }
        return false;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count >= 0) {
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device_descriptor descriptor{};
            // A device whose descriptor cannot be read is passed over and does not fail the whole
            // walk.
            if (libusb_get_device_descriptor(list[i], &descriptor) != 0)
                continue;
            // The visitor returns false to end the walk early, which still counts as success.
            if (!visit(list[i], descriptor))
                break;
        }
        // The 1 also drops the list's reference on each device, so a visitor must not keep the
        // device pointer after it returns.
        libusb_free_device_list(list, 1);
    }
    libusb_exit(context);
    // An empty list is a success; only a negative count means that there was none.
    return count >= 0;
}

// The driver's name is the last part of the link's target: "../../bus/usb/drivers/rndis_host"
// gives "rndis_host". Interfaces without a device behind them, such as "lo", have no link and give
// an empty name.
std::string sysfsDriverOf(const std::string& name) {
    char target[256];
    const std::string link = "/sys/class/net/" + name + "/device/driver";
    // readlink() does not terminate the text, so one byte is held back for the zero written below.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return "";
    target[n] = '\0';
    const std::string driver = target;
    return driver.substr(driver.rfind('/') + 1);
}

// The driver's name is in lower case, while NetAdapter promises a description containing "RNDIS",
// so that one driver gets a text with both; others pass through unchanged.
std::string describeDriver(const std::string& driver) {
    return driver == "rndis_host" ? "RNDIS Ethernet (rndis_host)" : driver;
}

// Asks the system afresh at each call. The list has one entry per address, so an interface can
// come up several times, and name and address must match in the same entry. A failed query counts
// as not present.
bool addressPresent(const std::string& adapter, const std::string& address) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (const ifaddrs* it = list; it != nullptr && !found; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN];
        const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        found = adapter == it->ifa_name &&
                inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr && address == text;
    }
    freeifaddrs(list);
    return found;
}

class CLinuxUsbNetPlatform : public IUsbNetPlatform {
  public:
    // An empty lookup is replaced here, so listAdapters() can call m_driverOf without testing it.
    explicit CLinuxUsbNetPlatform(AdapterDriverLookup driverOf)
        : m_driverOf(driverOf ? std::move(driverOf) : AdapterDriverLookup(sysfsDriverOf)) {}

    bool listUsbDevices(std::vector<std::string>& paths) override {
        paths.clear();
        return forEachUsbDevice(
            [&](libusb_device* device, const libusb_device_descriptor& descriptor) {
                paths.push_back(usbPath(device, descriptor));
                return true;
            },
            false);
    }

    std::vector<std::string> removableVolumeRoots() override {
        // Mounts and devices are both read anew at each call, so a volume plugged in since the
        // last one is found.
        return removableRoots(parseMountInfo(readText("/proc/self/mountinfo")), removableDevices());
    }

    bool writeFile(const std::string& path, const void* data, size_t size,
                   int& errorCode) override {
        // A link planted on the volume must not redirect the write elsewhere.
        const int fd =
            open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            errorCode = errno;
            return false;
        }
        const auto* p = static_cast<const char*>(data);
        bool ok = true;
        // write() may take fewer bytes than asked, so pointer and size move on by what it took. An
        // interrupted call is repeated with both unchanged. An empty content skips the loop but
        // still creates or empties the file.
        while (ok && size > 0) {
            const ssize_t n = write(fd, p, size);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            if (ok) {
                p += n;
                size -= static_cast<size_t>(n);
            }
        }
        // The aircraft sees the file only once it has reached the device.
        ok = ok && fsync(fd) == 0;
        // errno is saved before close(), which may overwrite it.
        if (!ok)
            errorCode = errno;
        close(fd);
        return ok;
    }

    bool listAdapters(std::vector<NetAdapter>& adapters) override {
        adapters.clear();
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0)
            return false;
        // Gathered by name first, because the address list alone would leave out adapters that
        // have no IPv4 address yet, the very ones that may need one added.
        std::map<std::string, std::vector<std::string>> addresses;
        for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
            if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET)
                continue;
            char text[INET_ADDRSTRLEN];
            const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
                addresses[it->ifa_name].emplace_back(text);
            }
        }
        freeifaddrs(list);
        if (struct if_nameindex* names = if_nameindex()) {
            // The array ends with an entry whose index is 0, which no real interface has.
            for (const struct if_nameindex* it = names; it->if_index != 0; ++it) {
                NetAdapter adapter;
                adapter.name = it->if_name;
                adapter.index = it->if_index;
                adapter.description = describeDriver(m_driverOf(adapter.name));
                // For a name without addresses the map's operator creates an empty list, so the
                // adapter is still reported.
                adapter.ipv4Addresses = addresses[adapter.name];
                adapters.push_back(std::move(adapter));
            }
            if_freenameindex(names);
        }
        return true;
    }

    bool addAddress(const NetAdapter& adapter, const std::string& address,
                    const std::string& mask) override {
        in_addr maskBits{};
        if (inet_pton(AF_INET, mask.c_str(), &maskBits) != 1)
            return false;
        const int prefix = std::popcount(ntohl(maskBits.s_addr));
        nl_sock* socket = nl_socket_alloc();
        if (socket == nullptr)
            return false;
        bool ok = false;
        if (nl_connect(socket, NETLINK_ROUTE) == 0) {
            rtnl_addr* request = rtnl_addr_alloc();
            nl_addr* local = nullptr;
            const std::string text = address + "/" + std::to_string(prefix);
            // The request is tested first, so that `local` is not allocated when there is nothing
            // to put it in; a failed parse leaves nothing to release.
            if (request != nullptr && nl_addr_parse(text.c_str(), AF_INET, &local) == 0) {
                rtnl_addr_set_ifindex(request, static_cast<int>(adapter.index));
                rtnl_addr_set_local(request, local);
                rtnl_addr_set_prefixlen(request, prefix);
                // Waits for the kernel's acknowledgement, so true means that the address was
                // accepted and not merely that the request was sent.
                ok = rtnl_addr_add(socket, request, 0) == 0;
                // The request holds its own reference to the address, so the one from parsing is
                // dropped here.
                nl_addr_put(local);
            }
            if (request != nullptr)
                rtnl_addr_put(request);
        }
        nl_socket_free(socket);
        return ok;
    }

    bool waitAddressChange(const NetAdapter& adapter, const std::string& address, int timeoutMs,
                           const std::function<bool()>& stopRequested) override {
        nl_sock* socket = nl_socket_alloc();
        if (socket == nullptr)
            return false;
        // Notifications are not replies to a request of this socket, so their sequence numbers
        // would fail libnl's check.
        nl_socket_disable_seq_check(socket);
        bool reported = false;
        if (nl_connect(socket, NETLINK_ROUTE) == 0 &&
            nl_socket_add_membership(socket, RTNLGRP_IPV4_IFADDR) == 0 &&
            nl_socket_set_nonblocking(socket) == 0) {
            // Subscribed first, then looked: a change that came before the wait is not missed.
            reported = addressPresent(adapter.name, address);
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            while (!reported && !stopRequested() && std::chrono::steady_clock::now() < deadline) {
                pollfd pfd{nl_socket_get_fd(socket), POLLIN, 0};
                // Waits at most 100 ms at a time so that `stopRequested` is asked regularly even
                // when nothing happens; the timeout can therefore be overrun by about that much.
                if (poll(&pfd, 1, 100) > 0) {
                    // Takes the waiting messages off the socket, or poll() would return at once
                    // each time. Their content is not used: a message only prompts another look,
                    // as it may concern a different adapter or address.
                    nl_recvmsgs_default(socket);
                    reported = addressPresent(adapter.name, address);
                }
            }
        }
        nl_socket_free(socket);
        return reported;
    }

    int usbVersionOf(unsigned vendorId, unsigned productId) override {
        int version = 0;
        // Unlike listUsbDevices(), this asks for a failed start of libusb to be printed.
        const bool listed = forEachUsbDevice(
            [&](libusb_device*, const libusb_device_descriptor& descriptor) {
                if (descriptor.idVendor != vendorId || descriptor.idProduct != productId) {
                    return true;
                }
                // The first match ends the walk, so later devices with the same identifiers do not
                // replace its version; without a match `version` stays 0.
                version = descriptor.bcdUSB;
                return false;
            },
            true);
        return listed ? version : -1;
    }

  private:
    const AdapterDriverLookup m_driverOf;
};

}  // namespace

std::shared_ptr<IUsbNetPlatform> makeLinuxUsbNetPlatform(AdapterDriverLookup driverOf) {
    return std::make_shared<CLinuxUsbNetPlatform>(std::move(driverOf));
}
