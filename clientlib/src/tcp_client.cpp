/*
 * Opens, uses and closes one IPv4 TCP socket, while a thread started in the constructor receives
 * from it for the object's whole life. connect() puts a ready socket in place and wakes that
 * thread, which then reads chunks into the receive buffer and runs the callbacks on them in place.
 * Receiving and sending hold the socket guard shared, and replacing or closing the socket takes it
 * exclusively. A generation number tells one connection from the next, so that a late request to
 * close an old link leaves a newer one alone.
 */
#include "tcp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCloseWaitMs = 3000;

// A numeric address is taken as it stands; any other text goes through a name lookup limited to
// IPv4, of which the first result is used.
bool resolveIpv4(const std::string& host, in_addr& out) {
    if (inet_pton(AF_INET, host.c_str(), &out) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

// Reads the flags first so that only O_NONBLOCK changes.
bool setBlocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    return fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

bool setTimeout(int fd, int option, int ms) {
    timeval tv{};
    // Splits the time into whole seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// Waits for a non-blocking connect to finish within `timeoutMs` of `start`.
bool finishConnect(int fd, Clock::time_point start, int timeoutMs) {
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0)
            return false;
        pollfd pfd{fd, POLLOUT, 0};
        // The cast above cuts fractions off, so with 0.4 ms left it gives 0, and a poll of 0 ms
        // would spin. The extra millisecond makes it wait; a time-out here goes round again, and
        // the check on the time left ends the loop.
        const int ready = poll(&pfd, 1, static_cast<int>(left) + 1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (ready == 0)
            continue;
        // Writable also means failed here; only a clear socket error is a connection.
        int error = 0;
        socklen_t len = sizeof error;
        return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
}

// A bound, connected socket, or -1.
int openConnected(const std::string& localAddress, int localPort, const std::string& remoteHost,
                  int remotePort, int connectTimeoutMs) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(localPort));
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(remotePort));
    // The local address must be numeric, while the remote one may be a name. The name is looked up
    // before the clock starts, so the lookup does not count against the connect time-out.
    bool ok = inet_pton(AF_INET, localAddress.c_str(), &local.sin_addr) == 1 &&
              ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
              resolveIpv4(remoteHost, remote.sin_addr) && setBlocking(fd, false);
    if (ok) {
        const auto start = Clock::now();
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
            // EINPROGRESS is the normal answer of a non-blocking connect; any other error is
            // final.
            ok = errno == EINPROGRESS && finishConnect(fd, start, connectTimeoutMs);
        }
    }
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

CIocpTcpClient::CIocpTcpClient() : m_receiveThread(&CIocpTcpClient::receiveLoop, this) {}

CIocpTcpClient::~CIocpTcpClient() {
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        // Set under the wake mutex, so that the receive thread cannot check the flag, miss the
        // notification and then sleep for good.
        m_bStopping = true;
    }
    m_wake.notify_all();
    // Cuts a blocked receive short instead of waiting out its time-out.
    closeNow(-1);
    m_receiveThread.join();
}

void CIocpTcpClient::setReceiveCallbacks(DataCallback onData, CReceiveBuffer::Relocate onRelocate,
                                         void* context, NewLinkCallback onNewLink) {
    // Exclusive, so that the receive thread never sees a new callback paired with the old context.
    std::unique_lock<std::shared_mutex> lock(m_socketGuard);
    m_onData = onData;
    m_onRelocate = onRelocate;
    m_onNewLink = onNewLink;
    m_pOnDataContext = context;
}

bool CIocpTcpClient::useLargeBuffer() {
    if (m_bLargeBuffer)
        return true;
    // Keeps the receive thread out between its receive and the advance that follows, while the
    // memory under its write pointer is replaced.
    std::unique_lock<std::shared_mutex> lock(m_socketGuard);
    if (!m_buffer.reallocate(CReceiveBuffer::kLargeCapacity, m_onRelocate, m_pOnDataContext)) {
        return false;
    }
    m_bLargeBuffer = true;
    return true;
}

bool CIocpTcpClient::connect() {
    closeSocket();
    const int fd = openConnected(localAddress, localPort, remoteHost, remotePort, connectTimeoutMs);
    if (fd < 0)
        return false;
    // Blocking again, so that the receive thread sleeps in its receive; the receive time-out
    // brings it back regularly to look at its flags.
    if (!setBlocking(fd, true) || !setTimeout(fd, SO_RCVTIMEO, receiveTimeoutMs) ||
        !setTimeout(fd, SO_SNDTIMEO, sendTimeoutMs)) {
        ::close(fd);
        return false;
    }
    {
        // The close mutex comes before the socket guard, the same order as in closeNow(); the
        // reverse could deadlock.
        std::lock_guard<std::mutex> closing(m_closeMutex);
        std::unique_lock<std::shared_mutex> lock(m_socketGuard);
        m_socket = fd;
        // The first connection gets 1, which differs from the receive loop's starting 0, so it too
        // is announced as a new link.
        ++m_nGeneration;
        std::lock_guard<std::mutex> wake(m_wakeMutex);
        m_bConnected = true;
    }
    m_wake.notify_all();
    return true;
}

