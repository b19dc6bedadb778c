// Where the link goes: the aircraft over its USB network function, or, for development, straight
// to another host:port with no USB step (HALVO_AIRCRAFT=host:port, or the program's setter).
#pragma once

#include <string>
#include <string_view>

struct LinkTarget {
    enum class Kind { Aircraft, Direct, Invalid };
    Kind kind = Kind::Aircraft;
    std::string host = "192.168.1.11";
    int port = 5673;
};

// "host:port" with a non-empty host and a port 1 to 65535.
bool parseHostPort(std::string_view text, std::string& host, int& port);

// A non-empty text selects a direct link (false, nothing changed, when malformed); an empty one
// returns to the aircraft, whatever HALVO_AIRCRAFT says.
bool setAircraftOverride(const std::string& hostPort);

// The setter's choice, else HALVO_AIRCRAFT (Invalid when it is malformed), else the aircraft.
LinkTarget currentLinkTarget();
