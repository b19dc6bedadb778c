/*
 * Checks how the platform layer derives the system language, whether a display is named, and the
 * power source. The language and display tables pass the variables' values as arguments, so they
 * leave the process environment alone; one separate test sets LC_ALL to cover the path that reads
 * it. The power tests build a small tree of supply directories on disk and hand its root to the
 * reader, so the answer does not depend on the machine's own supplies.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "desktopinfo/desktopinfo.h"

namespace {

namespace fs = std::filesystem;

TEST(SystemLanguage, FirstSetVariableDecides) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        int expected;
    };
    // The order is LC_ALL, LC_MESSAGES, LANG, and an empty string counts as unset. The first one
    // set decides even when its language is not a known one: "fr_FR" before "zh_CN" gives 0, not
    // 1.
    const Case cases[] = {
        {nullptr, nullptr, "zh_CN.UTF-8", 1},
        {nullptr, nullptr, "en_US.UTF-8", 2},
        {nullptr, nullptr, "de_DE.UTF-8", 0},
        {nullptr, nullptr, "C.UTF-8", 0},
        {nullptr, nullptr, nullptr, 0},
        {"", "", "", 0},
        {"en_GB.UTF-8", "zh_TW.UTF-8", "zh_CN.UTF-8", 2},
        {"", "zh_TW.UTF-8", "en_US.UTF-8", 1},
        {nullptr, "fr_FR", "zh_CN", 0},
        {"zh", nullptr, nullptr, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::languageFromLocale(c.lcAll, c.lcMessages, c.lang), c.expected)
            << (c.lcAll ? c.lcAll : "-") << ' ' << (c.lcMessages ? c.lcMessages : "-") << ' '
            << (c.lang ? c.lang : "-");
    }
}

// LC_ALL outranks the other two, so the results hold whatever LC_MESSAGES and LANG the test
// machine has. The second call must see the new value, so the answer cannot be cached.
TEST(SystemLanguage, ReadsTheEnvironment) {
    ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
    EXPECT_EQ(platform::systemLanguage(), 1);
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    EXPECT_EQ(platform::systemLanguage(), 2);
    ::unsetenv("LC_ALL");
}

TEST(Display, NamedByTheEnvironmentOrTheCommandLine) {
    struct Case {
        std::vector<const char*> argv;
        const char *platform, *display, *wayland;
        bool named;
    };
    // Empty variables name no display, and neither does an ordinary argument such as "english".
    // The option is accepted with one dash or two.
    const Case cases[] = {
        {{"Ocutool"}, nullptr, nullptr, nullptr, false},
        {{"Ocutool", "english"}, "", "", "", false},
        {{"Ocutool"}, "offscreen", nullptr, nullptr, true},
        {{"Ocutool"}, nullptr, ":0", nullptr, true},
        {{"Ocutool"}, nullptr, nullptr, "wayland-0", true},
        {{"Ocutool", "-platform", "offscreen"}, nullptr, nullptr, nullptr, true},
        {{"Ocutool", "--platform", "minimal"}, nullptr, nullptr, nullptr, true},
        // Not a platform option: a word that only contains it.
        {{"Ocutool", "-platformx"}, nullptr, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        // Unlike the argv of main, the vector has no null pointer at its end, so the count must be
        // its exact size.
        EXPECT_EQ(platform::displayNamed(static_cast<int>(c.argv.size()), c.argv.data(), c.platform,
                                         c.display, c.wayland),
                  c.named)
            << c.argv.back() << " " << (c.platform ? c.platform : "-") << " "
            << (c.display ? c.display : "-");
    }
}

class PowerSupplies : public ::testing::Test {
  protected:
    void SetUp() override {
        root =
            fs::current_path() / (std::string("power_") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // There is no clean-up after a test, so what an earlier run left must go first; a stale
        // entry would change the answer.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    // A null `online` or `status` leaves that file out altogether, which is different from writing
    // an empty one.
    void supply(const std::string& name, const std::string& type, const char* online,
                const char* status = nullptr) {
        fs::create_directories(root / name);
        std::ofstream(root / name / "type") << type << "\n";
        if (online != nullptr)
            std::ofstream(root / name / "online") << online << "\n";
        if (status != nullptr)
            std::ofstream(root / name / "status") << status << "\n";
    }
    int read() const { return platform::powerSourceFromSupplies(root.string()); }
    fs::path root;
};

TEST_F(PowerSupplies, OnlineMainsIsMains) {
    supply("AC", "Mains", "1");
    supply("BAT0", "Battery", nullptr, "Charging");
    EXPECT_EQ(read(), platform::kPowerMains);
}

TEST_F(PowerSupplies, OfflineMainsIsBattery) {
    supply("AC", "Mains", "0");
    supply("BAT0", "Battery", nullptr, "Discharging");
    EXPECT_EQ(read(), platform::kPowerBattery);
}

// One online supply is enough, even beside a mains entry that reads 0.
TEST_F(PowerSupplies, OnlineUsbSupplyCountsAsMains) {
    supply("ucsi-source-psy-1", "USB", "1");
    supply("AC", "Mains", "0");
    EXPECT_EQ(read(), platform::kPowerMains);
}

TEST_F(PowerSupplies, DischargingBatteryWithoutMainsEntryIsBattery) {
    supply("BAT1", "Battery", nullptr, "Discharging");
    EXPECT_EQ(read(), platform::kPowerBattery);
}

// A battery that is "Full" or "Unknown" does not show which source is in use, so it must not be
// taken for battery power. A missing root gives the same answer as an empty one.
TEST_F(PowerSupplies, NothingThatTellsIsUnknown) {
    EXPECT_EQ(read(), platform::kPowerUnknown);  // desktop: no entries
    supply("BAT1", "Battery", nullptr, "Full");
    supply("hidpp_battery_0", "Battery", nullptr, "Unknown");
    EXPECT_EQ(read(), platform::kPowerUnknown);
    EXPECT_EQ(platform::powerSourceFromSupplies((root / "missing").string()),
              platform::kPowerUnknown);
}

}  // namespace
