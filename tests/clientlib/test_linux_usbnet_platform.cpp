// The machine's side of the USB switch against the real kernel: adding the adapter's address
// through rtnetlink and waiting for the kernel to report it. Each case runs in a forked child
// inside a network namespace of its own, with a virtual interface standing in for the aircraft's
// adapter, so the machine's own network configuration is never touched. Where no namespace can
// be made (no rights, no kernel support), the cases are skipped, and fail under CI=true.
#include <gtest/gtest.h>

#include <net/if.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/link/veth.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "missing_dependency.h"
#include "usb_switch.h"
#include "usbnet/usbnet_platform.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kStandIn = "ocutest0";  // the aircraft's adapter inside the namespace
constexpr int kSkipped = 77;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

// Moves this (child) process into a network namespace of its own; as root directly, otherwise
// inside a user namespace of its own. Empty on success, else why not.
std::string enterOwnNetworkNamespace() {
    if (unshare(CLONE_NEWNET) == 0)
        return "";
    const std::string direct = std::strerror(errno);
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return "cannot make a network namespace (" + direct + ", and in a user namespace " +
               std::strerror(errno) + ")";
    if (!writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return "cannot map the user into the namespace of its own";
    return "";
}

// An rtnetlink socket of the calling process's namespace, freed with the object.
class RouteSocket {
  public:
    RouteSocket() : socket_(nl_socket_alloc()) {
        if (socket_ && nl_connect(socket_, NETLINK_ROUTE) != 0) {
            nl_socket_free(socket_);
            socket_ = nullptr;
        }
    }
    ~RouteSocket() {
        if (socket_)
            nl_socket_free(socket_);
    }
    RouteSocket(const RouteSocket&) = delete;
    RouteSocket& operator=(const RouteSocket&) = delete;
    nl_sock* get() const { return socket_; }

  private:
    nl_sock* socket_;
};

// Makes `name` a dummy interface, or where the kernel has no dummy driver one end of a veth
// pair, and brings it up. Empty on success, else why not.
std::string makeStandIn(const std::string& name) {
    RouteSocket socket;
    if (!socket.get())
        return "no rtnetlink socket in the namespace";
    rtnl_link* dummy = rtnl_link_alloc();
    rtnl_link_set_name(dummy, name.c_str());
    int status = rtnl_link_set_type(dummy, "dummy");
    if (status == 0)
        status = rtnl_link_add(socket.get(), dummy, NLM_F_CREATE | NLM_F_EXCL);
    rtnl_link_put(dummy);
    if (status != 0) {
        const std::string dummyError = nl_geterror(status);
        status = rtnl_link_veth_add(socket.get(), name.c_str(), (name + "p").c_str(), getpid());
        if (status != 0)
            return "cannot make a stand-in interface (dummy: " + dummyError +
                   ", veth: " + nl_geterror(status) + ")";
    }
    rtnl_link* current = nullptr;
    if (rtnl_link_get_kernel(socket.get(), 0, name.c_str(), &current) != 0)
        return "the stand-in interface is not listed";
    rtnl_link* change = rtnl_link_alloc();
    rtnl_link_set_flags(change, IFF_UP);
    status = rtnl_link_change(socket.get(), current, change, 0);
    rtnl_link_put(change);
    rtnl_link_put(current);
    return status == 0 ? "" : std::string("cannot bring the stand-in up: ") + nl_geterror(status);
}

// Adds an address ("a.b.c.d/prefix") to an interface of this namespace, as another program
// would; false when the kernel refuses.
bool addAddressAside(const std::string& interfaceName, const std::string& withPrefix) {
    RouteSocket socket;
    nl_addr* local = nullptr;
    if (!socket.get() || nl_addr_parse(withPrefix.c_str(), AF_INET, &local) != 0)
        return false;
    rtnl_addr* address = rtnl_addr_alloc();
    rtnl_addr_set_ifindex(address, static_cast<int>(if_nametoindex(interfaceName.c_str())));
    rtnl_addr_set_local(address, local);
    const bool added = rtnl_addr_add(socket.get(), address, 0) == 0;
    rtnl_addr_put(address);
    nl_addr_put(local);
    return added;
}

// What a child found, "key=value" per line.
using Report = std::map<std::string, std::string>;

std::string reportText(const Report& report) {
    std::string text;
    for (const auto& [key, value] : report)
        text += key + "=" + value + "\n";
    return text;
}

Report parseReport(const std::string& text) {
    Report report;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            report[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return report;
}

struct ChildRun {
    bool skipped = false;
    std::string skipReason;
    Report report;
};

// Runs `body` in a forked child inside its own network namespace, holding the stand-in
// interface. The child reports through a pipe; the parent makes the assertions.
ChildRun inOwnNetworkNamespace(const std::function<Report()>& body) {
    ChildRun run;
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "no pipe";
        return run;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string text;
        int code = 0;
        std::string why = enterOwnNetworkNamespace();
        if (why.empty())
            why = makeStandIn(kStandIn);
        if (!why.empty()) {
            text = why;
            code = kSkipped;
        } else {
            text = reportText(body());
        }
        for (size_t done = 0; done < text.size();) {
            const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fds[1]);
        _exit(code);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kSkipped) {
        run.skipped = true;
        run.skipReason = text;
    } else {
        run.report = parseReport(text);
    }
    // The namespace died with the child; the machine never had the stand-in.
    EXPECT_EQ(if_nametoindex(kStandIn), 0u);
    return run;
}

std::shared_ptr<IUsbNetPlatform> platformWithStandIn() {
    return makeLinuxUsbNetPlatform(
        [](const std::string& name) { return name == kStandIn ? "rndis_host" : ""; });
}

// The stand-in as the platform lists it, with its description and addresses.
NetAdapter listedStandIn(IUsbNetPlatform& platform, Report& report) {
    std::vector<NetAdapter> adapters;
    report["listed"] = platform.listAdapters(adapters) ? "yes" : "no";
    NetAdapter standIn;
    int rndis = 0;
    for (const NetAdapter& adapter : adapters) {
        if (adapter.description.find("RNDIS") != std::string::npos)
            ++rndis;
        if (adapter.name == kStandIn)
            standIn = adapter;
    }
    report["rndis_adapters"] = std::to_string(rndis);
    return standIn;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ",") + item;
    return text;
}

