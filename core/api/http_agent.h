// One HTTP agent on libcurl: pooled connections and TLS sessions shared by every request sent
// through it, the bounds of every exchange (connect time-out, silence limit, speed floor and the
// deadline of a request without file bytes), and the address rules of address.h.
//
// The agent is immutable once built and may be used from many threads at once; each request
// runs on the caller's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vandu {

// The longest reply body a request accepts unless it sets its own bound. The longest replies
// are a change-feed page and the listing of one folder; at about half a KiB per node this holds
// some 500,000 nodes in one reply, more than a page or a folder of any account that is likely
// to exist, while it bounds what one reply can make the process hold (the body and its parsed
// JSON, a few times the body's size).
inline constexpr std::size_t kMaxReplyBytes = 256 * 1024 * 1024;

// How long an exchange may take. A server that answers slowly on purpose must not hold a pass for
// ever, while a user on a slow line (tens of KiB a second) is still served.
struct HttpLimits {
  std::chrono::seconds connect{15};
  // No byte moved for this long: the exchange has stalled (the read and write time-outs).
  std::chrono::seconds silence{90};
  // While the request's body goes out, and while the reply's body comes in, each stretch of
  // `floor_window` must move at least `floor_bytes_per_second` on average. The wait between
  // the two (the server at work) is bounded by the silence limit alone.
  std::size_t floor_bytes_per_second = 1024;
  std::chrono::seconds floor_window{60};
  // The longest a request that carries no file bytes may take from its start to the end of its
  // reply. A chunk on a slow line takes as long as the floor lets it.
  std::chrono::seconds deadline{300};
};

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT, PATCH
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent when present, even when empty
  // Sent instead of `body` when set: bytes the caller keeps alive until send() returns, so that
  // a chunk of several MiB is not copied.
  std::optional<std::span<const std::uint8_t>> body_view;
  // A reply body longer than this is refused as it arrives (and at once when its announced
  // length is longer).
  std::size_t max_reply_bytes = kMaxReplyBytes;
  // How many bytes are read from the connection at a time; 0 keeps libcurl's 16 KiB. A reply of
  // several MiB is read in far fewer calls with a larger piece.
  std::size_t read_piece_bytes = 0;
  // Set: once it is true the exchange ends, before it starts or within about a second while it
  // runs, as a transport failure kStoppedText.
  const std::atomic<bool>* stop = nullptr;
  // A chunk or a thumbnail going to or from the store: bounded by the floor and the silence
  // limit, not by the deadline of the API's own requests.
  bool carries_file_bytes = false;
};

// The transport failure of an exchange that its stop flag ended.
inline constexpr std::string_view kStoppedText = "the request was stopped";

// The transport failures of an exchange that moved too slowly and of a request past its
// deadline; both are passing troubles, retried like any other lost connection.
std::string too_slow_text(const HttpLimits& limits);
std::string past_deadline_text(const HttpLimits& limits);

struct HttpResponse {
  std::uint16_t status = 0;
  std::string body;
};

// No HTTP reply was obtained: the HTTP client's description of why.
struct TransportFailure {
  std::string text;
  // The agent refused the exchange by its own rules (a redirect to an address it may not use, a
  // reply longer than the request allows): sending it again would be refused again.
  bool refused = false;
};

using HttpResult = std::expected<HttpResponse, TransportFailure>;

class HttpAgent {
 public:
  // Builds the agent. A TLS library that cannot be initialised is an internal error
  // ("TLS backend init"). Tests shorten the limits so that a slow server is seen in seconds.
  static std::shared_ptr<const HttpAgent> create(HttpLimits limits = {});

  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  // Sends one request and reads the whole reply, up to the request's bound. Any status counts
  // as a reply; redirects are followed only to https addresses. The reply's body is read into
  // `body` (emptied first, its storage kept), so that a caller fetching many replies of one size
  // hands the same buffer back each time and no fresh pages are touched; the body's announced
  // length is reserved before its first bytes are taken.
  HttpResult send(const HttpRequest& request, std::string body = {}) const;

  const HttpLimits& limits() const { return limits_; }

 private:
  struct Shared;
  HttpAgent(std::unique_ptr<Shared> shared, HttpLimits limits);
  std::unique_ptr<Shared> shared_;
  HttpLimits limits_;
};

}  // namespace vandu
