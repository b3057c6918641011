/*
 * Checks how a path is traced to its drive by handing the lookup functions a written-out mount
 * table, a made-up sysfs tree and a user name, so that the answers do not depend on the machine.
 * Tables of paths cover a drive's kind and mount point, and another test covers the list of whole
 * drives. The last test asks the real computer, and so claims little more than that a kind is
 * found.
 */
#include "platform/drive_kind.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"

namespace vandu::platform {
namespace {

namespace fs = std::filesystem;

// Laid out like /proc/self/mountinfo. A lone "-" ends the optional fields, of which these lines
// have none, one or two, so the type has to be found from the dash and not by counting columns.
// The doubled backslash leaves \040 in the text, the table's escape for a space. The garbage line
// must be passed over without spoiling the others.
constexpr std::string_view kMounts =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 0:27 / /dev/shm rw,nosuid - tmpfs tmpfs rw\n"
    "40 22 0:50 / /mnt/nfs rw shared:5 master:2 - nfs4 server:/export rw\n"
    "41 22 0:51 / /mnt/smb rw - cifs //server/share rw\n"
    "42 22 11:0 / /media/alice/DVD ro - iso9660 /dev/sr0 ro\n"
    "43 22 8:17 / /media/alice/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
    "44 22 0:52 / /home/alice/remote rw - fuse.sshfs host: rw\n"
    "45 22 8:32 / /mnt/wholedisk rw - ext4 /dev/sdc rw\n"
    "46 22 0:53 / /run/media/alice/CARD rw - exfat /dev/mmcblk0p1 rw\n"
    "garbage line\n";

// A sysfs with the links that /sys/dev/block holds: sda (fixed) with sda1, sdb (removable)
// with sdb1, sdc (removable, mounted whole).
class FakeSysfs {
 public:
  // The numbers tie in with the third column of kMounts: 8:1, 8:17 and 8:32 have links here. The
  // card's 0:53 has none, which is why its expected kind is Fixed.
  FakeSysfs() {
    disk("sda", "0", "8:0");
    partition("sda", "sda1", "8:1");
    disk("sdb", "1", "8:16");
    partition("sdb", "sdb1", "8:17");
    disk("sdc", "1", "8:32");
  }
  fs::path root() const { return folder_.path() / "sys"; }

