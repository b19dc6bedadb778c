// The one TCP connection to the aircraft: connect with a time-out from a fixed local address to
// a fixed remote one, a receive thread for the object's whole life, and every received chunk
// handed in place to a callback. Never reconnects by itself.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "event.h"
#include "halvowire/receive_buffer.h"

class CIocpTcpClient {
  public:
    // Runs on the receive thread with bytes that stay in place in the receive buffer.
    using DataCallback = void (*)(void* context, const uint8_t* data, uint32_t size);
    // Runs on the receive thread before the first chunk of each new connection.
    using NewLinkCallback = void (*)(void* context);

    CIocpTcpClient();
    virtual ~CIocpTcpClient();
    CIocpTcpClient(const CIocpTcpClient&) = delete;
    CIocpTcpClient& operator=(const CIocpTcpClient&) = delete;

    // A fresh socket each time (an existing one is closed first); true once connected.
    virtual bool connect();

    // Waits up to 3000 ms for the receive thread to come out of a receive with nothing to
    // deliver, then shuts the socket down and closes it. Returns at once without a socket.
    // Called from a receive callback, it shuts the socket down at once and the receive thread
    // closes it as soon as the callback has returned.
    void closeSocket();

    // Writes all bytes on the caller's thread; false when not connected, the socket fails, no
    // byte could go out for sendTimeoutMs, or `deadline` passed first (a peer that reads slowly
    // never holds the caller past it). Not serialised: one caller thread at a time.
    bool send(const void* data, size_t size,
              std::chrono::steady_clock::time_point deadline =
                  std::chrono::steady_clock::time_point::max());

    bool isConnected() const { return m_bConnected.load(); }

    // Puts the 200 MiB buffer in place unless it already is; false (old buffer kept) when it
    // cannot be allocated.
    bool useLargeBuffer();
    bool hasLargeBuffer() const { return m_bLargeBuffer.load(); }

    // Set before the first connect; the relocation hook lets the parser keep its partial
    // message whole when the buffer position returns to the front or the buffer is replaced.
    void setReceiveCallbacks(DataCallback onData, CReceiveBuffer::Relocate onRelocate,
                             void* context, NewLinkCallback onNewLink = nullptr);

    // The receive buffer's mark of bytes delivered to the data callback (taken on the receive
    // thread, inside the callback), and whether they are still untouched (any thread).
    uint64_t markOf(const uint8_t* delivered) const { return m_buffer.markOf(delivered); }
    bool isIntact(uint64_t mark) const { return m_buffer.isIntact(mark); }

    // Settings read by connect(); set them from the thread that connects.
    std::string remoteHost = "192.168.1.11";
    std::string localAddress = "0.0.0.0";
    int remotePort = 5673;
    int localPort = 0;
    int connectTimeoutMs = 2000;
    int sendTimeoutMs = 10000;
    int receiveTimeoutMs = 1000;

  private:
    void receiveLoop();
    // Shuts down and closes the socket of `generation` (or the current one when negative).
    void closeNow(int64_t generation);
    bool waitUntilConnectedOrStopping();

    std::atomic<bool> m_bConnected{false};
    std::atomic<bool> m_bStopping{false};
    std::atomic<bool> m_bLargeBuffer{false};

    // m_socket and m_nGeneration change only with m_socketGuard held exclusively, and only by a
    // closer holding m_closeMutex or by connect(); receive and send hold it shared while they
    // use the socket, so a descriptor is never closed under them.
    std::shared_mutex m_socketGuard;
    std::mutex m_closeMutex;
    int m_socket = -1;
    int64_t m_nGeneration = 0;

    // Touched by the receive thread, and by useLargeBuffer() under m_socketGuard held
    // exclusively while no socket exists.
    CReceiveBuffer m_buffer;
    DataCallback m_onData = nullptr;
    CReceiveBuffer::Relocate m_onRelocate = nullptr;
    NewLinkCallback m_onNewLink = nullptr;
    void* m_pOnDataContext = nullptr;

    std::atomic<std::thread::id> m_receiveThreadId{};
    // The connection a callback closed (-1: none); the receive thread closes its socket once
    // the callback has returned.
    std::atomic<int64_t> m_nCloseRequested{-1};

    CEvent m_idleEvent;  // set while the receive thread has nothing to deliver

    std::mutex m_wakeMutex;  // pairs with m_wake for the idle receive thread
    std::condition_variable m_wake;

    std::thread m_receiveThread;  // last: starts once everything above exists
};
