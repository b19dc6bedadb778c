// The aircraft's side of the link inside a test: listens on 127.0.0.1 (an ephemeral port),
// accepts one connection at a time, records every message the client sends, answers requests
// from a script, and sends whatever the test hands it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "halvobase.h"
#include "halvowire/stream_parser.h"
#include "halvowire/wire.h"
#include "loopback_listener.h"

using Bytes = std::vector<uint8_t>;

struct PeerMessage {
    HalvoWire::MessageHeader header;
    Bytes body;
};

// A message as the aircraft would send it.
Bytes wireMessage(uint32_t command, const Bytes& body = {}, uint32_t selector = 0,
                  uint32_t sensor = 0, uint64_t stamp = 0, uint64_t extra = 0);
Bytes concat(std::initializer_list<Bytes> parts);
template <typename Record>
Bytes recordBytes(const Record& record) {
    const auto* p = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(p, p + sizeof record);
}

class CScriptedPeer {
  public:
    using Reply = std::function<Bytes(const PeerMessage&)>;

    // receiveBuffer: the receive buffer of its links in bytes (0: the system's, which grows to
    // tens of MiB on loopback and so takes in whole uploads before a script can react).
    explicit CScriptedPeer(int receiveBuffer = 0);
    ~CScriptedPeer();

    int port() const { return m_listener.port(); }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port()); }

    // Answers each message of this code with the bytes the function returns (none: silence).
    // Request 100 is answered with the firmware record unless scripted otherwise.
    void onMessage(uint32_t command, Reply reply);
    void setFirmware(uint32_t version, int32_t batteryPercent, uint32_t faultMask);

    bool waitForConnection(int timeoutMs);
    // Sends on the current connection; false when there is none or it broke.
    bool send(const Bytes& bytes);
    // Closes the current connection in an orderly way (the client sees a receive of 0 bytes).
    // From a reply script it only starts the close.
    void closeConnection();
    int connectionsAccepted() const { return m_nAccepted.load(); }

    // What the client sent, as messages and as raw bytes, over all connections.
    std::vector<PeerMessage> messages() const;
    Bytes rawBytes() const;
    bool waitForMessages(size_t count, int timeoutMs) const;

  private:
    static void onParsed(void* context, const HalvoWire::MessageHeader& header, const uint8_t* body,
                         uint32_t size);
    void serve();

    CLoopbackListener m_listener;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nAccepted{0};
    std::atomic<std::thread::id> m_peerThread{};

    mutable std::mutex m_mutex;  // guards everything below, and sends on m_nClient
    mutable std::condition_variable m_changed;
    int m_nClient = -1;
    std::map<uint32_t, Reply> m_replies;
    std::vector<PeerMessage> m_messages;
    HalvoBase::FirmwareID m_firmware{};
    Bytes m_raw;

    // Touched by the peer thread only: received bytes stay in place for the parser.
    std::unique_ptr<uint8_t[]> m_pReceive;
    size_t m_nReceived = 0;
    HalvoWire::CStreamParser m_parser;

    std::thread m_thread;
};
