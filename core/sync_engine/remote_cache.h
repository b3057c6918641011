// The remote tree as the change feed last described it, with the feed's cursor, so that a pass
// only asks the server for what changed since. Kept beside the state file as compact JSON
// ("<state file>.remote.json", written crash-safely through "<state file>.remote.tmp").
//
// The cache only saves time: a cache that cannot be read, belongs to another account, or was
// started more than seven days ago is replaced by a new empty one, and a failed save is dropped.
// It may hold a hundred thousand nodes, so it is read and written as a stream, in time linear in
// its size: the file is read a part at a time straight into nodes, never held whole, and the
// nodes are shared with the remote trees built from them instead of copied.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/node.h"
#include "core/json/streamed_record.h"
#include "core/sync_engine/node_set.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace vandu {

// A cache this many seconds old is still used; one second older it is not.
inline constexpr std::uint64_t kRemoteCacheMaxAgeSeconds = 7 * 24 * 60 * 60;

// Every known live node by id. The nodes are immutable: a change replaces the stored node, so a
// tree that shares a node keeps the version it was built from.
using RemoteNodes = NodeSet;

struct RemoteCache {
  std::string account;
  std::uint64_t cursor = 0;    // the change-feed cursor after the last reply applied
  std::uint64_t built_at = 0;  // Unix seconds when the cache was started from nothing
  RemoteNodes nodes;
  // Nodes compare by value, shared or not.
  bool operator==(const RemoteCache& other) const;
};

// "<state file>.remote.json" beside the state file.
std::filesystem::path remote_cache_path(const std::filesystem::path& state_path);
// The cache's temporary name: "<state file>.remote.tmp".
std::filesystem::path remote_cache_temp_path(const std::filesystem::path& state_path);

// Reads the cache's text, with the strict rules of the state file.
[[nodiscard]] std::expected<RemoteCache, std::string> read_remote_cache(std::string_view text);
// The same with the text pulled from `source` a part at a time.
[[nodiscard]] std::expected<RemoteCache, std::string> read_remote_cache(
    const TextPartSource& source);

// The cache's compact text, nodes with their eleven keys in declaration order. Fails with the
// serialiser's text.
[[nodiscard]] std::expected<std::string, std::string> remote_cache_text(const RemoteCache& cache);

// Writes the cache beside the state file; every failure is dropped (it costs one full download
// of the change feed, nothing more).
void save_remote_cache(const std::filesystem::path& state_path, const RemoteCache& cache,
                       platform::FileSystem& files = platform::local_file_system());

// The saved cache beside the state file; none when it is missing, unreadable or does not parse
// (the file is left as it is).
std::optional<RemoteCache> load_remote_cache(
    const std::filesystem::path& state_path,
    platform::FileSystem& files = platform::local_file_system());

// Whether a saved cache may be used for `account` at `now` (Unix seconds): same account, a
// `built_at` that is set, and at most kRemoteCacheMaxAgeSeconds old (a `built_at` in the
// future counts as age 0).
bool remote_cache_is_usable(const RemoteCache& cache, std::string_view account, std::uint64_t now);

// The cache a pass starts from: the saved one when it is usable and not to be ignored (the
// account was wiped, or a full check was asked for), else a new empty one for `account` built
// now.
RemoteCache choose_remote_cache(std::optional<RemoteCache> saved, std::string_view account,
                                bool ignore_saved, const platform::Clock& clock);

}  // namespace vandu
