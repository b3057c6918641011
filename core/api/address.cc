/*
 * Takes server addresses apart with libcurl's URL parser and decides which of them requests may go
 * to. origin_of reduces an address to scheme, host and port; check_server_address builds on it and
 * lets plain http through only for the hosts is_loopback_host accepts. Hosts are compared as text,
 * without a name lookup.
 */
#include "core/api/address.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace vandu {
namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Copies the part and frees libcurl's string, so the caller owns what it gets. A part the address
// lacks gives nullopt, just as a failed read does.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, flags) != CURLUE_OK || value == nullptr) {
    return std::nullopt;
  }
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

std::optional<Origin> origin_of(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) {
    return std::nullopt;
  }
  const std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  // The flag fills in the scheme's port when none is written: an https address without one gives
  // 443 and so compares equal to the same address with ":443".
  auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) {
    return std::nullopt;
  }
  Origin origin;
  origin.scheme = lower_ascii(*scheme);
  if (origin.scheme != "http" && origin.scheme != "https") {
    return std::nullopt;
  }
  origin.host = lower_ascii(*host);
  // An IPv6 host comes back from libcurl in brackets; "[::1]" is stored as "::1". The size test
  // keeps front() and back() off an empty host.
  if (origin.host.size() >= 2 && origin.host.front() == '[' && origin.host.back() == ']') {
    origin.host = origin.host.substr(1, origin.host.size() - 2);
  }
  try {
    origin.port = std::stoi(*port);
  } catch (...) {
    return std::nullopt;
  }
  return origin;
}

bool is_loopback_host(std::string_view host) {
  const std::string h = lower_ascii(host);
  return h == "127.0.0.1" || h == "::1" || h == "[::1]" || h == "localhost";
}

[[nodiscard]] std::expected<void, std::string> check_server_address(std::string_view url) {
  auto origin = origin_of(url);
  if (!origin) {
    return std::unexpected(std::string("the server address is not a valid http or https address"));
  }
  if (origin->scheme == "https") {
    return {};
  }
  if (is_loopback_host(origin->host)) {
    return {};
  }
  return std::unexpected(
      std::string("the server address must use https (plain http is allowed only for "
                  "127.0.0.1, [::1] and localhost)"));
}

}  // namespace vandu