void CIocpTcpClient::closeSocket() {
    if (std::this_thread::get_id() == m_receiveThreadId.load()) {
        // The receive thread holds the socket guard while its callbacks run: waiting here for
        // it to go idle, or taking the guard, would never end.
        if (m_socket >= 0) {
            ::shutdown(m_socket, SHUT_RDWR);
            // Remembers which connection was meant: if another thread has connected anew by the
            // time this is handled, closeNow() finds a different generation and does nothing.
            m_nCloseRequested = m_nGeneration;
        }
        m_bConnected = false;
        return;
    }
    {
        std::shared_lock<std::shared_mutex> lock(m_socketGuard);
        if (m_socket < 0) {
            m_bConnected = false;
            return;
        }
    }
    // The result does not matter: if data keeps flowing for the whole wait, the socket is closed
    // all the same.
    m_idleEvent.waitFor(kCloseWaitMs);
    closeNow(-1);
}

void CIocpTcpClient::closeNow(int64_t generation) {
    std::lock_guard<std::mutex> closing(m_closeMutex);
    int fd;
    {
        std::shared_lock<std::shared_mutex> lock(m_socketGuard);
        if (m_socket < 0 || (generation >= 0 && generation != m_nGeneration))
            return;
        // The copy stays valid after the guard is released, because whoever closes or replaces the
        // socket needs the close mutex held here. The guard must be let go before the shutdown: a
        // blocked receive holds it shared, and the exclusive lock below waits for that receive to
        // return.
        fd = m_socket;
    }
    // Wakes a receive or send blocked on the socket so that they let go of it.
    ::shutdown(fd, SHUT_RDWR);
    std::unique_lock<std::shared_mutex> lock(m_socketGuard);
    m_bConnected = false;
    m_socket = -1;
    ::close(fd);
}

bool CIocpTcpClient::send(const void* data, size_t size,
                          std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    if (!m_bConnected)
        return false;
    std::shared_lock<std::shared_mutex> lock(m_socketGuard);
    if (m_socket < 0)
        return false;
    const auto* p = static_cast<const uint8_t*>(data);
    // The time left is worked out anew on each round. Without a deadline every partial send
    // therefore gets the full send time-out again; with one, the total is bounded: 1500 ms before
    // the deadline, a 10000 ms time-out is cut to 1500.
    while (size > 0) {
        // Waits for room in the socket, no longer than the deadline and the send time-out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline == Clock::time_point::max() ? std::chrono::milliseconds(sendTimeoutMs)
                                                 : deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd room{m_socket, POLLOUT, 0};
        const int ready =
            ::poll(&room, 1, static_cast<int>(std::min<int64_t>(left.count(), sendTimeoutMs)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;  // no room within the time: a peer that stopped reading
        // No SIGPIPE when the peer has gone: that is a failed send, not the end of the program.
        const ssize_t sent = ::send(m_socket, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (sent <= 0)
            return false;
        p += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool CIocpTcpClient::waitUntilConnectedOrStopping() {
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    m_wake.wait(lock, [this] { return m_bConnected.load() || m_bStopping.load(); });
    return !m_bStopping;
}

void CIocpTcpClient::receiveLoop() {
    m_receiveThreadId = std::this_thread::get_id();
    m_idleEvent.reset();
    int64_t deliveredGeneration = 0;  // the connection whose bytes the callbacks saw last
    while (!m_bStopping) {
        // Comes before the connected check: a close from a callback has already cleared that flag,
        // and the thread would otherwise go to sleep with the socket still open.
        if (const int64_t closed = m_nCloseRequested.exchange(-1); closed >= 0) {
            closeNow(closed);
            continue;
        }
        if (!m_bConnected) {
            m_idleEvent.set();
            if (!waitUntilConnectedOrStopping())
                break;
            continue;
        }
        int64_t generation;
        ssize_t n;
        int error = 0;
        {
            std::shared_lock<std::shared_mutex> lock(m_socketGuard);
            // The socket may have been closed between the flag check and taking the guard.
            if (m_socket < 0)
                continue;
            generation = m_nGeneration;
            uint8_t* at = m_buffer.writePointer();
            n = ::recv(m_socket, at, CReceiveBuffer::kMaxChunk, 0);
            if (n > 0) {
                if (generation != deliveredGeneration) {
                    deliveredGeneration = generation;
                    if (m_onNewLink != nullptr && m_pOnDataContext != nullptr)
                        m_onNewLink(m_pOnDataContext);
                }
                if (m_onData != nullptr && m_pOnDataContext != nullptr) {
                    m_onData(m_pOnDataContext, at, static_cast<uint32_t>(n));
                }
                // Only after the callback has seen the chunk, since advancing may move the bytes
                // of an unfinished message to the front of the buffer.
                m_buffer.advance(static_cast<size_t>(n), m_onRelocate, m_pOnDataContext);
                m_idleEvent.reset();
                continue;
            }
            // Saved at once, because later calls may overwrite errno.
            error = n < 0 ? errno : 0;
        }
        m_idleEvent.set();
        // A receive time-out only means silence; the link stays up.
        if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR))
            continue;
        // An error, or the peer closed its side (a receive of 0 bytes): the link is lost.
        closeNow(generation);
    }
    m_idleEvent.set();
}
