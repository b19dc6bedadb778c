// Where the link goes: the aircraft, or a direct host:port from the setter or HALVO_AIRCRAFT.
#include <gtest/gtest.h>

#include <cstdlib>

#include "aircraft_override.h"

TEST(AircraftOverride, HostPortTexts) {
    // The valid rows include the lowest and highest port, 1 and 65535, and the others their
    // neighbours 0 and 65536. "+5" and "5x" show that a port consists of digits only.
    const struct {
        const char* text;
        bool valid;
        const char* host;
        int port;
    } cases[] = {{"127.0.0.1:5673", true, "127.0.0.1", 5673},
                 {"localhost:1", true, "localhost", 1},
                 {"127.0.0.2:65535", true, "127.0.0.2", 65535},
                 {"127.0.0.1", false, "", 0},
                 {"127.0.0.1:", false, "", 0},
                 {":5673", false, "", 0},
                 {"127.0.0.1:0", false, "", 0},
                 {"127.0.0.1:65536", false, "", 0},
                 {"127.0.0.1:+5", false, "", 0},
                 {"127.0.0.1:5x", false, "", 0},
                 {"a b:5", false, "", 0},
                 {"::1:5", false, "", 0}};
    for (const auto& c : cases) {
        std::string host;
        int port = 0;
        ASSERT_EQ(c.valid, parseHostPort(c.text, host, port)) << c.text;
        // Host and port are checked only for texts that were accepted.
        if (c.valid) {
            EXPECT_EQ(c.host, host);
            EXPECT_EQ(c.port, port);
        }
    }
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
