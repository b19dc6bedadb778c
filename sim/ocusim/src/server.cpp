/*
 * Accepts one client at a time and answers its messages on the thread that calls run(). Bytes go
 * from the socket into one receive buffer, through the stream parser, and from its callback to
 * handle(), which replies, stores an upload or switches a stream. The streamer shares the link
 * while a session lasts, so its frames and these replies leave by the same connection. A reboot
 * request only sets a flag and closes the listener; the session loop then ends, and run() waits
 * out the pause and listens again on the same port.
 */
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "halvowire/stream_parser.h"
#include "sim_log.h"
#include "stop_signal.h"

namespace ocusim {

namespace {

// Twice the largest message, so a body begun anywhere still fits after moving it to the front.
constexpr size_t kReceiveBufferSize = 2 * HalvoWire::kMaxMessageLength;
// With less free space than this behind the received bytes, serve() moves the unfinished message
// to the front before reading on.
constexpr size_t kMinReceiveRoom = 64 * 1024;
// Upper limit of one recv, so that the loop conditions are looked at between portions of a long
// upload.
constexpr size_t kMaxReceive = 256 * 1024;
// Longest wait of one poll; when nothing arrives, the link state and the silence limit are still
// checked about five times a second.
constexpr int kPollMs = 200;
// A client that has said nothing and subscribed to nothing for this long gives way to one that
// is waiting: only one is served at a time, and a silent one would block the rest for good.
constexpr auto kSilentLimit = std::chrono::seconds(3);
constexpr uint32_t kStopControl = 0xFFFFFFFFu;  // -1 on the wire

// Sensor words that name no single known sensor are still given a text, since requests are logged
// before they are judged.
std::string sensorText(uint32_t sensor) {
    const int camId = HalvoBase::camIdOfBit(static_cast<int>(sensor));
    return camId < 0 ? fmt::format("sensor {} (none)", sensor)
                     : fmt::format("sensor {} ({})", sensor, HalvoBase::sensorWord(camId));
}

const char* itemName(uint32_t code) {
    switch (code) {
        case HalvoWire::CmdCalibParam:
        case HalvoWire::CmdPublishParam:
            return "parameters";
        case HalvoWire::CmdCalibRemap:
        case HalvoWire::CmdPublishRemap:
            return "remap tables";
        case HalvoWire::CmdCalibImu:
            return "IMU block";
        default:
            return "file";
    }
}

// Reads and uploads share this mapping, so both reach the same stored item. File is the fallback
// for every code not listed: a new calibration code added to handle() needs a case here and in
// itemName().
CalibItem itemOf(uint32_t code) {
    switch (code) {
        case HalvoWire::CmdCalibParam:
        case HalvoWire::CmdPublishParam:
            return CalibItem::Param;
        case HalvoWire::CmdCalibRemap:
        case HalvoWire::CmdPublishRemap:
            return CalibItem::Remap;
        case HalvoWire::CmdCalibImu:
            return CalibItem::Imu;
        default:
            return CalibItem::File;
    }
}

}  // namespace

Server::Server(CalibStore& store, FaultInjector& faults, Streamer& streamer, int rebootPauseMs,
               std::string ident)
    : m_store(store),
      m_faults(faults),
      m_streamer(streamer),
      m_rebootPauseMs(rebootPauseMs),
      m_ident(std::move(ident)) {}

Server::~Server() {
    closeListener();
}

// The -1 makes a second call do nothing, and it is also the sign by which run() knows that it has
// to listen again.
void Server::closeListener() {
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_listenFd = -1;
}

// Works on a local descriptor and sets the members only after every step has succeeded. A failed
// try thus leaves no listener but keeps m_port, which lets run() try the same port again.
bool Server::listen(uint16_t port) {
    closeListener();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Without this option, bind could fail after a reboot while connections of the last session
    // linger in TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never any other interface
    socklen_t length = sizeof address;
    // getsockname writes the port actually bound into `address`, which is how a request for port 0
    // learns its number.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return false;
    }
    m_listenFd = fd;
    m_port = ntohs(address.sin_port);
    return true;
}

