// What the shell asks of the desktop: the screen, the power source and the system language.
// The parse functions take text or a folder root so that tests can feed fixtures.
#pragma once

#include <string>

namespace platform {

// Interface languages, as the settings file stores them.
constexpr int kLanguageNone = 0;
constexpr int kLanguageChinese = 1;
constexpr int kLanguageEnglish = 2;

// The language of the first set variable of LC_ALL, LC_MESSAGES and LANG (the C library's
// order): "zh..." Chinese, "en..." English, anything else none. Null or empty values are unset.
int languageFromLocale(const char* lcAll, const char* lcMessages, const char* lang);
// The same, from this process's environment.
int systemLanguage();

// Power source as the tips popup takes it.
constexpr int kPowerUnknown = 0;
constexpr int kPowerMains = 1;
constexpr int kPowerBattery = 2;

// From a power-supply folder laid out like /sys/class/power_supply: a "Mains" or "USB" supply
// that is online means mains; such supplies all offline, or none but a discharging battery,
// means battery; no supply that tells (a desktop without entries, a missing folder) is unknown.
int powerSourceFromSupplies(const std::string& root);
int powerSource();

struct ScreenMetrics {
    int width = 0;  // device pixels
    int height = 0;
    double dpiX = 96.0;  // logical dots per inch
    double dpiY = 96.0;
};

// The primary screen; zero sizes without one. GUI thread only.
ScreenMetrics primaryScreenMetrics();

// Whether the toolkit will find a place for windows, which it otherwise reports by aborting the
// program: a platform named on the command line (-platform, --platform) or in QT_QPA_PLATFORM,
// or an X or Wayland display. Null or empty variables are unset. Call before the application
// object exists.
bool displayNamed(int argc, const char* const* argv, const char* qpaPlatform, const char* display,
                  const char* waylandDisplay);
// The same, from this process's environment.
bool displayAvailable(int argc, const char* const* argv);

}  // namespace platform
