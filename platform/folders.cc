// Where each program keeps its data, temporary files, sockets and locks.
//
// Folders in shared places (/tmp) are created 0700 and then checked with lstat, so that a
// folder planted there by someone else (a link, or one they own or can enter) is refused
// rather than used. A folder named by the environment (TMPDIR, XDG_RUNTIME_DIR) is used as it
// is only when it is private; otherwise the private folder is made inside it, and only where
// nobody else can remove or replace what we make there.
#include "platform/folders.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/try.h"

namespace vandu::platform {

namespace {

constexpr const char* kAppFolderName = "Vandu";

// The variable's value when it is set and not empty.
std::optional<std::string> non_empty(const Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (!value || value->empty()) {
    return std::nullopt;
  }
  return value;
}

// An XDG base-directory variable: a relative value is invalid and ignored, as the XDG rules say.
std::optional<std::string> xdg_folder(const Environment& env, std::string_view name) {
  auto value = non_empty(env, name);
  if (!value || (*value)[0] != '/') {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> home_folder(const Environment& env) {
  if (auto home = non_empty(env, "HOME")) {
    return home;
  }
  auto home = env.home_from_passwd();
  if (!home || home->empty()) {
    return std::nullopt;
  }
  return home;
}

// The name of our private folder in a shared place: "vandu-<uid>".
std::string private_folder_name(const Environment& env) {
  return fmt::format("vandu-{}", env.user_id());
}

// The private fallback in /tmp shared by the temporary, runtime and data folders.
std::filesystem::path private_tmp_base(const Environment& env) {
  return std::filesystem::path("/tmp") / private_folder_name(env);
}

OsError not_private(const std::filesystem::path& path, std::string_view reason) {
  return OsError::refusal(EPERM,
                          fmt::format("{} is not a private folder: {}", path.string(), reason));
}

OsError unsafe_place(const std::filesystem::path& path, std::string_view reason) {
  return OsError::refusal(
      EPERM, fmt::format("{} is not a safe place for a private folder: {}", path.string(), reason));
}

// A failure of the system about `path`, with the path in its text.
OsError failed_on(const std::filesystem::path& path) {
  const OsError cause = OsError::last();
  return OsError::refusal(cause.code, fmt::format("{}: {}", path.string(), cause.text()));
}

// mkdir with mode 0700; a folder (or anything else) already there is not an error here.
[[nodiscard]] std::expected<void, OsError> make_folder(const std::filesystem::path& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(OsError::last());
  }
  return {};
}

// Creates every missing folder on the way to `path` (inclusive) with mode 0700.
[[nodiscard]] std::expected<void, OsError> make_folders(const std::filesystem::path& path) {
  std::filesystem::path prefix;
  for (const auto& part : path) {
    prefix /= part;
    struct stat st {};
    if (stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        return std::unexpected(OsError::from_errno(ENOTDIR));
      }
      continue;
    }
    if (errno != ENOENT) {
      return std::unexpected(OsError::last());
    }
    if (auto made = make_folder(prefix); !made) {
      return made;
    }
  }
  return {};
}

// lstat checks shared by every folder: it must be a real directory.
[[nodiscard]] std::expected<struct stat, OsError> check_folder(const std::filesystem::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    return std::unexpected(failed_on(path));
  }
  if (S_ISLNK(st.st_mode)) {
    return std::unexpected(not_private(path, "it is a symbolic link"));
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(not_private(path, "it is not a folder"));
  }
  return st;
}

// Whether `path` (a folder of the environment's choosing) is private already: a folder, not a
// link, ours, without group or other bits.
bool is_private_folder(const std::filesystem::path& path, unsigned uid) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
         (st.st_mode & 077) == 0;
}

// `base` may hold a private folder of ours when nobody else can remove or rename what is in
// it: it belongs to us or to the system, and if others may write to it, it has the sticky bit
// (as /tmp has). A link is followed: it is the folder it leads to that holds ours.
[[nodiscard]] std::expected<void, OsError> check_shared_place(const std::filesystem::path& base,
                                                              unsigned uid) {
  struct stat st {};
  if (stat(base.c_str(), &st) != 0) {
    return std::unexpected(failed_on(base));
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(unsafe_place(base, "it is not a folder"));
  }
  if (st.st_uid != uid && st.st_uid != 0) {
    return std::unexpected(unsafe_place(base, "it belongs to another user"));
  }
  if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return std::unexpected(unsafe_place(base, "others can remove or replace what is in it"));
  }
  return {};
}

