/*
 * Answers questions about the desktop from environment variables, sysfs files and Qt's primary
 * screen. The decisions on language, display and power sit in functions that take their inputs as
 * arguments, and thin wrappers supply this process's environment or the real sysfs folder. Nothing
 * is cached, so each call reads its source again.
 */
#include "desktopinfo/desktopinfo.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace platform {

namespace {

// A file that cannot be opened yields an empty string, so callers compare against expected words
// without a separate error path.
std::string firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

}  // namespace

int languageFromLocale(const char* lcAll, const char* lcMessages, const char* lang) {
    for (const char* value : {lcAll, lcMessages, lang}) {
        if (value == nullptr || value[0] == '\0')
            continue;
        const std::string locale(value);
        if (locale.rfind("zh", 0) == 0)
            return kLanguageChinese;
        if (locale.rfind("en", 0) == 0)
            return kLanguageEnglish;
        // The first set variable decides even when its language is unsupported: LC_ALL "C" with
        // LANG "zh_CN.UTF-8" gives none, not Chinese.
        return kLanguageNone;
    }
    return kLanguageNone;
}

bool displayNamed(int argc, const char* const* argv, const char* qpaPlatform, const char* display,
                  const char* waylandDisplay) {
    const auto set = [](const char* value) { return value != nullptr && value[0] != '\0'; };
    if (set(qpaPlatform) || set(display) || set(waylandDisplay))
        return true;
    // Starts at 1 because argv[0] is the program's name.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    return false;
}

bool displayAvailable(int argc, const char* const* argv) {
    return displayNamed(argc, argv, std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                        std::getenv("WAYLAND_DISPLAY"));
}

int systemLanguage() {
    return languageFromLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                              std::getenv("LANG"));
}

int powerSourceFromSupplies(const std::string& root) {
    std::error_code ec;
    bool externalSupply = false;
    bool externalOnline = false;
    bool discharging = false;
    // With the error code, a folder that cannot be opened gives an empty loop, which ends as
    // unknown.
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        const std::string type = firstLine(entry.path() / "type");
        if (type == "Mains" || type == "USB") {
            externalSupply = true;
            externalOnline = externalOnline || firstLine(entry.path() / "online") == "1";
        } else if (type == "Battery") {
            discharging = discharging || firstLine(entry.path() / "status") == "Discharging";
        }
    }
    // Tested first, so one online supply outweighs a battery that reports discharging.
    if (externalOnline)
        return kPowerMains;
    if (externalSupply || discharging)
        return kPowerBattery;
    return kPowerUnknown;
}

int powerSource() {
    return powerSourceFromSupplies("/sys/class/power_supply");
}

ScreenMetrics primaryScreenMetrics() {
    ScreenMetrics metrics;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return metrics;
    // QScreen sizes are in device-independent pixels; a 1280x720 screen at ratio 1.5 gives
    // 1920x1080.
    const QSize size = screen->size() * screen->devicePixelRatio();
    metrics.width = size.width();
    metrics.height = size.height();
    metrics.dpiX = screen->logicalDotsPerInchX();
    metrics.dpiY = screen->logicalDotsPerInchY();
    return metrics;
}

}  // namespace platform