void Server::run() {
    while (!StopSignal::raised()) {
        if (m_listenFd < 0) {
            // Back from a reboot: the same port again, once it can be had.
            if (!listen(m_port)) {
                // The port may still be taken for a moment, so the attempt is repeated every 100
                // ms until it succeeds or the stop signal comes.
                StopSignal::sleepFor(100);
                continue;
            }
            simLog().info("listening again on 127.0.0.1:{}", m_port);
        }
        // The stop descriptor is in the set so that a signal ends the wait at once.
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {StopSignal::fd(), POLLIN, 0}};
        if (::poll(fds, 2, kPollMs) <= 0 || !(fds[0].revents & POLLIN))
            continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd =
            ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        // A client can give up between poll and accept; that is no reason to end the server.
        if (fd < 0)
            continue;
        char host[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        simLog().info("client {}:{} connected", host, ntohs(peer.sin_port));
        // Blocks for the whole session. The Link takes over fd, so it is not closed here.
        if (serve(std::make_shared<Link>(fd, m_faults)) == SessionEnd::Silent) {
            simLog().info(
                "client {}:{} dropped: silent and subscribed to nothing for {} s while "
                "another client waits",
                host, ntohs(peer.sin_port), kSilentLimit.count());
        } else {
            simLog().info("client {}:{} gone", host, ntohs(peer.sin_port));
        }
        if (m_rebootRequested) {
            // Cleared before the next client, whose session loop would otherwise end before its
            // first read.
            m_rebootRequested = false;
            reboot();
        }
    }
}