// The address step of the switch itself, over the real platform, with its trace.
Report runAddressStep() {
    Report report;
    const auto platform = platformWithStandIn();
    std::mutex mutex;
    std::vector<std::string> lines;
    CUsbNetSwitch usbSwitch(*platform, UsbSwitchTiming{}, [&](std::string_view line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(line);
    });
    usbSwitch.setAdapterAddress();
    report["local"] = usbSwitch.localAddress();
    report["trace"] = joined(lines);
    const NetAdapter standIn = listedStandIn(*platform, report);
    report["description"] = standIn.description;
    report["addresses"] = joined(standIn.ipv4Addresses);
    return report;
}

#define SKIP_WITHOUT_NAMESPACE(run)                                                          \
    if ((run).skipped)                                                                       \
    OCU_SKIP_FOR_MISSING("needs a network namespace of its own with a virtual interface: " + \
                         (run).skipReason)

TEST(LinuxUsbNetPlatform, AddressIsAddedToTheAdapterAndReported) {
    const ChildRun run = inOwnNetworkNamespace([] {
        // An address outside the aircraft's subnet does not count and stays.
        addAddressAside(kStandIn, "10.1.2.3/8");
        return runAddressStep();
    });
    SKIP_WITHOUT_NAMESPACE(run);
    const Report& r = run.report;
    EXPECT_EQ(r.at("listed"), "yes");
    EXPECT_EQ(r.at("rndis_adapters"), "1");  // only the stand-in: the driver check found it
    EXPECT_EQ(r.at("description"), "RNDIS Ethernet (rndis_host)");
    EXPECT_EQ(r.at("local"), "192.168.1.168");
    EXPECT_EQ(r.at("addresses"), "10.1.2.3,192.168.1.168");
    EXPECT_EQ(r.at("trace"),
              "AutoSetSpeciAdapIp,设置IP,AddIPAddress start,NotifyAddrChange NO_ERROR,设置IP完成");
}

