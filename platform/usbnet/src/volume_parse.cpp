/*
 * Reduces the text of the Linux mount table to the mount points that lie on removable devices.
 * Callers pass in text they have already read; lines that do not parse are dropped, not reported.
 * Each mount line yields a device number and a mount point, and the last step keeps those whose
 * number is in the caller's set, so that set must be filled before it.
 */
#include "usbnet/volume_parse.h"

#include <charconv>

namespace {

// The fields are views into `line`, valid only as long as its text is. Runs of spaces never
// produce empty fields, so field positions hold.
std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

std::string unescapeOctal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The table writes a space in a path as \040: (0 << 6) | (4 << 3) | 0 = 32. Lines are
        // split before this decoding, or such a space would cut the path in two.
        if (text[i] == '\\' && i + 3 < text.size() && isOctal(text[i + 1]) &&
            isOctal(text[i + 2]) && isOctal(text[i + 3])) {
            out.push_back(static_cast<char>(((text[i + 1] - '0') << 6) |
                                            ((text[i + 2] - '0') << 3) | (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

std::optional<DeviceNumber> parseDeviceNumber(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    unsigned major = 0;
    unsigned minor = 0;
    const char* end = text.data() + text.size();
    auto [majorEnd, majorError] = std::from_chars(text.data(), text.data() + colon, major);
    auto [minorEnd, minorError] = std::from_chars(text.data() + colon + 1, end, minor);
    // Both numbers must fill their side of the colon: "8:17" gives {8, 17}, while ":17", "8:" and
    // "8:17x" are refused.
    if (majorError != std::errc() || minorError != std::errc() || colon == 0 ||
        majorEnd != text.data() + colon || minorEnd != end || colon + 1 == text.size()) {
        return std::nullopt;
    }
    return DeviceNumber{major, minor};
}

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> mounts;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        const std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        const auto fields = splitFields(line);
        if (fields.size() < 5)
            continue;
        const auto device = parseDeviceNumber(fields[2]);
        if (!device)
            continue;
        mounts.push_back({*device, unescapeOctal(fields[4])});
    }
    return mounts;
}

bool parseRemovableFlag(std::string_view text) {
    return !text.empty() && text[0] == '1';
}

std::vector<std::string> removableRoots(const std::vector<MountEntry>& mounts,
                                        const std::set<DeviceNumber>& removableDevices) {
    std::vector<std::string> roots;
    std::set<DeviceNumber> seen;
    for (const MountEntry& mount : mounts) {
        // A device mounted several times contributes only its first mount point, in table order.
        if (removableDevices.count(mount.device) == 0 || !seen.insert(mount.device).second) {
            continue;
        }
        std::string root = mount.mountPoint;
        if (root.empty() || root.back() != '/')
            root.push_back('/');
        roots.push_back(std::move(root));
    }
    return roots;
}
