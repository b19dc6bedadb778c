/*
 * Plays the far end of the link: one thread accepts a connection, receives its bytes, and has the
 * parser cut them into messages. Each message is recorded and then handed to the script set for
 * its command, whose bytes go back as the reply. Tests set scripts and read the record from their
 * own threads, so the scripts, the messages, the raw bytes and the client descriptor are shared
 * under one mutex, and waiting callers are woken through one condition variable.
 */
#include "scripted_peer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Enough for every test's uploads; each connection starts again at the front.
constexpr size_t kReceiveCapacity = 64u << 20;

}  // namespace

Bytes wireMessage(uint32_t command, const Bytes& body, uint32_t selector, uint32_t sensor,
                  uint64_t stamp, uint64_t extra) {
    HalvoWire::MessageHeader header;
    header.command = command;
    header.selector = selector;
    header.sensor = sensor;
    header.stamp = stamp;
    header.extra = extra;
    return HalvoWire::encodeMessage(header, body.data(), body.size());
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The firmware reply is in place before the thread starts, so the first request already finds it.
// A test may replace that script like any other.
CScriptedPeer::CScriptedPeer(int receiveBuffer)
    : m_listener(4, receiveBuffer),
      m_pReceive(new uint8_t[kReceiveCapacity]),
      m_parser(&onParsed, this) {
    setFirmware(132867, 87, 0x24);
    onMessage(HalvoWire::CmdFirmwareId, [this](const PeerMessage&) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return wireMessage(100, recordBytes(m_firmware));
    });
    m_thread = std::thread(&CScriptedPeer::serve, this);
}

// The thread sees the stop flag after at most one 20 ms poll, unless a script is still running.
// Joining it first leaves nobody using the descriptor when it is closed.
CScriptedPeer::~CScriptedPeer() {
    m_bStop = true;
    m_thread.join();
    if (m_nClient >= 0)
        ::close(m_nClient);
}

void CScriptedPeer::setFirmware(uint32_t version, int32_t batteryPercent, uint32_t faultMask) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_firmware.firmwareVersion = version;
    m_firmware.batteryPercent = batteryPercent;
    m_firmware.sensorFaultMask = faultMask;
}

void CScriptedPeer::onMessage(uint32_t command, Reply reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies[command] = std::move(reply);
}

bool CScriptedPeer::waitForConnection(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_nClient >= 0; });
}

bool CScriptedPeer::send(const Bytes& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nClient < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        // The system may take only part of the bytes, so the loop goes on from `done`.
        // MSG_NOSIGNAL turns a link that is gone into an error return instead of a SIGPIPE that
        // would end the test program.
        const ssize_t n = ::send(m_nClient, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void CScriptedPeer::closeConnection() {
    // Only the peer thread closes the descriptor, once it has seen the end of the stream.
    std::unique_lock<std::mutex> lock(m_mutex);
    const int client = m_nClient;
    if (client < 0)
        return;
    ::shutdown(client, SHUT_RDWR);
    // The serving thread is the one that clears m_nClient, so if it waited below it would hold
    // itself up for the full five seconds.
    if (std::this_thread::get_id() == m_peerThread.load()) {
        return;  // from a reply script: the serving loop finishes the close
    }
    // The wait releases the mutex, which the serving thread needs to finish the close.
    m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_nClient != client; });
}

std::vector<PeerMessage> CScriptedPeer::messages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

Bytes CScriptedPeer::rawBytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_raw;
}

bool CScriptedPeer::waitForMessages(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_messages.size() >= count; });
}

void CScriptedPeer::onParsed(void* context, const HalvoWire::MessageHeader& header,
                             const uint8_t* body, uint32_t size) {
    auto* peer = static_cast<CScriptedPeer*>(context);
    PeerMessage message{header, Bytes(body, body + size)};
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(peer->m_mutex);
        // Recorded before its script runs, so a script that calls messages() finds its own message
        // there.
        peer->m_messages.push_back(message);
        peer->m_changed.notify_all();
        const auto it = peer->m_replies.find(header.command);
        // Copied out so that the script runs without the mutex: send(), closeConnection() and the
        // firmware script lock it themselves, and it cannot be locked twice by one thread.
        if (it != peer->m_replies.end())
            reply = it->second;
    }
    if (reply) {
        const Bytes answer = reply(message);
        if (!answer.empty())
            peer->send(answer);
    }
}

void CScriptedPeer::serve() {
    m_peerThread = std::this_thread::get_id();
    while (!m_bStop) {
        int client;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            client = m_nClient;
        }
        // Watches the listener until there is a client, then only that client; a further
        // connection waits in the backlog until this one has ended.
        pollfd pfd{client >= 0 ? client : m_listener.fd(), POLLIN, 0};
        if (poll(&pfd, 1, 20) <= 0)
            continue;
        if (client < 0) {
            const int accepted = ::accept4(m_listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted < 0)
                continue;
            int one = 1;
            setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            m_nReceived = 0;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_nClient = accepted;
            ++m_nAccepted;
            m_changed.notify_all();
            continue;
        }
        // Every recv may write 65536 bytes, so room for that many is kept: once more than 67043328
        // of the 67108864 bytes are used, the parser is rebased and filling goes on from the count
        // it returns.
        if (m_nReceived + 65536 > kReceiveCapacity) {
            m_nReceived = m_parser.rebase(m_pReceive.get(), kReceiveCapacity - 65536);
        }
        const ssize_t n = ::recv(client, m_pReceive.get() + m_nReceived, 65536, MSG_DONTWAIT);
        if (n > 0) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_raw.insert(m_raw.end(), m_pReceive.get() + m_nReceived,
                             m_pReceive.get() + m_nReceived + n);
            }
            const uint8_t* at = m_pReceive.get() + m_nReceived;
            m_nReceived += static_cast<size_t>(n);
            // Called without the mutex, because onParsed takes it for each message.
            m_parser.parse(at, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // Zero is the end of the stream. EAGAIN and EINTR only mean nothing was read this
            // time, so they keep the link.
            std::lock_guard<std::mutex> lock(m_mutex);
            ::close(m_nClient);
            m_nClient = -1;
            // Wakes a closeConnection() that is waiting for this descriptor to go.
            m_changed.notify_all();
        }
    }
}
