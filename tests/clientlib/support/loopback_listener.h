// A listening socket on 127.0.0.1 at a port the system picks, for the peers that the link's tests
// and benchmarks play themselves. Header-only: the benchmarks are also built without the tests,
// so each program compiles its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

// 127.0.0.1 at this port (0: any free one, when binding).
inline sockaddr_in loopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// Listens until destroyed; who owns it accepts on fd(), or never does.
class CLoopbackListener {
  public:
    // backlog: the connections the system completes before one is accepted (0: its least).
    // receiveBuffer: the receive buffer of the links it accepts, in bytes (0: the system's); set
    // before listening, so that a link offers the small window from its first segment.
    explicit CLoopbackListener(int backlog, int receiveBuffer = 0) {
        m_nListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_nListen >= 0 && receiveBuffer > 0)
            ::setsockopt(m_nListen, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address = loopbackAddress(0);
        socklen_t length = sizeof address;
        if (m_nListen >= 0 &&
            ::bind(m_nListen, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(m_nListen, backlog) == 0 &&
            ::getsockname(m_nListen, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_nPort = ntohs(address.sin_port);
        }
    }
    ~CLoopbackListener() {
        if (m_nListen >= 0)
            ::close(m_nListen);
    }
    CLoopbackListener(const CLoopbackListener&) = delete;
    CLoopbackListener& operator=(const CLoopbackListener&) = delete;

    int fd() const { return m_nListen; }
    // The port it listens on; 0 when it could not listen.
    int port() const { return m_nPort; }

  private:
    int m_nListen = -1;
    int m_nPort = 0;
};