TEST(LinuxUsbNetPlatform, AddressAlreadyInTheSubnetIsKept) {
    const ChildRun run = inOwnNetworkNamespace([] {
        Report report;
        if (!addAddressAside(kStandIn, "192.168.1.42/24"))
            report["setup"] = "failed";
        for (const auto& [key, value] : runAddressStep())
            report[key] = value;
        return report;
    });
    SKIP_WITHOUT_NAMESPACE(run);
    const Report& r = run.report;
    EXPECT_EQ(r.count("setup"), 0u);
    EXPECT_EQ(r.at("local"), "192.168.1.42");
    EXPECT_EQ(r.at("addresses"), "192.168.1.42");  // no second address
    EXPECT_EQ(r.at("trace"), "AutoSetSpeciAdapIp,不用设置IP");
}

// Waits for `address` on the stand-in while another thread adds addresses at the given times
// (ms after the wait began) to the given interfaces; reports the outcome and the times.
Report waitWhileAdding(const std::string& address, int timeoutMs,
                       const std::vector<std::tuple<int, std::string, std::string>>& additions,
                       int stopAfterMs = -1) {
    Report report;
    const auto platform = platformWithStandIn();
    const NetAdapter standIn = listedStandIn(*platform, report);
    const Clock::time_point start = Clock::now();
    std::thread adder([&] {
        for (const auto& [atMs, interfaceName, withPrefix] : additions) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(atMs));
            if (!addAddressAside(interfaceName, withPrefix))
                report["setup"] = "failed";  // read only after the join
        }
    });
    const bool reported = platform->waitAddressChange(standIn, address, timeoutMs, [&] {
        return stopAfterMs >= 0 && msSince(start) >= stopAfterMs;
    });
    const long long elapsed = msSince(start);
    adder.join();
    report["reported"] = reported ? "yes" : "no";
    report["elapsed_ms"] = std::to_string(elapsed);
    return report;
}

TEST(LinuxUsbNetPlatform, WaitEndsWhenTheAddressArrives) {
    const ChildRun run = inOwnNetworkNamespace([] {
        // The same address on another interface first, which is not the adapter's.
        return waitWhileAdding(
            "192.168.1.77", 20000,
            {{100, "lo", "192.168.1.77/24"}, {400, kStandIn, "192.168.1.77/24"}});
    });
    SKIP_WITHOUT_NAMESPACE(run);
    const Report& r = run.report;
    EXPECT_EQ(r.count("setup"), 0u);
    EXPECT_EQ(r.at("reported"), "yes");
    EXPECT_GE(std::stoll(r.at("elapsed_ms")), 400);  // not ended by the change on lo
    EXPECT_LT(std::stoll(r.at("elapsed_ms")), 20000);
}

TEST(LinuxUsbNetPlatform, WaitIsBoundedWhenTheAddressNeverArrives) {
    struct Case {
        const char* name;
        int timeoutMs;
        int stopAfterMs;
        long long atLeastMs;
    };
    const Case cases[] = {
        {"time limit", 800, -1, 800},
        {"stop request", 60000, 300, 300},
    };
    for (const Case& c : cases) {
        const ChildRun run = inOwnNetworkNamespace([&] {
            // Changes the wait must see and let pass: the address elsewhere, another one here.
            return waitWhileAdding(
                "192.168.1.99", c.timeoutMs,
                {{100, "lo", "192.168.1.99/24"}, {200, kStandIn, "192.168.1.98/24"}},
                c.stopAfterMs);
        });
        SKIP_WITHOUT_NAMESPACE(run);
        const Report& r = run.report;
        EXPECT_EQ(r.count("setup"), 0u) << c.name;
        EXPECT_EQ(r.at("reported"), "no") << c.name;
        const long long elapsed = std::stoll(r.at("elapsed_ms"));
        EXPECT_GE(elapsed, c.atLeastMs) << c.name;
        // Bounded: over within the limit or the stop, give or take one poll and a loaded machine.
        EXPECT_LT(elapsed, c.atLeastMs + 10000) << c.name;
    }
}

}  // namespace
