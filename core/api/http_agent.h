// One HTTP agent on libcurl: pooled connections and TLS sessions shared by every request sent
// through it, the connect and stall time-outs, and the address rules of address.h.
//
// The agent is immutable once built and may be used from many threads at once; each request
// runs on the caller's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vandu {

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT, PATCH
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent when present, even when empty
  // Sent instead of `body` when set: bytes the caller keeps alive until send() returns, so that
  // a chunk of several MiB is not copied.
  std::optional<std::span<const std::uint8_t>> body_view;
};

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;
};

// No HTTP reply was obtained: the HTTP client's description of why.
struct TransportFailure {
  std::string text;
};

using HttpResult = std::expected<HttpResponse, TransportFailure>;

class HttpAgent {
 public:
  // Builds the agent. A TLS library that cannot be initialised is an internal error
  // ("TLS backend init").
  static std::shared_ptr<const HttpAgent> create();

  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  // Sends one request and reads the whole reply. Any status counts as a reply; redirects are
  // followed only to https addresses.
  HttpResult send(const HttpRequest& request) const;

 private:
  struct Shared;
  explicit HttpAgent(std::unique_ptr<Shared> shared);
  std::unique_ptr<Shared> shared_;
};

}  // namespace vandu
