// The request log: one entry per request that reached the API (the /_test/ controls are left
// out), in the order the requests arrived. An entry records the method, the path, the raw
// query, whether an Authorization header came with it and the status answered; never a
// header's value, a body, a token, a password or a code.
//
// An entry's status is 0 while its request is still being handled, and stays 0 when the
// connection was dropped on purpose. The log keeps the latest kCapacity entries. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace vandu::testserver {

struct LoggedRequest {
  std::uint64_t id = 0;
  std::string method;
  std::string path;
  std::string query;
  bool auth = false;
  int status = 0;
};

class RequestLog {
 public:
  static constexpr std::size_t kCapacity = 100000;

  // Records an arriving request; the id names it for finish().
  std::uint64_t begin(std::string method, std::string path, std::string query, bool auth);
  // Records the status answered; nothing happens when the entry has been cleared meanwhile.
  void finish(std::uint64_t id, int status);
  void clear();

  std::vector<LoggedRequest> entries() const;
  // [{"method", "path", "query", "auth", "status"}, ...], oldest first.
  Json to_json() const;

 private:
  mutable std::mutex mu_;
  std::uint64_t next_id_ = 1;
  std::deque<LoggedRequest> entries_;
};

}  // namespace vandu::testserver
