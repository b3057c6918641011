/*
 * Holds unfinished uploads in one map shared by the whole process and guarded by one mutex.
 * Saving, forgetting and taking lock the table, drop expired entries and then touch their own key,
 * so an expired entry can't be taken. Taking moves the entry out, so a caller that fails again has
 * to save it again.
 */
#include "core/upload/pending_uploads.h"

#include <map>

#include "platform/mutex.h"

namespace vandu {
namespace {

struct Table {
  platform::Mutex mu;
  std::map<PendingUploadKey, PendingUpload> entries VANDU_GUARDED_BY(mu);

  // Drops what can no longer be resumed; the keys are wiped as the entries go.
  void expire(const platform::Clock& clock) VANDU_REQUIRES(mu) {
    const platform::MonoTime now = clock.monotonic_now();
    std::erase_if(entries, [now](const auto& entry) {
      // An entry aged exactly kResumeWindow is dropped already. One stamped later than `now` is
      // kept, as the first test stops the subtraction from being reached.
      return now > entry.second.saved_at && now - entry.second.saved_at >= kResumeWindow;
    });
  }
};

Table& table() {
  static Table* instance = new Table;  // lives until the process ends
  return *instance;
}

}  // namespace

void save_pending_upload(const PendingUploadKey& key, PendingUpload entry,
                         const platform::Clock& clock) {
  // Overwrites whatever `saved_at` the caller passed, so callers may leave it empty.
  entry.saved_at = clock.monotonic_now();
  Table& t = table();
  platform::MutexLock lock(t.mu);
  t.expire(clock);
  t.entries.insert_or_assign(key, std::move(entry));
}

void forget_pending_upload(const PendingUploadKey& key, const platform::Clock& clock) {
  Table& t = table();
  platform::MutexLock lock(t.mu);
  t.expire(clock);
  t.entries.erase(key);
}

std::optional<PendingUpload> take_pending_upload(const PendingUploadKey& key,
                                                 const platform::Clock& clock) {
  Table& t = table();
  platform::MutexLock lock(t.mu);
  t.expire(clock);
  auto it = t.entries.find(key);
  if (it == t.entries.end()) {
    return std::nullopt;
  }
  // Moved out before the erase, which destroys the map's element.
  PendingUpload entry = std::move(it->second);
  t.entries.erase(it);
  return entry;
}

// Takes no clock and expires nothing, so entries past the window count until another call drops
// them.
std::size_t pending_upload_count() {
  Table& t = table();
  platform::MutexLock lock(t.mu);
  return t.entries.size();
}

}  // namespace vandu
