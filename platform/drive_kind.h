// The kind of drive that holds a path, from the mount table: the mount with the longest mount
// point that holds the path decides. Network and CD/DVD file systems are known by their type,
// a removable disk by the kernel's "removable" flag of its block device (or of the disk that
// holds the partition); a path under /media/$USER/<name> or /run/media/$USER/<name> with nothing
// mounted at <name> is on a drive that is not there. Everything else is fixed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace vandu::platform {

enum class DriveKind : std::uint8_t {
  Fixed = 0,
  Removable = 1,
  Network = 2,
  CdDvd = 3,
  NoSuchRoot = 4,
  Unknown = 5,
};

// The kind of a path's drive and where the drive is mounted: the mount point that holds the
// path, or, for a drive that is not there, the mount point it would have. An unknown kind has
// no mount point.
struct DriveInfo {
  DriveKind kind = DriveKind::Unknown;
  std::filesystem::path root;
};

// This computer's answer for `path`, as drive_kind gives the kind.
DriveInfo drive_info(const std::filesystem::path& path);
DriveInfo drive_info_from(const std::filesystem::path& path, std::string_view mountinfo,
                          const std::filesystem::path& sysfs, std::string_view user);

// The mount points of whole drives: file systems on a device (the mount's source a /dev/ path)
// mounted from their own top (the mount's root is "/"), so neither a bind mount of a folder nor
// a memory or virtual file system. Empty when the mount table cannot be read.
std::vector<std::filesystem::path> drive_mount_points();
std::vector<std::filesystem::path> drive_mount_points_from(std::string_view mountinfo);

// This computer's answer for `path` (an absolute path; links on the way that exist are
// resolved first). Unknown when the path is relative or the mount table cannot be read.
DriveKind drive_kind(const std::filesystem::path& path);

// The answer from a mount table in the form of /proc/self/mountinfo, a sysfs folder standing in
// for /sys and the user's login name, for an absolute path taken as it is.
DriveKind drive_kind_from(const std::filesystem::path& path, std::string_view mountinfo,
                          const std::filesystem::path& sysfs, std::string_view user);

}  // namespace vandu::platform