// Runs one session until the client goes, falls silent while another waits, asks for a reboot, or
// the stop signal comes. Each of these ways out leads to the same detach and drop at the end.
Server::SessionEnd Server::serve(std::shared_ptr<Link> link) {
    m_link = std::move(link);
    m_streamer.attach(m_link);
    // Allocated for the first client and kept for later ones. It must not be resized during a
    // session, since the parser works on messages lying in it.
    if (m_receive.empty())
        m_receive.resize(kReceiveBufferSize);
    // A new parser for each client, so half a message left by the last one cannot run into the
    // next one's bytes.
    HalvoWire::CStreamParser parser(&Server::onMessage, this);
    size_t used = 0;
    SessionEnd end = SessionEnd::Gone;
    auto lastHeard = std::chrono::steady_clock::now();
    while (!StopSignal::raised() && m_link->up() && !m_rebootRequested) {
        // The listener is watched only to see whether another client is waiting to be accepted.
        pollfd fds[3] = {
            {m_link->fd(), POLLIN, 0}, {StopSignal::fd(), POLLIN, 0}, {m_listenFd, POLLIN, 0}};
        const int ready = ::poll(fds, 3, kPollMs);
        // A hang-up or an error counts as readable too: recv then reports it, and the loop ends
        // there.
        if (ready <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            if ((fds[2].revents & POLLIN) &&
                std::chrono::steady_clock::now() - lastHeard >= kSilentLimit &&
                !m_streamer.subscribed()) {
                end = SessionEnd::Silent;
                break;
            }
            continue;
        }
        if (m_receive.size() - used < kMinReceiveRoom)
            used = parser.rebase(m_receive.data(), m_receive.size());
        // `used` is where the next bytes go; after a rebase it is the length of the unfinished
        // message kept at the front.
        const size_t room = std::min(kMaxReceive, m_receive.size() - used);
        const ssize_t n = ::recv(m_link->fd(), m_receive.data() + used, room, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // 0 means the client closed its side, below 0 a real socket error.
        if (n <= 0)
            break;
        // Any byte counts as a sign of life, even one that belongs to no valid message.
        lastHeard = std::chrono::steady_clock::now();
        // Calls handle() for each message completed by these bytes before it returns, so replies
        // go out from inside this call.
        parser.parse(m_receive.data() + used, static_cast<size_t>(n));
        used += static_cast<size_t>(n);
    }
    if (parser.errorCount() > 0)
        simLog().info("skipped {} malformed headers from the client", parser.errorCount());
    m_streamer.detach();
    m_link->drop();
    m_link.reset();
    return end;
}

// The parser takes a plain function and a context pointer; this leads back to the object.
void Server::onMessage(void* context, const HalvoWire::MessageHeader& header, const uint8_t* body,
                       uint32_t bodySize) {
    static_cast<Server*>(context)->handle(header, body, bodySize);
}

// Command, selector and sensor are echoed so that the client can match the reply to its request;
// Link::send fills in the length. A failed send needs no handling here, because serve() checks the
// link on its next round.
void Server::reply(const HalvoWire::MessageHeader& request, const uint8_t* body, size_t size) {
    HalvoWire::MessageHeader header;
    header.command = request.command;
    header.selector = request.selector;
    header.sensor = request.sensor;
    header.stamp = streamClockMicros();
    m_link->send(header, body, size);
}

void Server::handle(const HalvoWire::MessageHeader& request, const uint8_t* body, uint32_t size) {
    if (m_rebootRequested)
        return;  // rebooting: what came after the request is lost with the link
    const uint32_t code = request.command;
    // "request" or "upload" goes in front in each log line.
    const std::string what =
        fmt::format("{} set {} {}", code, request.selector, sensorText(request.sensor));
    // Tested before the delay, so an ignored request does not use up one of the armed delays.
    if (m_faults.takeIgnore(code)) {
        simLog().info("request {}: ignored (fault)", what);
        return;
    }
    // Sleeps on the session's thread, so later messages of this client wait as well and the order
    // of replies is kept. A stop signal during the wait cancels the request.
    if (const int delayMs = m_faults.takeDelayMs(code); delayMs > 0) {
        simLog().info("request {}: answering in {} ms (fault)", what, delayMs);
        if (StopSignal::sleepFor(delayMs))
            return;
    }
    // Telemetry codes are recognised by their kind and never reach the switch below.
    if (const int kind = HalvoWire::telemetryKindOf(code); kind >= 0) {
        const bool on = request.control != kStopControl;
        m_streamer.setTelemetry(kind, on);
        simLog().info("request {} telemetry {} {}", code, telemetryName(kind),
                      on ? "start" : "stop");
        return;
    }
    switch (code) {
        case HalvoWire::CmdFirmwareId: {
            const FirmwareValues values = m_faults.firmware();
            // The braces zero the struct, which provides the filling behind a short text. A text
            // of the full 64 bytes has no terminator.
            HalvoBase::FirmwareID id{};
            std::memcpy(id.ident, m_ident.data(), std::min(m_ident.size(), sizeof id.ident));
            id.firmwareVersion = values.version;
            id.batteryPercent = values.batteryPercent;
            id.sensorFaultMask = values.faultMask;
            simLog().info("request 100 firmware: version {} battery {} fault mask 0x{:08x}",
                          values.version, values.batteryPercent, values.faultMask);
            reply(request, reinterpret_cast<const uint8_t*>(&id), sizeof id);
            return;
        }
        case HalvoWire::CmdCalibParam:
        case HalvoWire::CmdCalibRemap:
        case HalvoWire::CmdCalibImu:
            answerRead(request, what);
            return;
        case HalvoWire::CmdVision:
            // Stopping looks at neither sensor nor parts.
            if (request.control == kStopControl) {
                m_streamer.stopVision();
                simLog().info("request 200 vision stop");
            } else if (m_streamer.startVision(static_cast<int>(request.sensor), request.selector)) {
                // The low three bits are the parts: 5, for example, asks for the picture (1) and
                // the frame's truth (4).
                simLog().info("request 200 vision start: {}, parts {}, control {}",
                              sensorText(request.sensor), request.selector & 7u,
                              static_cast<int32_t>(request.control));
            } else {
                simLog().info("request 200 vision start: {}: ignored, not one sensor",
                              sensorText(request.sensor));
            }
            return;
        case HalvoWire::CmdPublishParam:
        case HalvoWire::CmdPublishRemap:
        case HalvoWire::CmdPublishFile:
            storeUpload(request, body, size, what);
            return;
        case HalvoWire::CmdReboot:
            simLog().info("request 303 reboot: dropping the link, back in {} ms", m_rebootPauseMs);
            // Messages received along with this one are still delivered by the parser; the test at
            // the top of handle() discards them.
            m_rebootRequested = true;
            // Before the link drops: a client that sees the drop must find nobody listening.
            closeListener();
            return;
        default:
            simLog().info("request {}: unknown code, ignored ({} body bytes)", code, size);
            return;
    }
}

// Sends a stored item, altered if a fault is armed for it. An unknown set or sensor gets no reply
// at all, and returning before the faults are taken leaves their counts untouched.
void Server::answerRead(const HalvoWire::MessageHeader& request, const std::string& what) {
    const uint32_t code = request.command;
    const std::optional<Blob> blob = m_store.read(static_cast<int>(request.selector),
                                                  static_cast<int>(request.sensor), itemOf(code));
    if (!blob) {
        simLog().info("request {} {}: no such calibration set or sensor, no reply", what,
                      itemName(code));
        return;
    }
    const std::vector<uint8_t>& stored = **blob;
    // The code is compared first, so reads of other items do not use up an armed swap.
    const bool swap = code == HalvoWire::CmdCalibRemap && m_faults.takeSwapTables();
    const bool flip = !stored.empty() && m_faults.takeFlipByte(code);
    if (!swap && !flip) {
        simLog().info("request {} {}: {} bytes", what, itemName(code), stored.size());
        reply(request, stored.data(), stored.size());
        return;
    }
    // The faults change a copy; the stored item stays intact for the next read.
    std::vector<uint8_t> changed = stored;
    if (swap) {
        // The two tables lie one after the other in equal halves: with 8 bytes, bytes 4 to 7 move
        // to the front and 0 to 3 follow.
        const size_t half = changed.size() / 2;
        std::rotate(changed.begin(), changed.begin() + half, changed.end());
    }
    // Applied after the swap, so it hits the middle of what is sent: index 4 of 8 bytes, where
    // 0x3C becomes 0xC3. An empty body was excluded when `flip` was set.
    if (flip)
        changed[changed.size() / 2] ^= 0xFF;
    simLog().info("request {} {}: {} bytes{}{} (fault)", what, itemName(code), changed.size(),
                  swap ? ", tables swapped" : "", flip ? ", middle byte flipped" : "");
    reply(request, changed.data(), changed.size());
}

void Server::storeUpload(const HalvoWire::MessageHeader& request, const uint8_t* body,
                         uint32_t size, const std::string& what) {
    const uint32_t code = request.command;
    // The body is copied because it belongs to the parser's side and its buffer is reused. The
    // client gets no reply whether the upload is stored or refused.
    if (m_store.store(static_cast<int>(request.selector), static_cast<int>(request.sensor),
                      itemOf(code), std::vector<uint8_t>(body, body + size))) {
        simLog().info("upload {} {}: {} bytes stored", what, itemName(code), size);
    } else {
        simLog().info("upload {} {}: {} bytes refused, no such calibration set or sensor", what,
                      itemName(code), size);
    }
}

// Only waits: run() opens the listener on its next round. A stop signal cuts the pause short, and
// then nothing is logged.
void Server::reboot() {
    closeListener();
    if (!StopSignal::sleepFor(m_rebootPauseMs))
        simLog().info("reboot done");
}

}  // namespace ocusim
