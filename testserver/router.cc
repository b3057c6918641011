/*
 * Matches requests against routes in the order they were added, so the first fitting route wins,
 * and parses numeric path parameters.
 */
#include "testserver/router.h"

#include <charconv>

namespace vandu::testserver {

std::optional<std::uint64_t> decimal_param(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  // Parsing stops at the first non-digit: "12a" yields 12 but is refused because stop is short of
  // the end. Overflow sets the error.
  if (text.empty() || error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return value;
}

void Router::add(std::string method, const std::string& pattern, Access access, Handler handler) {
  routes_.push_back({std::move(method), std::regex(pattern), access, std::move(handler)});
}

std::optional<Router::Match> Router::find(std::string_view method, const std::string& path) const {
  for (const Route& route : routes_) {
    std::smatch groups;
    if (route.method != method || !std::regex_match(path, groups, route.pattern)) {
      continue;
    }
    Match match{&route, {}};
    // Group 0 is the whole path, so the parameters start at 1.
    for (std::size_t i = 1; i < groups.size(); ++i) {
      match.params.push_back(groups[i].str());
    }
    return match;
  }
  return std::nullopt;
}

}  // namespace vandu::testserver
