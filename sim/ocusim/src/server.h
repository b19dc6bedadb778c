// The aircraft's end of the link: a listener on 127.0.0.1, one client at a time (the next is
// accepted once the current one has gone, or has been dropped for saying nothing and
// subscribing to nothing for a few seconds while another waits), and the session that answers
// the client's requests and stores its uploads. Runs on the thread that calls run(), until the
// stop signal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "calib_store.h"
#include "fault_injector.h"
#include "halvowire/wire.h"
#include "link.h"
#include "streamer.h"

namespace ocusim {

class Server {
  public:
    // `ident`: the identification block's text, at most 64 bytes, zero-filled.
    Server(CalibStore& store, FaultInjector& faults, Streamer& streamer, int rebootPauseMs,
           std::string ident);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds 127.0.0.1:port (0 picks a free port) and listens; false when that fails.
    bool listen(uint16_t port);
    uint16_t port() const { return m_port; }

    // Accepts and serves clients until the stop signal.
    void run();

  private:
    static void onMessage(void* context, const HalvoWire::MessageHeader& header,
                          const uint8_t* body, uint32_t bodySize);
    enum class SessionEnd { Gone, Silent };
    SessionEnd serve(std::shared_ptr<Link> link);
    void handle(const HalvoWire::MessageHeader& request, const uint8_t* body, uint32_t size);
    void answerRead(const HalvoWire::MessageHeader& request, const std::string& what);
    void storeUpload(const HalvoWire::MessageHeader& request, const uint8_t* body, uint32_t size,
                     const std::string& what);
    void reply(const HalvoWire::MessageHeader& request, const uint8_t* body, size_t size);
    void reboot();
    void closeListener();

    CalibStore& m_store;
    FaultInjector& m_faults;
    Streamer& m_streamer;
    const int m_rebootPauseMs;
    const std::string m_ident;
    int m_listenFd = -1;
    uint16_t m_port = 0;

    // The session's own (the thread that runs run()).
    std::shared_ptr<Link> m_link;
    bool m_rebootRequested = false;
    std::vector<uint8_t> m_receive;
};

}  // namespace ocusim
