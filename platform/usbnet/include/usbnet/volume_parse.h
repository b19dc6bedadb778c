// Reading the kernel's descriptions of mounts and block devices, as text so that fixtures can
// stand in for /proc and /sys.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using DeviceNumber = std::pair<unsigned, unsigned>;  // major, minor

struct MountEntry {
    DeviceNumber device;
    std::string mountPoint;  // with the kernel's octal escapes (\040 ...) undone
};

// The lines of /proc/<pid>/mountinfo, in order; malformed lines are skipped.
std::vector<MountEntry> parseMountInfo(std::string_view text);

// A /sys "dev" attribute such as "8:17\n".
std::optional<DeviceNumber> parseDeviceNumber(std::string_view text);

// A /sys "removable" attribute: true for "1".
bool parseRemovableFlag(std::string_view text);

// Root folders ("/" appended) of the first mount of each removable device, in mount order.
std::vector<std::string> removableRoots(const std::vector<MountEntry>& mounts,
                                        const std::set<DeviceNumber>& removableDevices);
