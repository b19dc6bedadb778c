// A bare client on the wire, for what ocuctl cannot do: send any message or bytes, and read what
// comes back message by message.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "halvowire/stream_parser.h"
#include "halvowire/wire.h"

namespace ocusimtest {

struct WireMessage {
    HalvoWire::MessageHeader header;
    std::vector<uint8_t> body;
};

class RawClient {
  public:
    RawClient();
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // Connects to 127.0.0.1:port; false (errno kept) when refused.
    bool connect(uint16_t port);
    bool sendMessage(HalvoWire::MessageHeader header, const std::vector<uint8_t>& body = {});
    bool sendBytes(const std::vector<uint8_t>& bytes);

    // The next message within `timeoutMs`; nullopt on time-out or once the peer closed.
    std::optional<WireMessage> next(int timeoutMs);
    // True once the peer has closed the connection (within `timeoutMs`).
    bool closedByPeer(int timeoutMs);

  private:
    static void onMessage(void* context, const HalvoWire::MessageHeader& header,
                          const uint8_t* body, uint32_t size);
    bool receive(int timeoutMs);

    int m_fd = -1;
    bool m_closed = false;
    std::vector<uint8_t> m_buffer;
    size_t m_used = 0;
    HalvoWire::CStreamParser m_parser;
    std::deque<WireMessage> m_messages;
};

}  // namespace ocusimtest
