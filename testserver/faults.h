// Scripted faults: a test tells the server to answer certain requests badly, a given number
// of times, and then to behave normally again.
//
// A fault matches by method and path. Its path is either exact or, when it ends in '*', a
// prefix (so "/api/v1/nodes/*" matches every node request). Faults are tried in the order they
// were added; the first that matches is used and one of its `times` is spent. What it does:
//   - `delay`: wait that long first (alone, this only delays the real handling);
//   - `drop`: break the connection without a complete reply;
//   - `status`: answer that status and `body` instead of handling the request;
//   - `trickle_bps`: send the reply's body (the scripted one, or the real one) that many bytes a
//     second, after a head that announces its whole length.
// With `skip`, the first that many matching requests pass untouched (so a fault can hit, say,
// the sixth chunk of an upload).
//
// Thread-safe.
#pragma once

#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "testserver/reply.h"

namespace vandu::testserver {

struct Fault {
  static constexpr int kAlways = -1;

  std::string method;  // upper case
  std::string path;    // exact, or a prefix followed by '*'
  std::optional<int> status;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  bool drop = false;
  std::size_t trickle_bps = 0;  // 0: the body goes out at once
  int times = 1;                // how many requests it spoils; kAlways for every one
  int skip = 0;                 // how many matching requests it lets through untouched first

  bool matches(std::string_view request_method, std::string_view request_path) const;
};

// Reads {"method", "path", "status"?, "body"?, "delay_ms"?, "drop"?, "trickle_bps"?, "times"?,
// "skip"?}. A string
// body is sent as it is (text/plain); any other JSON body is sent as JSON. A 400 reply when the
// description is malformed or would do nothing.
[[nodiscard]] std::expected<Fault, Reply> fault_from_json(const Json& object);

class FaultScript {
 public:
  void add(Fault fault);
  void clear();
  // The first fault that matches, with one of its times spent (removed when none are left).
  std::optional<Fault> take(std::string_view method, std::string_view path);

 private:
  std::mutex mu_;
  std::vector<Fault> faults_;
};

}  // namespace vandu::testserver
