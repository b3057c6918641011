#include "core/upload/pending_uploads.h"

#include <map>
#include <mutex>

namespace vandu {
namespace {

struct Table {
  std::mutex mu;
  std::map<PendingUploadKey, PendingUpload> entries;
};

Table& table() {
  static Table* instance = new Table;  // lives until the process ends
  return *instance;
}

}  // namespace

void save_pending_upload(const PendingUploadKey& key, PendingUpload entry,
                         const platform::Clock& clock) {
  entry.saved_at = clock.monotonic_now();
  Table& t = table();
  std::lock_guard lock(t.mu);
  t.entries.insert_or_assign(key, std::move(entry));
}

void forget_pending_upload(const PendingUploadKey& key) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  t.entries.erase(key);
}

std::optional<PendingUpload> take_pending_upload(const PendingUploadKey& key) {
  Table& t = table();
  std::lock_guard lock(t.mu);
  auto it = t.entries.find(key);
  if (it == t.entries.end()) {
    return std::nullopt;
  }
  PendingUpload entry = std::move(it->second);
  t.entries.erase(it);
  return entry;
}

}  // namespace vandu
