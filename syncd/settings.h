// The user's choices about the synced folder, kept in settings.json in the data folder: which
// folder, in which mode, for which account, which remote folders are left out, and whether
// syncing is enabled or paused.
//
// Loading never fails: a missing or unreadable file gives the defaults; a file that fails the
// strict reading is copied to settings.json.bad and salvaged key by key, so that one bad value
// costs only that value. A loaded version 0 becomes 1 and is written back at once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress/sync_mode.h"
#include "platform/environment.h"
#include "platform/folder_identity.h"
#include "platform/os_error.h"

namespace vandu {

struct Settings {
  std::uint32_t version = 0;  // raised from 0 to 1 when loaded
  std::optional<std::string> local_path;
  std::optional<SyncMode> mode;
  std::optional<std::string> account;
  std::vector<std::string> excluded;
  bool enabled = false;
  bool paused = false;
  bool upload_new_only = false;
  // The identity `local_path` had when it was chosen or first synced; none in a file written
  // before identities were kept (and in the array form, which has the eight values above).
  std::optional<platform::FolderIdentity> folder_identity;

  bool operator==(const Settings&) const = default;
};

// settings.json in the data folder, without touching the file system.
std::filesystem::path settings_path(const platform::Environment& env);

// The defaults, without reading anything, when the data folder cannot be made or is not this
// user's alone (the first save then fails and tells why).
Settings load_settings(const platform::Environment& env = platform::process_environment());

// Writes the whole record through settings.json.tmp, in the data folder made (or found) private
// first: a data folder that is not this user's alone is the error. Callers hold the settings
// lock for the whole save and log a failure as "could not save settings: {}".
[[nodiscard]] std::expected<void, platform::OsError> save_settings(
    const Settings& settings, const platform::Environment& env = platform::process_environment());

// The file's text: two spaces of indentation, one key per line in declaration order, no line
// break after the closing brace.
std::string settings_text(const Settings& settings);

// The strict reading: one object (or the first eight values as an array) and nothing after it
// but white space; a key given twice or a value of the wrong type fails.
[[nodiscard]] std::expected<Settings, std::string> read_settings_strict(std::string_view text);

// Each key on its own from a text that failed the strict reading.
Settings salvage_settings(std::string_view text);

}  // namespace vandu
