/*
 * Speaks the wire format over a plain loopback socket. Outgoing messages are encoded and sent
 * whole; incoming bytes land in one buffer, the stream parser works on them there, and its
 * callback queues each message for next(). Both next() and closedByPeer() drive the same receive
 * step, so nothing is read between calls.
 */
#include "raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace ocusimtest {

namespace {
constexpr size_t kBufferSize = 2 * HalvoWire::kMaxMessageLength;
}

RawClient::RawClient() : m_buffer(kBufferSize), m_parser(&RawClient::onMessage, this) {}

RawClient::~RawClient() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool RawClient::connect(uint16_t port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool RawClient::sendBytes(const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into a false return instead of a SIGPIPE.
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool RawClient::sendMessage(HalvoWire::MessageHeader header, const std::vector<uint8_t>& body) {
    return sendBytes(HalvoWire::encodeMessage(header, body.data(), body.size()));
}

void RawClient::onMessage(void* context, const HalvoWire::MessageHeader& header,
                          const uint8_t* body, uint32_t size) {
    // The body is copied because it points into the receive buffer, which is used again.
    static_cast<RawClient*>(context)->m_messages.push_back(
        {header, std::vector<uint8_t>(body, body + size)});
}

bool RawClient::receive(int timeoutMs) {
    pollfd p{m_fd, POLLIN, 0};
    if (m_closed || ::poll(&p, 1, timeoutMs) <= 0)
        return false;
    // Must come before recv, since it changes where the new bytes go: with under 64 KiB left, the
    // parser moves back to the buffer's start and returns the new fill mark.
    if (m_buffer.size() - m_used < 64 * 1024)
        m_used = m_parser.rebase(m_buffer.data(), m_buffer.size());
    const ssize_t n = ::recv(m_fd, m_buffer.data() + m_used, m_buffer.size() - m_used, 0);
    // An error counts as closed, just like the peer's orderly end.
    if (n <= 0) {
        m_closed = true;
        return false;
    }
    m_parser.parse(m_buffer.data() + m_used, static_cast<size_t>(n));
    m_used += static_cast<size_t>(n);
    return true;
}

std::optional<WireMessage> RawClient::next(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_messages.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        // A false from receive ends the wait only if the link is closed. Messages already queued
        // are still handed out after a close, as the loop runs only while the queue is empty.
        if (left <= 0 || (!receive(static_cast<int>(left)) && m_closed))
            return std::nullopt;
    }
    WireMessage message = std::move(m_messages.front());
    m_messages.pop_front();
    return message;
}

bool RawClient::closedByPeer(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_closed && std::chrono::steady_clock::now() < until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        // At least 1 ms: with 0.4 ms left the count rounds down to 0, and poll would return at
        // once and spin. Messages read on the way to the close stay queued for next().
        receive(static_cast<int>(std::max<long long>(left, 1)));
    }
    return m_closed;
}

}  // namespace ocusimtest
