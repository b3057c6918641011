// The client of the server's API: base address, optional bearer token and one shared HTTP
// agent, with the helpers every request of the system is built from.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api/api_error.h"
#include "core/api/http_agent.h"
#include "core/json/json.h"
#include "platform/clock.h"

namespace vandu {

// How many chunks of one file's transfer are under way at once.
inline constexpr std::size_t kChunksInFlight = 4;

struct ApiClient {
  std::string base;                  // as the caller gave it; trailing '/' tolerated
  std::optional<std::string> token;  // bearer token, absent before sign-in
  std::shared_ptr<const HttpAgent> agent;
  // The clock that the session's retries, address lifetimes and resume windows read; tests
  // replace it so that waits of seconds take none.
  const platform::Clock* clock = &platform::real_clock();
  // Set: every request of this client ends as soon as it is true (http_agent.h), so that a
  // stopped pass waits for no reply.
  const std::atomic<bool>* stop = nullptr;
  // How many chunks of one file a transfer reads, seals and sends at once; tests that follow
  // one chunk's retry schedule through a server's count of requests set 1.
  std::size_t chunks_in_flight = kChunksInFlight;
};

// A client without token. Copies share the agent and its connections.
ApiClient new_api_client(std::string base);
ApiClient new_api_client_with_token(std::string base, std::string token);

// The base address without its trailing '/' characters, followed by `path` (which begins with
// '/').
std::string api_url(const ApiClient& client, std::string_view path);

// Adds "Authorization: Bearer {token}" when the client holds a token.
HttpRequest with_bearer(const ApiClient& client, HttpRequest request);

// The error of a request that got a reply with status 400 or above: the body's `error` (else
// "error") and `message` (else empty), from a body that is read as JSON when it can be.
ApiError api_error(const HttpResponse& reply);
// Transport, or BadShape for a refusal of the agent's own (which trying again cannot mend).
ApiError api_error(const TransportFailure& failure);

// The reply of a request as the system counts it: a status below 400 is a success, anything
// else an ApiError.
[[nodiscard]] std::expected<HttpResponse, ApiError> check_reply(HttpResult result);

// The owned text of a JSON string; none for any other kind of value.
std::optional<std::string> json_string(const Json& value);

// A request to the API: `api_url` of the path, the query (escaped), a JSON body when given,
// the bearer header when the client holds a token and `authorized` is set.
struct ApiCall {
  std::string method = "GET";
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  std::optional<OrderedJson> body;
  bool authorized = true;
  std::size_t max_reply_bytes = kMaxReplyBytes;
  // A commit: the client's stop flag is looked at before it is sent, never while its reply is
  // awaited, so that a change the server made is not taken for one it did not make.
  bool commit = false;
  // The reply is a chunk's bytes: no deadline beyond the floor and the silence limit
  // (http_agent.h).
  bool carries_file_bytes = false;
};

HttpRequest build_request(const ApiClient& client, const ApiCall& call);

// Sends the call and returns the reply of a success.
[[nodiscard]] std::expected<HttpResponse, ApiError> send_call(const ApiClient& client,
                                                              const ApiCall& call);

// Reads a success reply's body as a JSON value ("Failed to read JSON: {}" otherwise). With
// `strict`, a key given twice is refused.
[[nodiscard]] std::expected<Json, ApiError> read_json_body(const HttpResponse& reply,
                                                           bool strict = false);

}  // namespace vandu
