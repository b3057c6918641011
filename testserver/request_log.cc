/*
 * Keeps a bounded queue of requests behind one mutex. A caller opens an entry with begin() and
 * later hands the returned id to finish(), which fills in the status if the entry is still there.
 */
#include "testserver/request_log.h"

#include <algorithm>

namespace vandu::testserver {

std::uint64_t RequestLog::begin(std::string method, std::string path, std::string query,
                                bool auth) {
  std::lock_guard lock(mu_);
  // Ids are not reset by clear(), so a late finish() cannot hit a newer entry.
  std::uint64_t id = next_id_++;
  entries_.push_back({id, std::move(method), std::move(path), std::move(query), auth, 0});
  if (entries_.size() > kCapacity) {
    entries_.pop_front();
  }
  return id;
}

void RequestLog::finish(std::uint64_t id, int status) {
  std::lock_guard lock(mu_);
  // Ids grow along the deque, so the entry is found by binary search.
  auto it = std::lower_bound(
      entries_.begin(), entries_.end(), id,
      [](const LoggedRequest& entry, std::uint64_t wanted) { return entry.id < wanted; });
  if (it != entries_.end() && it->id == id) {
    it->status = status;
  }
}

void RequestLog::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

std::vector<LoggedRequest> RequestLog::entries() const {
  std::lock_guard lock(mu_);
  return {entries_.begin(), entries_.end()};
}

Json RequestLog::to_json() const {
  Json list = Json::array();
  // entries() locks and returns a copy; holding the mutex here as well would deadlock.
  for (const LoggedRequest& entry : entries()) {
    list.push_back({{"method", entry.method},
                    {"path", entry.path},
                    {"query", entry.query},
                    {"auth", entry.auth},
                    {"status", entry.status}});
  }
  return list;
}

}  // namespace vandu::testserver
