// Where each program keeps its data, temporary files, sockets and locks.
//
// Folders in shared places (/tmp) are created 0700 and then checked with lstat, so that a
// folder planted there by someone else (a link, or one they own or can enter) is refused
// rather than used.
#include "platform/folders.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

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

// The private fallback in /tmp shared by the temporary and runtime folders.
std::filesystem::path private_tmp_base(const Environment& env) {
  return std::filesystem::path(fmt::format("/tmp/vandu-{}", env.user_id()));
}

OsError not_private(const std::filesystem::path& path, std::string_view reason) {
  return OsError::refusal(EPERM,
                          fmt::format("{} is not a private folder: {}", path.string(), reason));
}

// mkdir with mode 0700; a folder (or anything else) already there is not an error here.
std::expected<void, OsError> make_folder(const std::filesystem::path& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(OsError::last());
  }
  return {};
}

// Creates every missing folder on the way to `path` (inclusive) with mode 0700.
std::expected<void, OsError> make_folders(const std::filesystem::path& path) {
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
std::expected<struct stat, OsError> check_folder(const std::filesystem::path& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    return std::unexpected(OsError::last());
  }
  if (S_ISLNK(st.st_mode)) {
    return std::unexpected(not_private(path, "it is a symbolic link"));
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(not_private(path, "it is not a folder"));
  }
  return st;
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

std::expected<std::filesystem::path, OsError> ensure_data_folder(const Environment& env) {
  std::filesystem::path path = data_folder_path(env);
  std::filesystem::path parent = path.parent_path();
  if (parent == private_tmp_base(env)) {
    if (auto ok = ensure_private_folder(parent, env.user_id()); !ok) {
      return std::unexpected(ok.error());
    }
  } else if (!parent.empty()) {
    if (auto ok = make_folders(parent); !ok) {
      return std::unexpected(ok.error());
    }
  }
  if (auto made = make_folder(path); !made) {
    return std::unexpected(made.error());
  }
  if (auto st = check_folder(path); !st) {
    return std::unexpected(st.error());
  }
  return path;
}

std::expected<std::filesystem::path, OsError> user_temp_folder(const Environment& env) {
  if (auto tmpdir = non_empty(env, "TMPDIR")) {
    return std::filesystem::path(*tmpdir);
  }
  if (auto runtime = xdg_folder(env, "XDG_RUNTIME_DIR")) {
    return std::filesystem::path(*runtime);
  }
  std::filesystem::path base = private_tmp_base(env);
  if (auto ok = ensure_private_folder(base, env.user_id()); !ok) {
    return std::unexpected(ok.error());
  }
  return base;
}

std::expected<std::filesystem::path, OsError> runtime_folder(const Environment& env) {
  std::filesystem::path path;
  if (auto runtime = xdg_folder(env, "XDG_RUNTIME_DIR")) {
    path = std::filesystem::path(*runtime) / "vandu";
  } else {
    std::filesystem::path base = private_tmp_base(env);
    if (auto ok = ensure_private_folder(base, env.user_id()); !ok) {
      return std::unexpected(ok.error());
    }
    path = base / "run";
  }
  if (auto ok = ensure_private_folder(path, env.user_id()); !ok) {
    return std::unexpected(ok.error());
  }
  return path;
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

std::expected<void, OsError> create_folders(const std::filesystem::path& path) {
  return make_folders(path);
}

std::expected<void, OsError> ensure_private_folder(const std::filesystem::path& path,
                                                   unsigned expected_uid) {
  if (auto made = make_folder(path); !made) {
    return made;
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
