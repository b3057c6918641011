// The process-wide table of unfinished uploads: an upload that failed for a transient reason
// leaves its node and keys here, so that the next attempt on the same file within six hours
// continues at the first chunk that was not stored. Never saved to disk. An entry older than
// that is dropped, and its file key wiped, the next time the table is used.
//
// Entries are keyed by the local path's bytes (not a text conversion of it, so two different
// names never share an entry), the parent folder and the node being replaced.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "core/crypto/secret.h"
#include "platform/clock.h"

namespace vandu {

// How long an unfinished upload may be resumed.
inline constexpr std::chrono::seconds kResumeWindow{6 * 60 * 60};

struct PendingUploadKey {
  std::string path_bytes;     // the local path as the file system spells it
  std::string parent;         // empty for the root
  std::string replaced_node;  // empty when no node is replaced
  auto operator<=>(const PendingUploadKey&) const = default;
};

struct PendingUpload {
  std::string node;
  std::string wrapped_key;
  platform::MonoTime saved_at;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  Key32 file_key;
  std::uint64_t next_chunk = 0;
};

// Each of these first drops the entries saved longer than kResumeWindow before the clock's now.

// Stores the entry (replacing any for the key), stamped with the clock's time.
void save_pending_upload(const PendingUploadKey& key, PendingUpload entry,
                         const platform::Clock& clock = platform::real_clock());
void forget_pending_upload(const PendingUploadKey& key,
                           const platform::Clock& clock = platform::real_clock());
// Removes and returns the entry for the key.
std::optional<PendingUpload> take_pending_upload(
    const PendingUploadKey& key, const platform::Clock& clock = platform::real_clock());

// How many entries the table holds.
std::size_t pending_upload_count();

}  // namespace vandu
