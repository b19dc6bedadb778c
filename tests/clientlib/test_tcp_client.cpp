// The transport against a peer on 127.0.0.1: connecting (also to a listener that never answers),
// delivering chunks in place, losing the link, closing and destruction.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "loopback_listener.h"
#include "scripted_peer.h"
#include "tcp_client.h"

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Looks before it checks the clock, so the predicate runs at least once and a condition already
// met succeeds even with a time-out of 0.
template <typename Predicate>
bool eventually(Predicate predicate, int timeoutMs = 3000) {
    const auto start = Clock::now();
    while (!predicate()) {
        if (msSince(start) > timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Collects what the receive thread delivers.
struct Delivered {
    std::mutex mutex;
    Bytes bytes;  // guarded by mutex

    // Called on the receive thread, hence the lock. The bytes are copied because `data` is only
    // lent for the call: the buffer behind it is written again later.
    static void onData(void* context, const uint8_t* data, uint32_t size) {
        auto* self = static_cast<Delivered*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->bytes.insert(self->bytes.end(), data, data + size);
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return bytes.size();
    }
};

// A loopback listener that never accepts, its backlog filled: a remote that does not answer.
class CSilentListener {
  public:
    CSilentListener() {
        const sockaddr_in address = loopbackAddress(m_listener.port());
        // Connect until one no longer completes: from then on the queue is full.
        for (int i = 0; i < 16; ++i) {
            // Non-blocking, so connect returns at once and the poll below decides whether the
            // handshake was completed.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            m_fillers.push_back(fd);
            pollfd pfd{fd, POLLOUT, 0};
            // 0 means that 200 ms passed without the socket becoming writable: the kernel left
            // this handshake unanswered, as it will the client's.
            if (poll(&pfd, 1, 200) == 0) {
                // Stays false if all 16 attempts complete, so tests must check it before they rely
                // on the listener being silent.
                full = true;
                break;
            }
        }
    }
    ~CSilentListener() {
        for (int fd : m_fillers)
            ::close(fd);
    }
    int port() const { return m_listener.port(); }
    bool full = false;

  private:
    CLoopbackListener m_listener{0};
    std::vector<int> m_fillers;
};

class TcpClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        client = std::make_unique<CIocpTcpClient>();
        client->setReceiveCallbacks(&Delivered::onData, nullptr, &delivered);
        client->remoteHost = "127.0.0.1";
        client->remotePort = peer.port();
        // Bounds how long the receive thread sits in one wait on a quiet link, and with it how
        // long closing such a link takes.
        client->receiveTimeoutMs = 100;
        ASSERT_TRUE(client->useLargeBuffer());
    }

    CScriptedPeer peer;
    Delivered delivered;
    // Declared last so that it is destroyed first: its receive thread may still deliver into
    // `delivered` until the client is gone.
    std::unique_ptr<CIocpTcpClient> client;
};

}  // namespace

TEST_F(TcpClientTest, ConnectsSendsAndDeliversWhatArrives) {
    EXPECT_FALSE(client->send("x", 1));
    ASSERT_TRUE(client->connect());
    EXPECT_TRUE(client->isConnected());
    ASSERT_TRUE(peer.waitForConnection(2000));
    Bytes sent(5000);
    // 7 is odd, so the pattern runs through all 256 byte values before it repeats, and a lost or
    // displaced piece shows up in the comparison.
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(peer.send(sent));
    // The data may come in several chunks. Waiting for "at least" lets surplus bytes reach the
    // comparison, which then fails on them.
    ASSERT_TRUE(eventually([&] { return delivered.size() >= sent.size(); }));
    {
        std::lock_guard<std::mutex> lock(delivered.mutex);
        EXPECT_EQ(sent, delivered.bytes);
    }
    const Bytes request = wireMessage(100, {}, 2);
    ASSERT_TRUE(client->send(request.data(), request.size()));
    ASSERT_TRUE(peer.waitForMessages(1, 2000));
    EXPECT_EQ(request, peer.rawBytes());
}

TEST_F(TcpClientTest, RefusedConnectFailsAtOnce) {
    // The peer is destroyed when the lambda returns, which leaves a port that just had a listener
    // and now has none. Loopback refuses such a connect immediately.
    client->remotePort = [] {
        CScriptedPeer gone;
        return gone.port();
    }();
    const auto start = Clock::now();
    EXPECT_FALSE(client->connect());
    EXPECT_LT(msSince(start), 1000);
    EXPECT_FALSE(client->isConnected());
}

TEST_F(TcpClientTest, LocalAddressMustBeDottedAndRemoteMayBeAName) {
    client->localAddress = "not an address";
    EXPECT_FALSE(client->connect());
    client->localAddress = "127.0.0.1";
    client->remoteHost = "localhost";
    EXPECT_TRUE(client->connect());
}

