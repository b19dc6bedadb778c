// One client's TCP connection, from the aircraft's side. Whole messages go out under one lock,
// so the session's replies and the stream thread's frames never interleave; the armed faults
// that touch the byte stream (junk between messages, messages cut into pieces) apply here.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "fault_injector.h"
#include "halvowire/wire.h"

namespace ocusim {

class Link {
  public:
    // Takes over `fd`, a connected socket: no Nagle delay (cut pieces must leave as they are
    // cut) and a 5 s send time-out, after which a client that stopped reading counts as gone.
    Link(int fd, FaultInjector& faults);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Header (its length set here) and body; false once the link is down.
    bool send(HalvoWire::MessageHeader header, const uint8_t* body, size_t size);

    // Shuts the socket down both ways: the session's receive returns, sends fail from now on.
    void drop();
    bool up() const { return m_up.load(); }
    int fd() const { return m_fd; }

  private:
    bool write(const uint8_t* data, size_t size);
    void writeGarbage();
    bool writeCut(const std::vector<uint8_t>& message);

    const int m_fd;
    FaultInjector& m_faults;
    std::atomic<bool> m_up{true};
    std::mutex m_sendMutex;          // guards the socket's send side and the members below
    std::vector<uint8_t> m_message;  // reused for every message
    uint32_t m_cutPattern = 0;
    uint64_t m_junkState = 0x9E3779B97F4A7C15ull;
};

}  // namespace ocusim
