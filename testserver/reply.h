// What a request handler answers: a status, a body with its content type, or a broken
// connection. Handlers return replies as values; the server writes them to the wire, so the
// handlers stay free of the HTTP library's types on their output side.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/json/json.h"

namespace vandu::testserver {

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Break the connection without a complete reply (a scripted fault).
  bool drop = false;
  // Send the body this many bytes a second (a scripted fault); 0 sends it at once.
  std::size_t trickle_bps = 0;
};

// What a handler produces: its reply, or the error reply that ended its work early (so that
// handlers can pass errors on with VANDU_TRY).
using Outcome = std::expected<Reply, Reply>;

// The compact JSON text of `value`.
Reply json_reply(const Json& value, int status = 200);
// The same for a value whose keys keep their order (node records).
Reply ordered_json_reply(const OrderedJson& value, int status = 200);

// {"error": code, "message": message}. Messages never carry a secret or a value that the
// client sent.
Reply error_reply(int status, std::string_view code, std::string_view message);

// The common errors of every endpoint.
Reply bad_request(std::string_view message);
Reply not_found(std::string_view message = "no such endpoint");

}  // namespace vandu::testserver
