// Reading mounts and removable flags from kernel text (fixtures here, never the machine's).
#include <gtest/gtest.h>

#include "usbnet/volume_parse.h"

namespace {

// Device 8:17 is mounted twice, \040 is the kernel's octal escape for a space, and the WHOLE line
// lacks the optional shared field. The garbage line and the one with device x:y cannot be parsed.
const char* kMountInfo =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "35 22 0:31 / /proc rw,nosuid shared:12 - proc proc rw\n"
    "80 22 8:17 / /media/pilot/AIRCRAFT rw,nosuid,nodev shared:40 - vfat /dev/sdb1 rw\n"
    "81 22 8:17 / /mnt/again rw shared:41 - vfat /dev/sdb1 rw\n"
    "82 22 8:33 / /media/pilot/My\\040Stick rw shared:42 - exfat /dev/sdc1 rw\n"
    "83 22 8:48 / /media/pilot/WHOLE rw - vfat /dev/sdd rw\n"
    "garbage line\n"
    "84 22 x:y / /broken rw - vfat /dev/sde rw\n";

}  // namespace

TEST(VolumeParse, MountInfoLines) {
    const auto mounts = parseMountInfo(kMountInfo);
    // Eight lines less the two malformed ones, which are skipped without losing the good line
    // between them.
    ASSERT_EQ(6u, mounts.size());
    EXPECT_EQ((DeviceNumber{8, 2}), mounts[0].device);
    EXPECT_EQ("/", mounts[0].mountPoint);
    EXPECT_EQ((DeviceNumber{8, 17}), mounts[2].device);
    EXPECT_EQ("/media/pilot/AIRCRAFT", mounts[2].mountPoint);
    EXPECT_EQ("/media/pilot/My Stick", mounts[4].mountPoint);
}

TEST(VolumeParse, DeviceNumbers) {
    // A line end after the number is accepted, as kernel files have one; other trailing text or a
    // missing half is not.
    const struct {
        const char* text;
        bool valid;
        DeviceNumber number;
    } cases[] = {{"8:17\n", true, {8, 17}}, {"259:0", true, {259, 0}}, {"8:", false, {}},
                 {":1", false, {}},         {"8-1", false, {}},        {"a:b", false, {}},
                 {"", false, {}},           {"8:1x", false, {}}};
    for (const auto& c : cases) {
        const auto parsed = parseDeviceNumber(c.text);
        ASSERT_EQ(c.valid, parsed.has_value()) << c.text;
        if (c.valid) {
            EXPECT_EQ(c.number, *parsed) << c.text;
        }
    }
}

TEST(VolumeParse, RemovableFlag) {
    EXPECT_TRUE(parseRemovableFlag("1\n"));
    EXPECT_FALSE(parseRemovableFlag("0\n"));
    // An empty text counts as not removable.
    EXPECT_FALSE(parseRemovableFlag(""));
}

TEST(VolumeParse, FirstMountOfEachRemovableDevice) {
    // 8:16 has no mount and adds nothing. For 8:17 the first mount wins, so /mnt/again is left
    // out. Roots come in mount order and end in one slash, which "/" already has.
    const std::set<DeviceNumber> removable = {{8, 16}, {8, 17}, {8, 33}, {8, 48}};
    EXPECT_EQ((std::vector<std::string>{"/media/pilot/AIRCRAFT/", "/media/pilot/My Stick/",
                                        "/media/pilot/WHOLE/"}),
              removableRoots(parseMountInfo(kMountInfo), removable));
    EXPECT_TRUE(removableRoots(parseMountInfo(kMountInfo), {}).empty());
    EXPECT_EQ((std::vector<std::string>{"/"}),
              removableRoots(parseMountInfo(kMountInfo), {{8, 2}}));
}
