/*
 * Turns an ApiCall into an HTTP request, sends it through the client's agent and sorts the outcome
 * into a reply or an ApiError. send_call runs that path through build_request, the agent and
 * check_reply; reading the body with read_json_body is a separate step left to the caller.
 */
#include "core/api/api_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

namespace vandu {

ApiClient new_api_client(std::string base) {
  return ApiClient{std::move(base), std::nullopt, HttpAgent::create()};
}

ApiClient new_api_client_with_token(std::string base, std::string token) {
  ApiClient client = new_api_client(std::move(base));
  client.token = std::move(token);
  return client;
}

std::string api_url(const ApiClient& client, std::string_view path) {
  std::string_view base = client.base;
  // The path brings its own '/', so a base ending in "//" joined with "/x" has one slash between
  // them.
  while (!base.empty() && base.back() == '/') {
    base.remove_suffix(1);
  }
  std::string url;
  url.reserve(base.size() + path.size());
  url.append(base);
  url.append(path);
  return url;
}

HttpRequest with_bearer(const ApiClient& client, HttpRequest request) {
  if (client.token) {
    request.headers.emplace_back("Authorization", fmt::format("Bearer {}", *client.token));
  }
  return request;
}

// The defaults stand unless the body is a JSON object with string fields: an HTML page sent with
// status 502 becomes a server error 502 with code "error" and an empty message.
ApiError api_error(const HttpResponse& reply) {
  std::string code = "error";
  std::string message;
  auto body = parse_json(reply.body);
  if (body && body->is_object()) {
    if (auto it = body->find("error"); it != body->end() && it->is_string()) {
      code = it->get<std::string>();
    }
    if (auto it = body->find("message"); it != body->end() && it->is_string()) {
      message = it->get<std::string>();
    }
  }
  return ApiError::server(reply.status, std::move(code), std::move(message));
}

ApiError api_error(const TransportFailure& failure) {
  // A refusal of the agent's own is no passing trouble: the reply is not one the client takes.
  return failure.refused ? ApiError::bad_shape(failure.text) : ApiError::transport(failure.text);
}

[[nodiscard]] std::expected<HttpResponse, ApiError> check_reply(HttpResult result) {
  if (!result) {
    return std::unexpected(api_error(result.error()));
  }
  if (result->status >= 400) {
    return std::unexpected(api_error(*result));
  }
  return std::move(*result);
}

std::optional<std::string> json_string(const Json& value) {
  if (!value.is_string()) {
    return std::nullopt;
  }
  return value.get<std::string>();
}

namespace {

std::string escape_query_value(std::string_view value) {
  // Given a length of 0, libcurl measures the text itself up to its terminating NUL. An empty
  // value must therefore still point at terminated text, as the std::string pairs of
  // ApiCall::query do.
  char* escaped = curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size()));
  if (escaped == nullptr) {
    return {};
  }
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

}  // namespace

HttpRequest build_request(const ApiClient& client, const ApiCall& call) {
  HttpRequest request;
  request.method = call.method;
  request.url = api_url(client, call.path);
  // The pairs (a, 1) and (b, "x y") give "?a=1&b=x%20y"; an empty query adds nothing. The path
  // must hold no '?' of its own when pairs are given.
  char separator = '?';
  for (const auto& [name, value] : call.query) {
    request.url += separator;
    request.url += escape_query_value(name);
    request.url += '=';
    request.url += escape_query_value(value);
    separator = '&';
  }
  request.max_reply_bytes = call.max_reply_bytes;
  request.carries_file_bytes = call.carries_file_bytes;
  // The agent ends an exchange whose flag becomes true, so a commit is handed no flag at all. Its
  // one look at the flag is in send_call, and a caller that sends the built request itself goes
  // without it.
  request.stop = call.commit ? nullptr : client.stop;
  if (call.body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = to_compact_text(*call.body);
  }
  if (call.authorized) {
    request = with_bearer(client, std::move(request));
  }
  return request;
}

[[nodiscard]] std::expected<HttpResponse, ApiError> send_call(const ApiClient& client,
                                                              const ApiCall& call) {
  // Other calls need no test here, since the agent looks at their flag before it starts. `refused`
  // stays false, so a stopped commit yields the same transport error as a call the agent stopped.
  if (call.commit && client.stop != nullptr && client.stop->load()) {
    return check_reply(std::unexpected(TransportFailure{std::string(kStoppedText)}));
  }
  return check_reply(client.agent->send(build_request(client, call)));
}

[[nodiscard]] std::expected<Json, ApiError> read_json_body(const HttpResponse& reply, bool strict) {
  auto value = strict ? parse_json_strict(reply.body) : parse_json(reply.body);
  if (!value) {
    // BadShape rather than a transport error, because a reply did arrive; by the rule of
    // is_transient it is not worth retrying.
    return std::unexpected(
        ApiError::bad_shape(fmt::format("Failed to read JSON: {}", value.error())));
  }
  return std::move(*value);
}

}  // namespace vandu
