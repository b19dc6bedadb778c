// Where the link goes: the aircraft over its USB network function, or, for development, straight
// to a host:port on this machine with no USB step (HALVO_AIRCRAFT=host:port, or the program's
// setter). A direct link skips every check the USB step makes, so it is kept to loopback: a
// stray setting cannot send a calibration to another machine on the network.
#pragma once

#include <string>
#include <string_view>

struct LinkTarget {
    enum class Kind { Aircraft, Direct, Invalid };
    Kind kind = Kind::Aircraft;
    std::string host = "192.168.1.11";
    int port = 5673;
};

// "host:port" with a non-empty host and a port 1 to 65535; the one parser of the text, for the
// setter, HALVO_AIRCRAFT and (through the setter) the programs' --aircraft.
bool parseHostPort(std::string_view text, std::string& host, int& port);

// "localhost" or a dotted IPv4 address in 127.0.0.0/8.
bool isLoopbackHost(std::string_view host);

// A non-empty text selects a direct link (false, nothing changed, when it is not host:port with
// a loopback host); an empty one returns to the aircraft, whatever HALVO_AIRCRAFT says.
bool setAircraftOverride(const std::string& hostPort);

// The setter's choice, else HALVO_AIRCRAFT (Invalid when it is malformed or not loopback), else
// the aircraft.
LinkTarget currentLinkTarget();