TEST_F(TcpClientTest, RemoteThatDoesNotAnswerTimesOut) {
    CSilentListener silent;
    ASSERT_TRUE(silent.full);
    client->remotePort = silent.port();
    client->connectTimeoutMs = 300;
    const auto start = Clock::now();
    EXPECT_FALSE(client->connect());
    const auto elapsed = msSince(start);
    EXPECT_GE(elapsed, 300);
    EXPECT_LT(elapsed, 1500);
    EXPECT_FALSE(client->isConnected());
}

TEST_F(TcpClientTest, DefaultConnectTimeoutIsALittleOverTwoSeconds) {
    CSilentListener silent;
    ASSERT_TRUE(silent.full);
    // A client untouched by SetUp, so the time-out measured is the built-in one.
    CIocpTcpClient fresh;
    EXPECT_EQ(2000, fresh.connectTimeoutMs);
    fresh.remoteHost = "127.0.0.1";
    fresh.remotePort = silent.port();
    const auto start = Clock::now();
    EXPECT_FALSE(fresh.connect());
    const auto elapsed = msSince(start);
    EXPECT_GE(elapsed, 2000);
    EXPECT_LT(elapsed, 3000);
}

TEST_F(TcpClientTest, EachConnectStartsFromAFreshSocket) {
    ASSERT_TRUE(client->connect());
    // The peer accepts on its own time, after the client's connect has returned, so the count has
    // to be waited for.
    ASSERT_TRUE(eventually([&] { return peer.connectionsAccepted() == 1; }));
    // No closeSocket in between: connect itself has to replace the open link, and the request
    // below must travel over the new one.
    ASSERT_TRUE(client->connect());
    ASSERT_TRUE(eventually([&] { return peer.connectionsAccepted() == 2; }));
    EXPECT_TRUE(client->isConnected());
    const Bytes request = wireMessage(303, {}, 2);
    EXPECT_TRUE(client->send(request.data(), request.size()));
    EXPECT_TRUE(peer.waitForMessages(1, 2000));
}

TEST_F(TcpClientTest, OrderlyCloseByThePeerIsALostLink) {
    ASSERT_TRUE(client->connect());
    ASSERT_TRUE(peer.waitForConnection(2000));
    peer.closeConnection();
    // The loss is noticed by the receive thread when its read reports the end of the stream, a
    // moment after the peer closes.
    EXPECT_TRUE(eventually([&] { return !client->isConnected(); }));
    EXPECT_FALSE(client->send("x", 1));
}

TEST_F(TcpClientTest, CloseWithoutASocketReturnsAtOnce) {
    const auto start = Clock::now();
    client->closeSocket();
    client->closeSocket();
    EXPECT_LT(msSince(start), 50);
    EXPECT_FALSE(client->isConnected());
}

TEST_F(TcpClientTest, CloseOnAQuietLinkWaitsOnlyForTheReceiveToGoIdle) {
    ASSERT_TRUE(client->connect());
    ASSERT_TRUE(peer.waitForConnection(2000));
    const auto start = Clock::now();
    client->closeSocket();
    EXPECT_LT(msSince(start), 1000);  // one receive time-out (100 ms here) and some
    EXPECT_FALSE(client->isConnected());
    // With a wait of 0 this merely asks whether the peer still holds a connection; it turns false
    // once the peer has seen the close.
    EXPECT_TRUE(eventually([&] { return !peer.waitForConnection(0); }));
}

TEST_F(TcpClientTest, CloseWhileDataKeepArrivingWaitsItsFullThreeSeconds) {
    ASSERT_TRUE(client->connect());
    ASSERT_TRUE(peer.waitForConnection(2000));
    std::atomic<bool> stop{false};
    // A chunk about every millisecond keeps the 100 ms receive time-out from expiring, so the
    // receive does not go idle and closeSocket waits to its limit. The loop also ends when a send
    // fails, as it may once the link is closed.
    std::thread sender([&] {
        const Bytes chunk(512, 0x42);
        while (!stop && peer.send(chunk))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // Closing before the first delivery could find the link still quiet and end the wait early.
    ASSERT_TRUE(eventually([&] { return delivered.size() > 0; }));
    const auto start = Clock::now();
    client->closeSocket();
    const auto elapsed = msSince(start);
    stop = true;
    sender.join();
    // 100 ms of slack below the three seconds, and more above for a loaded machine.
    EXPECT_GE(elapsed, 2900);
    EXPECT_LT(elapsed, 4500);
    EXPECT_FALSE(client->isConnected());
}

TEST_F(TcpClientTest, DestructionWhileDataArriveIsPrompt) {
    ASSERT_TRUE(client->connect());
    ASSERT_TRUE(peer.waitForConnection(2000));
    std::atomic<bool> stop{false};
    // Sends without a pause, so the receive thread is busy throughout. The destructor must not sit
    // out the three seconds that closeSocket allows in the same situation.
    std::thread sender([&] {
        const Bytes chunk(4096, 0x17);
        while (!stop && peer.send(chunk)) {
        }
    });
    ASSERT_TRUE(eventually([&] { return delivered.size() > 100000; }));
    const auto start = Clock::now();
    client.reset();
    EXPECT_LT(msSince(start), 1000);
    stop = true;
    sender.join();
}
