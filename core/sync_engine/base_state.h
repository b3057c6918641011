// The last-synced state of one folder: for every synced path, which remote node it is and what
// the local item looked like when both sides last agreed. Kept in the folder's state file in the
// data folder, pretty-printed JSON written crash-safely through "<state file>.tmp".
//
// Reading is strict (object or array form, unknown keys skipped, a key given twice or a missing
// required key refused), so that a damaged file is noticed rather than half used. When a pass
// loads it, a file that does not parse, and anything at the name that is not a regular file, is
// moved aside to "<state file>.bad" and the pass starts afresh; a file that exists but cannot be
// read fails the pass and is left alone, so that a passing fault never costs the whole
// last-synced state. Anyone else reads it with read_state_file, which changes nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/sync_engine/short_text.h"
#include "core/sync_engine/sync_error.h"
#include "platform/file_system.h"

namespace vandu {

// The format version of every state file this system writes.
inline constexpr std::uint32_t kBaseStateVersion = 1;

// A node id or a signature as long as this system's (32 and 19 bytes) takes no allocation of its
// own; a longer one still reads as it came. With these sizes an entry is 88 bytes, its flag
// beside the id.
using NodeIdText = ShortText<38>;
using SignatureText = ShortText<23>;

struct BaseEntry {
  NodeIdText node_id;
  bool is_dir = false;
  std::uint64_t remote_seq = 0;
  SignatureText remote_sig;  // may be empty (older entries): then remote_seq alone tells a change
  std::int64_t local_mtime_ms = 0;
  std::uint64_t local_size = 0;  // 0 for folders
  bool operator==(const BaseEntry&) const = default;
};
static_assert(sizeof(BaseEntry) <= 88, "the state holds a million of these");

// '/'-separated path relative to the synced folder -> its entry, looked up by any text.
using BaseEntries = std::map<std::string, BaseEntry, std::less<>>;

struct BaseState {
  std::uint32_t version = 0;  // 0 when the file does not say; never checked
  std::string account;
  std::uint64_t remote_epoch = 0;  // 0 when never known
  BaseEntries entries;
  bool operator==(const BaseState&) const = default;
};

// Reads the text of a state file; the error names the fault ("missing field `entries`", ...).
[[nodiscard]] std::expected<BaseState, std::string> read_base_state(std::string_view text);

// The state file's text: two-space indentation, one member per line, keys in declaration
// order. Fails with the serialiser's text (a path that is not valid UTF-8).
[[nodiscard]] std::expected<std::string, std::string> base_state_text(const BaseState& state);

// Creates the file's folder as needed and replaces the file crash-safely. Fails with `Io` whose
// text names the path and what failed, or with `State` when the state cannot be serialised.
[[nodiscard]] std::expected<void, SyncError> save_base_state(
    const std::filesystem::path& state_path, const BaseState& state,
    platform::FileSystem& files = platform::local_file_system());

// The state a pass starts from: the saved one when it belongs to `account` or to no account,
// else an empty one; either way with `account` set. A missing file gives the empty state; a file
// that does not parse is moved to "<state file>.bad" (a failed move is dropped) and gives the
// empty state, and so does anything at the name that is not a regular file (a folder, a pipe, a
// device, a link), moved there without being opened (a failed move fails with `State`); a file
// that cannot be read fails with `State` and is left as it is.
[[nodiscard]] std::expected<BaseState, SyncError> load_base_state(
    const std::filesystem::path& state_path, std::string_view account,
    platform::FileSystem& files = platform::local_file_system());

// The saved state as it is, for a reader beside the passes (a status, a folder check): nothing is
// moved or changed. None when nothing has the name; State naming the path and the fault when the
// name is not a regular file, or the file cannot be read or does not parse.
[[nodiscard]] std::expected<std::optional<BaseState>, SyncError> read_state_file(
    const std::filesystem::path& state_path,
    platform::FileSystem& files = platform::local_file_system());

// "<state file>.bad".
std::filesystem::path bad_state_path(const std::filesystem::path& state_path);

}  // namespace vandu
