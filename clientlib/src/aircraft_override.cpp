/*
 * Decides where the link goes. A choice stored by the setter wins, then HALVO_AIRCRAFT, read anew
 * on each call, then the aircraft's defaults. Both texts pass through directTarget and so meet the
 * same loopback rule, but a bad one is refused by the setter and becomes an Invalid target when it
 * comes from the environment.
 */
#include "aircraft_override.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace {

std::mutex g_overrideMutex;
std::optional<LinkTarget> g_override;  // guarded by g_overrideMutex; empty: setter never used

LinkTarget directTarget(std::string_view text) {
    LinkTarget target;
    target.kind = parseHostPort(text, target.host, target.port) && isLoopbackHost(target.host)
                      ? LinkTarget::Kind::Direct
                      : LinkTarget::Kind::Invalid;
    return target;
}

}  // namespace

// Splits at the last colon and refuses a host that holds another, so "::1:5673" fails. host and
// port are written only on success.
bool parseHostPort(std::string_view text, std::string& host, int& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 >= text.size())
        return false;
    const std::string_view hostPart = text.substr(0, colon);
    if (hostPart.find_first_of(" \t:") != std::string_view::npos)
        return false;
    const std::string_view portPart = text.substr(colon + 1);
    int value = 0;
    const auto [end, error] =
        std::from_chars(portPart.data(), portPart.data() + portPart.size(), value);
    // from_chars stops at the first non-digit, so the end test is what refuses "56x"; a number too
    // big for int comes back as an error.
    if (error != std::errc() || end != portPart.data() + portPart.size() || value < 1 ||
        value > 65535 || portPart[0] == '+' || portPart[0] == '-') {
        return false;
    }
    host = std::string(hostPart);
    port = value;
    return true;
}

bool isLoopbackHost(std::string_view host) {
    if (host == "localhost")
        return true;
    // inet_pton takes only the four-part dotted form, so "127.1" or "0x7f.0.0.1" are not read
    // as some other address than they seem.
    in_addr address{};
    const std::string text(host);
    return inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

bool setAircraftOverride(const std::string& hostPort) {
    LinkTarget target;
    if (!hostPort.empty()) {
        target = directTarget(hostPort);
        if (target.kind == LinkTarget::Kind::Invalid)
            return false;
    }
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    // An empty text stores the default target rather than clearing the optional, which is why
    // HALVO_AIRCRAFT is no longer consulted afterwards.
    g_override = target;
    return true;
}

LinkTarget currentLinkTarget() {
    {
        std::lock_guard<std::mutex> lock(g_overrideMutex);
        if (g_override)
            return *g_override;
    }
    const char* fromEnvironment = std::getenv("HALVO_AIRCRAFT");
    if (fromEnvironment == nullptr || *fromEnvironment == '\0')
        return LinkTarget{};
    return directTarget(fromEnvironment);
}
