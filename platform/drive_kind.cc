/*
 * Matches a path against the lines of the kernel's mount table and classes the mount that holds it
 * by file system type and sysfs flags. The functions ending in _from work on the table text, sysfs
 * folder and user name handed to them; drive_info and drive_mount_points read the live table and
 * pass it on. Matching compares the text of paths, which is why drive_info resolves links first. A
 * table that cannot be read gives an Unknown kind or an empty list.
 */
#include "platform/drive_kind.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/environment.h"
#include "platform/system_path.h"

namespace vandu::platform {
namespace {

struct Mount {
  std::string device;  // "major:minor"
  std::string root;    // the folder of the file system that is mounted ("/": all of it)
  std::string mount_point;
  std::string type;
  std::string source;
};

constexpr std::array<std::string_view, 10> kNetworkTypes = {
    "cifs",      "smb3",       "smbfs",       "afs",   "ceph",
    "glusterfs", "fuse.sshfs", "fuse.rclone", "davfs", "fuse.gvfsd-fuse"};

// The prefix test takes nfs and nfs4 alike. The listed names must match whole: fuse.sshfs counts
// as a network type, plain fuse does not.
bool is_network_type(std::string_view type) {
  if (type.starts_with("nfs")) {
    return true;
  }
  for (std::string_view known : kNetworkTypes) {
    if (type == known) {
      return true;
    }
  }
  return false;
}

bool is_optical_type(std::string_view type) {
  return type == "iso9660" || type == "udf";
}

// A mount point as the table writes it: space, tab, newline and backslash as \ooo.
std::string unescape_octal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto octal = [](char c) { return c >= '0' && c <= '7'; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs three octal digits after the backslash: \040 gives 0*64 + 4*8 + 0 = 32, a space. A
    // backslash without them is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size() && octal(text[i + 1]) && octal(text[i + 2]) &&
        octal(text[i + 3])) {
      out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                      (text[i + 3] - '0')));
      // Moves to the last digit; the loop's own step then passes it.
      i += 3;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// One line of mountinfo: id, parent, major:minor, root, mount point, options, optional fields
// up to "-", then the type, the source and the super-block options.
std::optional<Mount> parse_mount_line(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    // With no further space, find gives npos and min turns it into the line's length, so the last
    // field is taken and the loop ends. Empty fields between two spaces are dropped.
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) {
      fields.push_back(line.substr(at, end - at));
    }
    at = end + 1;
  }
  // Six fields come before the optional ones, so a shorter line has no room for the "-".
  if (fields.size() < 7) {
    return std::nullopt;
  }
  // There may be no optional field at all, so the search starts right after the six fixed ones.
  // With one such as shared:1 the "-" is at index 7, the type at 8 and the source at 9.
  std::size_t separator = 6;
  while (separator < fields.size() && fields[separator] != "-") {
    ++separator;
  }
  // The type must follow the "-". A missing source is accepted as empty, and
  // drive_mount_points_from then skips that mount.
  if (separator + 1 >= fields.size()) {
    return std::nullopt;
  }
  const std::string_view source =
      separator + 2 < fields.size() ? fields[separator + 2] : std::string_view();
  return Mount{std::string(fields[2]), unescape_octal(fields[3]), unescape_octal(fields[4]),
               std::string(fields[separator + 1]), unescape_octal(source)};
}

std::optional<std::string> read_mount_table() {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream table;
  table << in.rdbuf();
  return table.str();
}

// Compares whole path components: /mnt/a holds /mnt/a and /mnt/a/x but not /mnt/ab. "/" is handled
// apart because the character after it is the start of a name, not a slash.
bool mount_holds(std::string_view mount_point, std::string_view path) {
  if (mount_point == "/") {
    return true;
  }
  return path.starts_with(mount_point) &&
         (path.size() == mount_point.size() || path[mount_point.size()] == '/');
}

bool reads_one(const std::filesystem::path& file) {
  std::ifstream in(file);
  char first = 0;
  return in.get(first) && first == '1';
}

// A flag file that is missing or cannot be read counts as not set, so a device unknown to sysfs
// ends up as Fixed.
bool is_removable(const std::filesystem::path& sysfs, const std::string& device) {
  const std::filesystem::path block = sysfs / "dev" / "block" / device;
  // "/.." after the device's link is resolved by the kernel: the disk that holds a partition.
  return reads_one(block / "removable") || reads_one(block / ".." / "removable");
}

