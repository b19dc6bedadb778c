/*
 * Serves one TCP client at a time on a thread of its own, while the test changes its behaviour and
 * reads what arrived from another thread. Received bytes go through the stream parser, which hands
 * each message to a handler that records the header and may send the firmware record back. The
 * client socket belongs to the serving thread; the record, the answering switch and the list of
 * headers are shared under the mutex, and stop and drop are atomic flags. A byte written to a pipe
 * wakes the poll so that a flag is seen at once.
 */
#include "ScriptedAircraft.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "halvowire/stream_parser.h"

// A test that sets no record still gets one that meets the version and battery limits.
ScriptedAircraft::ScriptedAircraft() {
    m_firmware.firmwareVersion = HalvoBase::kMinFirmwareVersion;
    m_firmware.batteryPercent = 80;
}

// The flag is set before the byte is written, so the woken thread finds it. The descriptors are
// closed after the join because the thread polls them until it ends; it closes the client socket
// itself.
ScriptedAircraft::~ScriptedAircraft() {
    m_bStop = true;
    if (m_wakePipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakePipe[1], &byte, 1);
    }
    // Not joinable when Start was never called or failed.
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : {m_nListenFd, m_wakePipe[0], m_wakePipe[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

// Call it once per object: assigning to m_thread while it runs would end the program. After a
// failure the descriptors already opened are left to the destructor.
bool ScriptedAircraft::Start() {
    if (::pipe(m_wakePipe) != 0)
        return false;
    m_nListenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_nListenFd < 0)
        return false;
    const int yes = 1;
    ::setsockopt(m_nListenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname then reads back, so tests running
    // side by side do not collide.
    address.sin_port = 0;
    if (::bind(m_nListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(m_nListenFd, reinterpret_cast<sockaddr*>(&address), &length);
    m_nPort = ntohs(address.sin_port);
    if (::listen(m_nListenFd, 4) != 0)
        return false;
    // Started last, when the sockets are ready. A client may connect even before the thread runs,
    // since listen already queues connections.
    m_thread = std::thread([this] { serve(); });
    return true;
}

void ScriptedAircraft::SetFirmware(uint32_t sensorFaultMask, uint32_t firmwareVersion,
                                   int32_t batteryPercent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_firmware.sensorFaultMask = sensorFaultMask;
    m_firmware.firmwareVersion = firmwareVersion;
    m_firmware.batteryPercent = batteryPercent;
}

void ScriptedAircraft::SetAnswering(bool answering) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bAnswering = answering;
}

// Only asks for the drop: the serving thread closes the socket, so the link may still be open when
// this returns.
void ScriptedAircraft::DropLink() {
    m_bDrop = true;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakePipe[1], &byte, 1);
}

// Returns a copy, since the serving thread may add to the list as soon as the lock is released.
std::vector<HalvoWire::MessageHeader> ScriptedAircraft::Received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

int ScriptedAircraft::CountReceived(uint32_t command) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto& header : m_received)
        n += header.command == command ? 1 : 0;
    return n;
}

// The condition is checked before the deadline, so one that already holds succeeds even with a
// timeout of 0.
bool ScriptedAircraft::WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void ScriptedAircraft::closeClient() {
    if (m_nClientFd >= 0)
        ::close(m_nClientFd);
    m_nClientFd = -1;
    m_bLinkOpen = false;
}

void ScriptedAircraft::onMessage(const HalvoWire::MessageHeader& header) {
    HalvoBase::FirmwareID record{};
    bool answer = false;
    {
        // Everything needed for the answer is copied under the lock and sent after it, so a slow
        // send does not block the test's calls. The header is recorded even when no answer
        // follows.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.push_back(header);
        record = m_firmware;
        answer = m_bAnswering && header.command == HalvoWire::CmdFirmwareId;
    }
    if (!answer || m_nClientFd < 0)
        return;
    HalvoWire::MessageHeader reply;
    reply.command = HalvoWire::CmdFirmwareId;
    reply.selector = 2;
    const std::vector<uint8_t> bytes =
        HalvoWire::encodeMessage(reply, reinterpret_cast<const uint8_t*>(&record), sizeof record);
    // Without MSG_NOSIGNAL, sending to a client that has gone would raise SIGPIPE and end the test
    // program.
    [[maybe_unused]] const ssize_t n =
        ::send(m_nClientFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void ScriptedAircraft::serve() {
    const HalvoWire::CStreamParser::Handler handler =
        [](void* context, const HalvoWire::MessageHeader& header, const uint8_t*, uint32_t) {
            static_cast<ScriptedAircraft*>(context)->onMessage(header);
        };
    HalvoWire::CStreamParser parser(handler, this);
    std::vector<uint8_t> buffer(1 << 20);
    size_t kept = 0;  // bytes of an unfinished body at the start of the buffer
    while (!m_bStop) {
        // exchange reads and clears the flag in one step, so a request to drop closes one
        // connection and not the next one too.
        if (m_bDrop.exchange(false))
            closeClient();
        pollfd fds[3] = {
            {m_wakePipe[0], POLLIN, 0}, {m_nListenFd, POLLIN, 0}, {m_nClientFd, POLLIN, 0}};
        const nfds_t count = m_nClientFd >= 0 ? 3 : 2;
        // The 200 ms limit makes the loop look at its flags even if no wake-up arrives.
        if (::poll(fds, count, 200) <= 0)
            continue;
        // The pipe is emptied, or poll would return at once forever. Client data that came in
        // meanwhile stays in the socket for the next round.
        if (fds[0].revents & POLLIN) {
            char drain[16];
            [[maybe_unused]] const ssize_t n = ::read(m_wakePipe[0], drain, sizeof drain);
            continue;
        }
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept(m_nListenFd, nullptr, nullptr);
            if (fd >= 0) {
                closeClient();  // one link at a time, the newest wins
                m_nClientFd = fd;
                // A fresh parser and an empty buffer keep half a message from the old link from
                // being joined to the first bytes of the new one.
                parser = HalvoWire::CStreamParser(handler, this);
                kept = 0;
                ++m_nConnections;
                m_bLinkOpen = true;
            }
            continue;
        }
        if (count == 3 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            // New bytes go behind the kept ones: with 100 kept, up to 1048476 of the 1048576 bytes
            // are free. A result of 0 means the client closed the link, a negative one an error.
            const ssize_t got = ::recv(m_nClientFd, buffer.data() + kept, buffer.size() - kept, 0);
            if (got <= 0) {
                closeClient();
                continue;
            }
            // The parser gets only the new bytes, as it has already seen the kept ones.
            parser.parse(buffer.data() + kept, static_cast<size_t>(got));
            kept = parser.rebase(buffer.data(), buffer.size());
        }
    }
    closeClient();
}
