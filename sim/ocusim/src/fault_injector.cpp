/*
 * Turns fault texts into armed counters and hands them out one occurrence at a time. apply()
 * checks the number of words and their values before it writes any state, so a refused text leaves
 * everything as it was. The take methods and frameSentDropsLink() then count that state down.
 * takeCount() and takeOne() do not lock: their callers already hold the mutex, which is not
 * recursive. Arming a fault again replaces its remaining count and does not add to it.
 */
#include "fault_injector.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "halvowire/wire.h"

namespace ocusim {

// Repeated, leading and trailing white space yields no empty words, so a blank text gives an empty
// vector.
std::vector<std::string> wordsOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

namespace {

// Decimal, or hexadecimal with 0x; the whole word must be the number.
bool parseNumber(const std::string& word, int64_t low, int64_t high, int64_t& value) {
    // Without this check an empty word would pass as 0, because strtoll would stop at the
    // terminator straight away.
    if (word.empty())
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would make
    // a good number fail.
    errno = 0;
    // Base 0 lets the prefix choose the base: 0x65 reads as 101, while a leading 0 means octal, so
    // 010 reads as 8.
    const long long parsed = std::strtoll(word.c_str(), &end, 0);
    // A word such as 12ab stops at the a and is refused. `value` is written only on success, so a
    // caller's default survives a failure.
    if (*end != '\0' || errno != 0 || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

// The codes form three separate ranges, and a code in a gap between them is refused. This keeps
// ignore and delay from being armed for a code that is not a request.
bool isRequestCode(int64_t code) {
    return (code >= HalvoWire::CmdFirmwareId && code <= HalvoWire::CmdCalibImu) ||
           (code >= HalvoWire::CmdVision && code <= HalvoWire::CmdGim) ||
           (code >= HalvoWire::CmdPublishParam && code <= HalvoWire::CmdReboot);
}

bool isReadCode(int64_t code) {
    return code >= HalvoWire::CmdCalibParam && code <= HalvoWire::CmdCalibImu;
}

// Small enough that a count survives the narrowing from int64_t to int.
constexpr int64_t kMaxCount = 1000000;

}  // namespace

// Each branch tests the kind together with its number of arguments. A known kind with the wrong
// number of words, such as "delay 101", therefore ends in the last branch and is reported as
// unknown, while a bad value gets the usage text.
bool FaultInjector::apply(const std::string& text, std::string& error) {
    const std::vector<std::string> w = wordsOf(text);
    if (w.empty()) {
        error = "empty fault";
        return false;
    }
    const std::string& kind = w[0];
    const size_t args = w.size() - 1;
    // The optional trailing count of the faults that take one.
    int64_t count = 1;
    // A missing word counts as success and leaves the count at 1; a word that is there must be a
    // number from 1 to kMaxCount.
    const auto countAt = [&](size_t at) {
        return w.size() <= at || parseNumber(w[at], 1, kMaxCount, count);
    };
    int64_t code = 0, value = 0;
    std::lock_guard lock(m_mutex);
    if (kind == "ignore" && (args == 1 || args == 2)) {
        if (!parseNumber(w[1], 0, UINT32_MAX, code) || !isRequestCode(code) || !countAt(2)) {
            error = "usage: ignore CODE [N] (CODE a request code, N >= 1)";
            return false;
        }
        m_ignore[static_cast<uint32_t>(code)] = static_cast<int>(count);
    } else if (kind == "delay" && (args == 2 || args == 3)) {
        if (!parseNumber(w[1], 0, UINT32_MAX, code) || !isRequestCode(code) ||
            !parseNumber(w[2], 1, 600000, value) || !countAt(3)) {
            error = "usage: delay CODE MS [N] (MS 1..600000)";
            return false;
        }
        // For example, "delay 101 250 2" stores {250, 2}: two takes for code 101 each answer 250,
        // and the next answers 0.
        m_delay[static_cast<uint32_t>(code)] = {static_cast<int>(value), static_cast<int>(count)};
    } else if (kind == "swap-tables" && args <= 1) {
        if (!countAt(1)) {
            error = "usage: swap-tables [N]";
            return false;
        }
        m_swapTables = static_cast<int>(count);
    } else if (kind == "flip-byte" && (args == 1 || args == 2)) {
        if (!parseNumber(w[1], 0, UINT32_MAX, code) || !isReadCode(code) || !countAt(2)) {
            error = "usage: flip-byte CODE [N] (CODE 101, 102 or 103)";
            return false;
        }
        m_flip[static_cast<uint32_t>(code)] = static_cast<int>(count);
    } else if (kind == "drop-after" && args == 1) {
        if (!parseNumber(w[1], 1, INT32_MAX, value)) {
            error = "usage: drop-after FRAMES (FRAMES >= 1)";
            return false;
        }
        m_dropAfterFrames = value;
    } else if (kind == "garbage" && args <= 1) {
        if (!countAt(1)) {
            error = "usage: garbage [N]";
            return false;
        }
        m_garbage = static_cast<int>(count);
    } else if (kind == "cut" && args <= 1) {
        if (!countAt(1)) {
            error = "usage: cut [N]";
            return false;
        }
        m_cut = static_cast<int>(count);
    } else if (kind == "firmware-version" && args == 1) {
        if (!parseNumber(w[1], 0, UINT32_MAX, value)) {
            error = "usage: firmware-version V (0..4294967295)";
            return false;
        }
        // The firmware values carry no count: they stay in force until set again.
        m_firmware.version = static_cast<uint32_t>(value);
    } else if (kind == "battery" && args == 1) {
        if (!parseNumber(w[1], INT32_MIN, INT32_MAX, value)) {
            error = "usage: battery PERCENT";
            return false;
        }
        m_firmware.batteryPercent = static_cast<int32_t>(value);
    } else if (kind == "fault-mask" && args == 1) {
        if (!parseNumber(w[1], 0, UINT32_MAX, value)) {
            error = "usage: fault-mask MASK";
            return false;
        }
        m_firmware.faultMask = static_cast<uint32_t>(value);
    } else if (kind == "clear" && args == 0) {
        m_ignore.clear();
        m_delay.clear();
        m_flip.clear();
        m_swapTables = m_garbage = m_cut = 0;
        // Disarmed is -1 here and not 0, because frameSentDropsLink() and describe() treat only
        // negative values as disarmed.
        m_dropAfterFrames = -1;
    } else {
        error = "unknown fault \"" + text + "\"";
        return false;
    }
    return true;
}

// Uses up one occurrence for the code. A spent entry is erased at once, so an entry in the map
// always has at least one occurrence left, which describe() relies on to list only armed faults.
bool FaultInjector::takeCount(std::map<uint32_t, int>& counts, uint32_t code) {
    const auto it = counts.find(code);
    if (it == counts.end())
        return false;
    if (--it->second <= 0)
        counts.erase(it);
    return true;
}

bool FaultInjector::takeOne(int& armed) {
    if (armed <= 0)
        return false;
    --armed;
    return true;
}

bool FaultInjector::takeIgnore(uint32_t code) {
    std::lock_guard lock(m_mutex);
    return takeCount(m_ignore, code);
}

int FaultInjector::takeDelayMs(uint32_t code) {
    std::lock_guard lock(m_mutex);
    const auto it = m_delay.find(code);
    if (it == m_delay.end())
        return 0;
    // Read before the erase below, which would invalidate the iterator. An armed delay is at least
    // 1 ms, so 0 can only mean that none is armed.
    const int ms = it->second.ms;
    if (--it->second.count <= 0)
        m_delay.erase(it);
    return ms;
}

bool FaultInjector::takeSwapTables() {
    std::lock_guard lock(m_mutex);
    return takeOne(m_swapTables);
}

bool FaultInjector::takeFlipByte(uint32_t code) {
    std::lock_guard lock(m_mutex);
    return takeCount(m_flip, code);
}

bool FaultInjector::takeGarbage() {
    std::lock_guard lock(m_mutex);
    return takeOne(m_garbage);
}

bool FaultInjector::takeCut() {
    std::lock_guard lock(m_mutex);
    return takeOne(m_cut);
}

bool FaultInjector::frameSentDropsLink() {
    std::lock_guard lock(m_mutex);
    // The first test keeps a disarmed counter from being decremented. With drop-after 3, the calls
    // bring it to 2 and 1 and answer false, then to 0 and answer true.
    if (m_dropAfterFrames < 0 || --m_dropAfterFrames > 0)
        return false;
    m_dropAfterFrames = -1;
    return true;
}

// Returns a copy made under the lock, so the caller can use the values after the lock is released.
FirmwareValues FaultInjector::firmware() const {
    std::lock_guard lock(m_mutex);
    return m_firmware;
}

// The firmware values come first, whether or not they were changed, followed by each armed fault
// after a semicolon. Counts are what is left, not what was first armed.
std::string FaultInjector::describe() const {
    std::lock_guard lock(m_mutex);
    std::string text =
        fmt::format("firmware-version {} battery {} fault-mask 0x{:08x}", m_firmware.version,
                    m_firmware.batteryPercent, m_firmware.faultMask);
    for (const auto& [code, n] : m_ignore)
        text += fmt::format("; ignore {} {}", code, n);
    for (const auto& [code, d] : m_delay)
        text += fmt::format("; delay {} {} {}", code, d.ms, d.count);
    for (const auto& [code, n] : m_flip)
        text += fmt::format("; flip-byte {} {}", code, n);
    if (m_swapTables > 0)
        text += fmt::format("; swap-tables {}", m_swapTables);
    if (m_garbage > 0)
        text += fmt::format("; garbage {}", m_garbage);
    if (m_cut > 0)
        text += fmt::format("; cut {}", m_cut);
    if (m_dropAfterFrames >= 0)
        text += fmt::format("; drop-after {}", m_dropAfterFrames);
    return text;
}

}  // namespace ocusim
