// The memory of local changes that are still settling. A new or changed local file is acted on
// only once a later pass has seen it with the same size and time for the settle time, so that a
// file still being written is not uploaded half-done; a file that keeps changing is let through
// five minutes after its first sighting. One table serves every pass of the process; records
// are keyed by the synced folder and the path inside it, and live only while consecutive passes
// keep asking about their file. Nothing is saved: after a restart every change waits one more
// pass.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/mutex.h"

namespace vandu {

// A file that has been changing for this long since its first sighting is taken anyway.
inline constexpr std::chrono::seconds kSettleForceThrough{300};

class PendingChanges {
 public:
  // `clock` gives the monotonic readings and must outlive the table.
  explicit PendingChanges(const platform::Clock& clock);

  PendingChanges(const PendingChanges&) = delete;
  PendingChanges& operator=(const PendingChanges&) = delete;

  // True when the file at `relative` inside `folder`, now of `size` bytes last written at
  // `mtime_ms`, may be acted on: it was seen with this size and time at least `settle` ago, or
  // it was first seen changing kSettleForceThrough ago or longer. The first sighting is always
  // false. Marks the record as looked at by `pass`.
  bool is_change_settled(const std::filesystem::path& folder, std::string_view relative,
                         std::int64_t mtime_ms, std::uint64_t size,
                         std::chrono::milliseconds settle, std::uint64_t pass) VANDU_EXCLUDES(mu_);

  // The size and time with which a pass last saw the file at `relative` inside `folder` while
  // its change was settling; none when no change of it is waiting.
  struct SeenChange {
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
  };
  std::optional<SeenChange> unsettled_change(const std::filesystem::path& folder,
                                             std::string_view relative) VANDU_EXCLUDES(mu_);

  // Forgets every record of `folder` (the exact path, not the folders whose path merely begins
  // with it) that `pass` did not look at.
  void prune(const std::filesystem::path& folder, std::uint64_t pass) VANDU_EXCLUDES(mu_);

 private:
  struct Record {
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
    std::uint64_t pass = 0;  // the last pass that looked at the file
    platform::MonoTime first_seen;
    platform::MonoTime last_change;
  };
  // Relative path -> record.
  using FolderRecords = std::map<std::string, Record, std::less<>>;

  const platform::Clock& clock_;
  platform::Mutex mu_;
  // Synced folder's path (as given, byte for byte) -> its records.
  std::map<std::string, FolderRecords, std::less<>> folders_ VANDU_GUARDED_BY(mu_);
};

// The table shared by every pass of the process, on the real clock; created on first use.
PendingChanges& pending_changes();

// The number of a new pass, process-wide: 1 for the first, then one more for each. Thread-safe.
std::uint64_t next_pass_number();

}  // namespace vandu