 private:
  // Only the whole disk gets a "removable" file. A lookup that starts from partition 8:17 lands in
  // sdb/sdb1 and has to go up to sdb to read the 1.
  void disk(const std::string& name, const std::string& removable, const std::string& device) {
    const fs::path dir = root() / "devices/pci0000:00/block" / name;
    fs::create_directories(dir);
    std::ofstream(dir / "removable") << removable << "\n";
    link(device, "../../devices/pci0000:00/block/" + name);
  }
  void partition(const std::string& disk, const std::string& name, const std::string& device) {
    fs::create_directories(root() / "devices/pci0000:00/block" / disk / name);
    link(device, "../../devices/pci0000:00/block/" + disk + "/" + name);
  }
  // The target is relative to dev/block, so its two ".." lead back to root(): dev/block/8:17 ends
  // at devices/pci0000:00/block/sdb/sdb1.
  void link(const std::string& device, const std::string& target) {
    fs::create_directories(root() / "dev/block");
    fs::create_symlink(target, root() / "dev/block" / device);
  }
  testing::TempFolder folder_;
};

TEST(DriveKindTest, KindFromTheMountTable) {
  const FakeSysfs sysfs;
  struct Case {
    const char* path;
    DriveKind kind;
  };
  // The deepest mount point that matches by whole names decides: /mnt/nfsother/a is not under
  // /mnt/nfs and falls back to "/". Directly below the user's own media folder an unmounted name
  // means a drive that is gone, while the media folder itself and another user's count as part of
  // "/".
  const Case cases[] = {
      {"/home/alice/Vandu", DriveKind::Fixed},
      {"/", DriveKind::Fixed},
      {"/dev/shm/x", DriveKind::Fixed},
      {"/mnt/nfs", DriveKind::Network},
      {"/mnt/nfs/a/b/", DriveKind::Network},
      {"/mnt/nfsother/a", DriveKind::Fixed},
      {"/mnt/smb/Sync", DriveKind::Network},
      {"/home/alice/remote/docs", DriveKind::Network},
      {"/media/alice/DVD/photos", DriveKind::CdDvd},
      {"/media/alice/USB STICK/Sync", DriveKind::Removable},
      {"/mnt/wholedisk/Sync", DriveKind::Removable},
      {"/run/media/alice/CARD/x", DriveKind::Fixed},
      {"/media/alice/GONE/Sync", DriveKind::NoSuchRoot},
      {"/media/alice/USB/Sync", DriveKind::NoSuchRoot},
      {"/run/media/alice/GONE", DriveKind::NoSuchRoot},
      {"/media/alice", DriveKind::Fixed},
      {"/media/bob/GONE/Sync", DriveKind::Fixed},
      {"/media/alice/DVD/../GONE/x", DriveKind::NoSuchRoot},
      {"Sync", DriveKind::Unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drive_kind_from(c.path, kMounts, sysfs.root(), "alice"), c.kind) << c.path;
  }
}

TEST(DriveKindTest, TypesAndStackedMounts) {
  const FakeSysfs sysfs;
  struct Case {
    const char* type;
    DriveKind kind;
  };
  const Case cases[] = {
      {"nfs", DriveKind::Network},       {"nfs4", DriveKind::Network},
      {"smb3", DriveKind::Network},      {"smbfs", DriveKind::Network},
      {"afs", DriveKind::Network},       {"ceph", DriveKind::Network},
      {"glusterfs", DriveKind::Network}, {"fuse.rclone", DriveKind::Network},
      {"davfs", DriveKind::Network},     {"fuse.gvfsd-fuse", DriveKind::Network},
      {"udf", DriveKind::CdDvd},         {"fuse.other", DriveKind::Fixed},
      {"btrfs", DriveKind::Fixed},       {"tmpfs", DriveKind::Fixed},
  };
  for (const Case& c : cases) {
    // Device 0:70 has no link in the fake sysfs, so the type alone has to settle the kind.
    const std::string table = std::string("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n") +
                              "2 1 0:70 / /data rw - " + c.type + " src rw\n";
    EXPECT_EQ(drive_kind_from("/data/x", table, sysfs.root(), "alice"), c.kind) << c.type;
  }
  // The later of two mounts on one point is the one on top.
  const std::string stacked =
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 0:70 / /data rw - nfs4 server:/x rw\n"
      "3 2 8:17 / /data rw - ext4 /dev/sdb1 rw\n";
  EXPECT_EQ(drive_kind_from("/data/x", stacked, sysfs.root(), "alice"), DriveKind::Removable);
  // With no mounts at all, not even "/" covers the path.
  EXPECT_EQ(drive_kind_from("/data/x", "", sysfs.root(), "alice"), DriveKind::Unknown);
  // Without a user name the media rule has nothing to go by.
  EXPECT_EQ(drive_kind_from("/media/alice/GONE", kMounts, sysfs.root(), ""), DriveKind::Fixed);
}

TEST(DriveKindTest, TheDrivesMountPoint) {
  const FakeSysfs sysfs;
  struct Case {
    const char* path;
    const char* root;
  };
  // A drive that is gone still gets the mount point it would have: /media/alice/GONE/Sync gives
  // /media/alice/GONE.
  const Case cases[] = {
      {"/home/alice/Vandu", "/"},
      {"/mnt/nfs/a/b", "/mnt/nfs"},
      {"/media/alice/USB STICK/Sync", "/media/alice/USB STICK"},
      {"/media/alice/GONE/Sync", "/media/alice/GONE"},
      {"/run/media/alice/GONE", "/run/media/alice/GONE"},
      {"Sync", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drive_info_from(c.path, kMounts, sysfs.root(), "alice").root, fs::path(c.root))
        << c.path;
  }
}

// The fourth column tells a whole file system ("/") from a part of one, such as /srv/data or
// /@home. The expected list keeps the order of the table and has the space unescaped.
TEST(DriveKindTest, MountPointsOfWholeDrives) {
  const std::string table = std::string(kMounts) +
                            "47 22 8:1 /srv/data /mnt/bind rw - ext4 /dev/sda1 rw\n"
                            "48 22 0:60 /@home /home rw - btrfs /dev/sda2 rw\n"
                            "49 22 0:61 / /data rw - btrfs /dev/sda3 rw\n"
                            "50 22 0:62 / /tmp rw - tmpfs tmpfs rw\n";
  // A device's whole file system counts, whatever its type; a folder of one mounted elsewhere,
  // a memory file system and a share do not.
  EXPECT_EQ(drive_mount_points_from(table),
            (std::vector<fs::path>{"/", "/media/alice/DVD", "/media/alice/USB STICK",
                                   "/mnt/wholedisk", "/run/media/alice/CARD", "/data"}));
  EXPECT_TRUE(drive_mount_points_from("").empty());
}

TEST(DriveKindTest, ThisComputer) {
  const testing::TempFolder folder;
  EXPECT_NE(drive_kind(folder.path()), DriveKind::Unknown);
  // A path that does not exist yet must still be matched to a mount.
  EXPECT_NE(drive_kind(folder.path() / "not" / "yet"), DriveKind::Unknown);
  EXPECT_EQ(drive_kind("relative/path"), DriveKind::Unknown);
}

}  // namespace
}  // namespace vandu::platform
