/*
 * Turns a JSON description into a checked Fault and keeps the scripted faults in a list that
 * requests consult through take(). The parser does the validation, and add() stores what it is
 * given, so the counting in take() relies on the ranges enforced there. One mutex covers the list
 * and the counters inside its entries, so a match and the spending of its count are a single step.
 */
#include "testserver/faults.h"

#include <algorithm>
#include <cctype>

#include "platform/try.h"
#include "testserver/json_body.h"

namespace vandu::testserver {
namespace {

// 600000 ms and, below, 1073741824 bytes a second; the messages in fault_from_json repeat both
// numbers.
constexpr std::uint64_t kLongestDelayMs = 10 * 60 * 1000;
constexpr std::uint64_t kFastestTrickle = 1024 * 1024 * 1024;

std::string upper_case_ascii(std::string text) {
  // The parameter is unsigned char because std::toupper is undefined for negative values, which a
  // plain char can hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

bool Fault::matches(std::string_view request_method, std::string_view request_path) const {
  if (request_method != method) {
    return false;
  }
  if (!path.empty() && path.back() == '*') {
    return request_path.starts_with(std::string_view(path).substr(0, path.size() - 1));
  }
  return request_path == path;
}

[[nodiscard]] std::expected<Fault, Reply> fault_from_json(const Json& object) {
  Fault fault;
  VANDU_TRY(std::string method, required_string(object, "method"));
  VANDU_TRY(fault.path, required_string(object, "path"));
  VANDU_TRY(std::optional<std::int64_t> status, optional_integer(object, "status"));
  VANDU_TRY(std::optional<std::uint64_t> delay_ms, optional_unsigned(object, "delay_ms"));
  VANDU_TRY(std::optional<bool> drop, optional_bool(object, "drop"));
  VANDU_TRY(std::optional<std::uint64_t> trickle_bps, optional_unsigned(object, "trickle_bps"));
  VANDU_TRY(std::optional<std::int64_t> times, optional_integer(object, "times"));
  VANDU_TRY(std::optional<std::uint64_t> skip, optional_unsigned(object, "skip"));

  // matches() compares methods exactly, so "post" has to be stored as "POST" to hit anything.
  fault.method = upper_case_ascii(std::move(method));
  if (!fault.path.starts_with('/')) {
    return std::unexpected(bad_request("`path` must begin with '/'"));
  }
  if (status) {
    if (*status < 100 || *status > 599) {
      return std::unexpected(bad_request("`status` must be between 100 and 599"));
    }
    fault.status = static_cast<int>(*status);
  }
  if (auto body = object.find("body"); body != object.end() && !body->is_null()) {
    if (body->is_string()) {
      fault.body = body->get<std::string>();
      fault.content_type = "text/plain";
    } else {
      // The content type stays at its default, application/json. A null body counts as none.
      fault.body = body->dump();
    }
  }
  if (delay_ms) {
    if (*delay_ms > kLongestDelayMs) {
      return std::unexpected(bad_request("`delay_ms` must be at most 600000"));
    }
    fault.delay = std::chrono::milliseconds(*delay_ms);
  }
  fault.drop = drop.value_or(false);
  if (trickle_bps) {
    if (*trickle_bps == 0 || *trickle_bps > kFastestTrickle) {
      return std::unexpected(bad_request("`trickle_bps` must be between 1 and 1073741824"));
    }
    if (fault.drop) {
      return std::unexpected(bad_request("a dropped reply cannot trickle"));
    }
    fault.trickle_bps = static_cast<std::size_t>(*trickle_bps);
  }
  if (times) {
    // Zero must be refused: take() would lower it to -1, which is kAlways, and the fault would
    // never run out.
    if (*times != Fault::kAlways && (*times < 1 || *times > INT32_MAX)) {
      return std::unexpected(bad_request("`times` must be -1 or a positive count"));
    }
    fault.times = static_cast<int>(*times);
  }
  if (skip) {
    if (*skip > INT32_MAX) {
      return std::unexpected(bad_request("`skip` must be at most 2147483647"));
    }
    fault.skip = static_cast<int>(*skip);
  }
  // A `body` alone does not count, as it is sent only along with a status. `delay_ms` 0 does not
  // count either.
  if (!fault.status && !fault.drop && fault.delay.count() == 0 && fault.trickle_bps == 0) {
    return std::unexpected(
        bad_request("a fault needs `status`, `delay_ms`, `drop` or `trickle_bps`"));
  }
  return fault;
}

void FaultScript::add(Fault fault) {
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(fault));
}

void FaultScript::clear() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

std::optional<Fault> FaultScript::take(std::string_view method, std::string_view path) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(faults_.begin(), faults_.end(),
                         [&](const Fault& fault) { return fault.matches(method, path); });
  if (it == faults_.end()) {
    return std::nullopt;
  }
  // The first match decides even while it is skipping, so later faults are not tried for this
  // request. With `skip` 5 and `times` 1, five matching requests pass, the sixth is hit and the
  // fault is removed.
  if (it->skip > 0) {
    --it->skip;
    return std::nullopt;
  }
  // Copied first, because the erase below destroys the entry. The copy's `times` is the count
  // before this use.
  Fault taken = *it;
  if (it->times != Fault::kAlways && --it->times == 0) {
    faults_.erase(it);
  }
  return taken;
}

}  // namespace vandu::testserver
