#include "link.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "sim_log.h"

namespace ocusim {

namespace {

constexpr int kSendTimeoutS = 5;
// Long enough for each piece of a cut message to leave as its own segment and reach the
// client's receive as its own chunk.
constexpr auto kCutPause = std::chrono::milliseconds(2);

}  // namespace

Link::Link(int fd, FaultInjector& faults) : m_fd(fd), m_faults(faults) {
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout{kSendTimeoutS, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

Link::~Link() {
    ::close(m_fd);
}

void Link::drop() {
    m_up.store(false);
    ::shutdown(m_fd, SHUT_RDWR);
}

bool Link::write(const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(m_fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            drop();
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void Link::writeGarbage() {
    // Noise without the magic's first byte, a partial magic, a header whose length no message
    // can have, more noise, and a lone first magic byte right before the real magic: every trap
    // a receiver's search has to step over.
    std::vector<uint8_t> junk;
    const auto noise = [&](int count) {
        for (int i = 0; i < count; ++i) {
            m_junkState = m_junkState * 6364136223846793005ull + 1442695040888963407ull;
            const auto byte = static_cast<uint8_t>(m_junkState >> 56);
            junk.push_back(byte == HalvoWire::kMagic[0] ? 0 : byte);
        }
    };
    noise(17);
    junk.insert(junk.end(), HalvoWire::kMagic, HalvoWire::kMagic + 3);
    HalvoWire::MessageHeader impossible;
    impossible.command = HalvoWire::CmdFirmwareId;
    impossible.length = 8;
    uint8_t header[HalvoWire::kHeaderSize];
    HalvoWire::encodeHeader(impossible, header);
    junk.insert(junk.end(), header, header + sizeof header);
    noise(23);
    junk.push_back(HalvoWire::kMagic[0]);
    write(junk.data(), junk.size());
}

bool Link::writeCut(const std::vector<uint8_t>& message) {
    const size_t total = message.size();
    const size_t header = HalvoWire::kHeaderSize;
    const size_t body = total - header;
    // Inside the magic, inside the header, at its end, inside the body: a different set each
    // time round.
    std::vector<size_t> cuts;
    switch (m_cutPattern++ % 3) {
        case 0:
            cuts = {2, 10, header - 1};
            break;
        case 1:
            cuts = {1, 3, header, header + body / 2};
            break;
        default:
            cuts = {10, header + 1, total - 1};
            break;
    }
    std::sort(cuts.begin(), cuts.end());
    size_t from = 0;
    for (size_t cut : cuts) {
        if (cut <= from || cut >= total)
            continue;
        if (!write(message.data() + from, cut - from))
            return false;
        std::this_thread::sleep_for(kCutPause);
        from = cut;
    }
    return write(message.data() + from, total - from);
}

bool Link::send(HalvoWire::MessageHeader header, const uint8_t* body, size_t size) {
    std::lock_guard lock(m_sendMutex);
    if (!m_up.load())
        return false;
    header.length = static_cast<uint32_t>(HalvoWire::kHeaderSize + size);
    m_message.resize(HalvoWire::kHeaderSize + size);
    HalvoWire::encodeHeader(header, m_message.data());
    if (size > 0)
        std::memcpy(m_message.data() + HalvoWire::kHeaderSize, body, size);
    if (m_faults.takeGarbage()) {
        simLog().info("fault: junk before message {}", header.command);
        writeGarbage();
    }
    if (m_faults.takeCut()) {
        simLog().info("fault: message {} cut into pieces", header.command);
        return writeCut(m_message);
    }
    return write(m_message.data(), m_message.size());
}

}  // namespace ocusim