// The mount point that a drive named under the user's media folder would have, if the path
// lies beneath one: /media/<user>/<name> or /run/media/<user>/<name>.
std::optional<std::string> media_mount_point(std::string_view path, std::string_view user) {
  if (user.empty()) {
    return std::nullopt;
  }
  for (std::string_view base : {"/media/", "/run/media/"}) {
    const std::string prefix = std::string(base) + std::string(user) + "/";
    if (!path.starts_with(prefix)) {
      continue;
    }
    // For user ann and /media/ann/usb/x the prefix is 11 characters long and the next slash is at
    // 14, which gives /media/ann/usb.
    const std::size_t name_end = std::min(path.find('/', prefix.size()), path.size());
    if (name_end == prefix.size()) {
      return std::nullopt;
    }
    return std::string(path.substr(0, name_end));
  }
  return std::nullopt;
}

std::string login_name() {
  if (auto user = process_environment().get("USER"); user && !user->empty()) {
    return *user;
  }
  // sysconf gives -1 when the system names no limit; the fixed size is used then. If the buffer is
  // still too small the lookup fails and the name is empty, which turns off the media folder
  // check.
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_name == nullptr) {
    return {};
  }
  // pw_name points into buf, so it is copied into the returned string before buf is freed.
  return found->pw_name;
}

}  // namespace

DriveInfo drive_info_from(const std::filesystem::path& path, std::string_view mountinfo,
                          const std::filesystem::path& sysfs, std::string_view user) {
  const std::string text = path.lexically_normal().string();
  if (!path.is_absolute()) {
    return {};
  }
  std::string_view target = text;
  // lexically_normal keeps a trailing slash. The size test leaves "/" itself whole, and target
  // stays a view into text.
  while (target.size() > 1 && target.ends_with('/')) {
    target.remove_suffix(1);
  }
  std::optional<Mount> best;
  std::istringstream lines{std::string(mountinfo)};
  for (std::string line; std::getline(lines, line);) {
    std::optional<Mount> mount = parse_mount_line(line);
    if (!mount || !mount_holds(mount->mount_point, target)) {
      continue;
    }
    // A later mount on the same point lies on top of the earlier one.
    if (!best || mount->mount_point.size() >= best->mount_point.size()) {
      best = std::move(mount);
    }
  }
  if (!best) {
    return {};
  }
  // With nothing mounted at /media/ann/usb the best match is a shorter mount point such as "/",
  // whose type and flags describe another drive. This is therefore decided before they are looked
  // at. A mount at the name itself has equal length and passes.
  if (auto expected = media_mount_point(target, user);
      expected && best->mount_point.size() < expected->size()) {
    return {DriveKind::NoSuchRoot, *expected};
  }
  const std::filesystem::path root = best->mount_point;
  if (is_network_type(best->type)) {
    return {DriveKind::Network, root};
  }
  // Asked before the removable flag, as optical drives commonly have that flag set too and would
  // come out as Removable.
  if (is_optical_type(best->type)) {
    return {DriveKind::CdDvd, root};
  }
  return {is_removable(sysfs, best->device) ? DriveKind::Removable : DriveKind::Fixed, root};
}

DriveKind drive_kind_from(const std::filesystem::path& path, std::string_view mountinfo,
                          const std::filesystem::path& sysfs, std::string_view user) {
  return drive_info_from(path, mountinfo, sysfs, user).kind;
}

DriveInfo drive_info(const std::filesystem::path& path) {
  if (!path.is_absolute() || holds_nul(path.native())) {
    return {};
  }
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  // When links cannot be resolved the path is still matched as given, instead of giving up.
  if (error) {
    resolved = path;
  }
  const std::optional<std::string> table = read_mount_table();
  if (!table) {
    return {};
  }
  return drive_info_from(resolved, *table, "/sys", login_name());
}

DriveKind drive_kind(const std::filesystem::path& path) {
  return drive_info(path).kind;
}

std::vector<std::filesystem::path> drive_mount_points_from(std::string_view mountinfo) {
  std::vector<std::filesystem::path> points;
  std::istringstream lines{std::string(mountinfo)};
  for (std::string line; std::getline(lines, line);) {
    std::optional<Mount> mount = parse_mount_line(line);
    // A drive mounted at two places gives two points, in the table's order; nothing is merged.
    if (mount && mount->root == "/" && mount->source.starts_with("/dev/")) {
      points.emplace_back(mount->mount_point);
    }
  }
  return points;
}

std::vector<std::filesystem::path> drive_mount_points() {
  const std::optional<std::string> table = read_mount_table();
  return table ? drive_mount_points_from(*table) : std::vector<std::filesystem::path>{};
}

}  // namespace vandu::platform
