// Where the link goes: the aircraft, or a direct host:port from the setter or HALVO_AIRCRAFT.
#include <gtest/gtest.h>

#include <cstdlib>

#include "aircraft_override.h"

namespace {

// One table for the parser and for the override that uses it: a text may be well-formed
// host:port and still be refused as a direct link because its host is not on this machine.
struct HostPortCase {
    const char* text;
    bool parses;
    const char* host;
    int port;
    bool direct;  // accepted by the setter and by HALVO_AIRCRAFT
};

const HostPortCase kCases[] = {
    // good
    {"127.0.0.1:5673", true, "127.0.0.1", 5673, true},
    {"localhost:1", true, "localhost", 1, true},
    {"127.0.0.2:65535", true, "127.0.0.2", 65535, true},
    {"127.255.10.3:0080", true, "127.255.10.3", 80, true},
    // missing host or port
    {"127.0.0.1", false, "", 0, false},
    {"127.0.0.1:", false, "", 0, false},
    {":5673", false, "", 0, false},
    // port out of range
    {"127.0.0.1:0", false, "", 0, false},
    {"127.0.0.1:65536", false, "", 0, false},
    {"127.0.0.1:99999999999", false, "", 0, false},
    // well-formed, not loopback: the override refuses
    {"192.168.1.11:5673", true, "192.168.1.11", 5673, false},
    {"10.0.0.1:80", true, "10.0.0.1", 80, false},
    {"128.0.0.1:5673", true, "128.0.0.1", 5673, false},
    {"0.0.0.0:5673", true, "0.0.0.0", 5673, false},
    {"example.com:5673", true, "example.com", 5673, false},
    {"127.1:5673", true, "127.1", 5673, false},  // a short form that name lookup would widen
    // garbage
    {"127.0.0.1:+5", false, "", 0, false},
    {"127.0.0.1:-5", false, "", 0, false},
    {"127.0.0.1:5x", false, "", 0, false},
    {"a b:5", false, "", 0, false},
    {"::1:5", false, "", 0, false},
    {"nonsense", false, "", 0, false}};

// Where the link goes after the case's text was offered: its host and port for an accepted
// one, else `refused` (what a text the link does not take leaves chosen).
void expectTarget(const HostPortCase& c, LinkTarget::Kind refused) {
    const LinkTarget target = currentLinkTarget();
    EXPECT_EQ(c.direct ? LinkTarget::Kind::Direct : refused, target.kind) << c.text;
    if (c.direct) {
        EXPECT_EQ(c.host, target.host) << c.text;
        EXPECT_EQ(c.port, target.port) << c.text;
    }
}

}  // namespace

// The setter is not used before this test: HALVO_AIRCRAFT decides only until it is.
TEST(AircraftOverride, HostPortTextsFromTheEnvironment) {
    for (const HostPortCase& c : kCases) {
        std::string host;
        int port = 0;
        ASSERT_EQ(c.parses, parseHostPort(c.text, host, port)) << c.text;
        if (c.parses) {
            EXPECT_EQ(c.host, host) << c.text;
            EXPECT_EQ(c.port, port) << c.text;
        }
        // A refused text is Invalid, never the aircraft's USB switch.
        setenv("HALVO_AIRCRAFT", c.text, 1);
        expectTarget(c, LinkTarget::Kind::Invalid);
    }
    unsetenv("HALVO_AIRCRAFT");
}

TEST(AircraftOverride, EnvironmentThenSetterThenBackToTheAircraft) {
    // A value inherited from the shell would otherwise decide the first check.
    unsetenv("HALVO_AIRCRAFT");
    LinkTarget target = currentLinkTarget();
    EXPECT_EQ(LinkTarget::Kind::Aircraft, target.kind);
    EXPECT_EQ("192.168.1.11", target.host);
    EXPECT_EQ(5673, target.port);

    setenv("HALVO_AIRCRAFT", "127.0.0.1:6000", 1);
    // The variable is read at each call, so the change shows without a restart.
    target = currentLinkTarget();
    EXPECT_EQ(LinkTarget::Kind::Direct, target.kind);
    EXPECT_EQ("127.0.0.1", target.host);
    EXPECT_EQ(6000, target.port);

    setenv("HALVO_AIRCRAFT", "nonsense", 1);
    // A text that cannot be parsed is reported as Invalid and does not fall back to the aircraft.
    EXPECT_EQ(LinkTarget::Kind::Invalid, currentLinkTarget().kind);

    EXPECT_FALSE(setAircraftOverride("nonsense"));
    EXPECT_EQ(LinkTarget::Kind::Invalid, currentLinkTarget().kind);  // nothing changed
    // HALVO_AIRCRAFT still holds "nonsense", so this shows that the setter outranks it.
    ASSERT_TRUE(setAircraftOverride("127.0.0.3:7000"));
    target = currentLinkTarget();
    EXPECT_EQ(LinkTarget::Kind::Direct, target.kind);
    EXPECT_EQ("127.0.0.3", target.host);
    EXPECT_EQ(7000, target.port);

    ASSERT_TRUE(setAircraftOverride(""));
    // The variable is still set here too, yet the setter's last call decides.
    EXPECT_EQ(LinkTarget::Kind::Aircraft, currentLinkTarget().kind);
    unsetenv("HALVO_AIRCRAFT");
}

TEST(AircraftOverride, HostPortTextsThroughTheSetter) {
    for (const HostPortCase& c : kCases) {
        ASSERT_TRUE(setAircraftOverride(""));
        EXPECT_EQ(c.direct, setAircraftOverride(c.text)) << c.text;
        // A refused text changes nothing: the aircraft stays chosen.
        expectTarget(c, LinkTarget::Kind::Aircraft);
    }
    ASSERT_TRUE(setAircraftOverride(""));
}