// The private folder `name` inside the shared place `base`, created and checked.
[[nodiscard]] std::expected<std::filesystem::path, OsError> private_folder_in(
    const std::filesystem::path& base, const std::string& name, unsigned uid) {
  VANDU_TRY_VOID(check_shared_place(base, uid));
  std::filesystem::path path = base / name;
  VANDU_TRY_VOID(ensure_private_folder(path, uid));
  return path;
}

}  // namespace

std::filesystem::path data_folder_path(const Environment& env) {
  if (auto local = non_empty(env, "LOCALAPPDATA")) {
    return std::filesystem::path(*local) / kAppFolderName;
  }
  if (auto data_home = xdg_folder(env, "XDG_DATA_HOME")) {
    return std::filesystem::path(*data_home) / kAppFolderName;
  }
  if (auto home = home_folder(env)) {
    return std::filesystem::path(*home) / ".local" / "share" / kAppFolderName;
  }
  // No home folder at all: keep the data in the private folder under /tmp.
  return private_tmp_base(env) / kAppFolderName;
}

[[nodiscard]] std::expected<std::filesystem::path, OsError> ensure_data_folder(
    const Environment& env) {
  std::filesystem::path path = data_folder_path(env);
  std::filesystem::path parent = path.parent_path();
  if (parent == private_tmp_base(env)) {
    VANDU_TRY_VOID(private_folder_in("/tmp", private_folder_name(env), env.user_id()));
  } else if (!parent.empty()) {
    VANDU_TRY_VOID(make_folders(parent));
  }
  // Whatever its parent, the data folder holds keys and the user's file names: it must be ours
  // and closed to others, wherever it lies.
  VANDU_TRY_VOID(ensure_private_folder(path, env.user_id()));
  return path;
}

[[nodiscard]] std::expected<std::filesystem::path, OsError> user_temp_folder(
    const Environment& env) {
  std::optional<std::string> chosen = non_empty(env, "TMPDIR");
  if (!chosen) {
    chosen = xdg_folder(env, "XDG_RUNTIME_DIR");
  }
  if (!chosen) {
    return private_folder_in("/tmp", private_folder_name(env), env.user_id());
  }
  const std::filesystem::path folder(*chosen);
  if (is_private_folder(folder, env.user_id())) {
    return folder;
  }
  // A shared folder such as /tmp: what we keep there goes into a private folder of our own.
  return private_folder_in(folder, private_folder_name(env), env.user_id());
}

[[nodiscard]] std::expected<std::filesystem::path, OsError> runtime_folder(const Environment& env) {
  if (auto runtime = xdg_folder(env, "XDG_RUNTIME_DIR")) {
    return private_folder_in(*runtime, "vandu", env.user_id());
  }
  VANDU_TRY(const std::filesystem::path base,
            private_folder_in("/tmp", private_folder_name(env), env.user_id()));
  return private_folder_in(base, "run", env.user_id());
}

std::optional<std::filesystem::path> user_profile_folder(const Environment& env) {
  if (auto profile = non_empty(env, "USERPROFILE")) {
    return std::filesystem::path(*profile);
  }
  if (auto home = home_folder(env)) {
    return std::filesystem::path(*home);
  }
  return std::nullopt;
}

[[nodiscard]] std::expected<void, OsError> create_folders(const std::filesystem::path& path) {
  return make_folders(path);
}

[[nodiscard]] std::expected<void, OsError> remove_tree(const std::filesystem::path& path) {
  // remove_all does not follow links: a link inside is removed as a link.
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) {
    return std::unexpected(OsError::refusal(
        error.value(),
        fmt::format("{}: {}", path.string(), OsError::from_errno(error.value()).text())));
  }
  return {};
}

[[nodiscard]] std::expected<void, OsError> ensure_private_folder(const std::filesystem::path& path,
                                                                 unsigned expected_uid) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(failed_on(path));
  }
  auto st = check_folder(path);
  if (!st) {
    return std::unexpected(st.error());
  }
  if (st->st_uid != expected_uid) {
    return std::unexpected(not_private(path, "it belongs to another user"));
  }
  if ((st->st_mode & 077) != 0) {
    return std::unexpected(not_private(path, "others can access it"));
  }
  return {};
}

}  // namespace vandu::platform
