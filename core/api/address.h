// Which server addresses the client talks to: https everywhere, plain http only on loopback
// (tests and local trials), and which addresses count as the server's own origin.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vandu {

struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets
  int port = 0;        // the scheme's default when the address names none
  bool operator==(const Origin&) const = default;
};

// The origin of an absolute http or https address; none for anything else.
std::optional<Origin> origin_of(std::string_view url);

bool is_loopback_host(std::string_view host);

// Accepts an https address, or an http address whose host is 127.0.0.1, [::1] or localhost.
// The error text says why the address is refused.
[[nodiscard]] std::expected<void, std::string> check_server_address(std::string_view url);

}  // namespace vandu
