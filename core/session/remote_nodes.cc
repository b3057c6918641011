/*
 * Turns operations on remote nodes into API calls, and their replies into nodes, bytes or errors.
 * Calls answered with JSON go through call_json, and the members needed are checked before use, so
 * a reply of the wrong shape becomes an ApiError; calls whose reply body does not matter go
 * through send_ignoring_body. Transfers to an address handed in by the caller take another path:
 * transfer_request decides whether the address may be used and whether the token goes with it, and
 * put_bytes adds the body and sends the result.
 */
#include "core/session/remote_nodes.h"

#include <fmt/format.h>

#include <charconv>

#include "core/api/address.h"
#include "core/crypto/sealed.h"
#include "platform/try.h"

namespace vandu {
namespace {

ApiCall post(std::string path, OrderedJson body) {
  ApiCall call;
  call.method = "POST";
  call.path = std::move(path);
  call.body = std::move(body);
  return call;
}

[[nodiscard]] std::expected<void, ApiError> send_ignoring_body(const ApiSession& session,
                                                               const ApiCall& call) {
  VANDU_TRY_VOID(send_call(session.client(), call));
  return {};
}

// Reads a decimal chunk index, or gives none for a part that is not one. The plus sign is removed
// by hand because from_chars does not accept it: "7", "+7" and "007" all give 7, while "", "+",
// "++7", "-1" and a number beyond 64 bits give none.
std::optional<std::uint64_t> chunk_index_of(std::string_view part) {
  if (!part.empty() && part.front() == '+') {
    part.remove_prefix(1);
  }
  if (part.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // from_chars stops at the first character that is not a digit and still reports success, so
  // "12a" is caught only by comparing the end.
  if (ec != std::errc() || end != part.data() + part.size()) {
    return std::nullopt;
  }
  return value;
}

OrderedJson ids_body(const std::string& id) {
  OrderedJson body = OrderedJson::object();
  body["ids"] = OrderedJson::array({id});
  return body;
}

bool is_absolute_address(std::string_view address) {
  return address.starts_with("http://") || address.starts_with("https://");
}

}  // namespace

[[nodiscard]] std::expected<Json, ApiError> call_json(const ApiSession& session,
                                                      const ApiCall& call) {
  VANDU_TRY(const HttpResponse reply, send_call(session.client(), call));
  return read_json_body(reply);
}

[[nodiscard]] std::expected<Node, ApiError> node_from_reply(const Json& reply) {
  // Tested first because at() throws when the key is missing, and errors here are returned, not
  // thrown.
  if (!reply.is_object() || !reply.contains("node")) {
    return std::unexpected(ApiError::bad_shape("missing node"));
  }
  auto node = node_from_value(reply.at("node"));
  if (!node) {
    return std::unexpected(ApiError::bad_shape(node.error()));
  }
  return std::move(*node);
}

[[nodiscard]] std::expected<std::vector<Node>, ApiError> list_children(const ApiSession& session,
                                                                       const std::string& parent) {
  ApiCall call;
  call.path = "/api/v1/nodes";
  call.query = {{"parent", parent}};
  VANDU_TRY(const Json reply, call_json(session, call));
  if (!reply.is_object() || !reply.contains("nodes")) {
    return std::unexpected(ApiError::bad_shape("missing nodes"));
  }
  const Json& nodes = reply.at("nodes");
  if (!nodes.is_array()) {
    return std::unexpected(ApiError::bad_shape(
        fmt::format("invalid type: {}, expected a sequence", json_kind_name(nodes))));
  }
  std::vector<Node> children;
  children.reserve(nodes.size());
  for (const Json& value : nodes) {
    auto node = node_from_value(value);
    if (!node) {
      // One unreadable node fails the whole listing, so a caller never takes a partial list for
      // the complete set of children.
      return std::unexpected(ApiError::bad_shape(node.error()));
    }
    children.push_back(std::move(*node));
  }
  return children;
}

[[nodiscard]] std::expected<Node, SessionError> create_folder(
    const ApiSession& session, const std::optional<std::string>& parent, std::string_view name) {
  OrderedJson meta = OrderedJson::object();
  meta["name"] = name;
  OrderedJson body = OrderedJson::object();
  // Without a parent the key is still sent, as an explicit null.
  body["parent_id"] = parent ? OrderedJson(*parent) : OrderedJson(nullptr);
  // The name leaves here only inside the sealed text: for a folder called Photos,
  // {"name":"Photos"} is sealed and the result becomes the `meta` string.
  body["meta"] = seal_b64(session.master_key(), as_bytes(to_compact_text(meta)));
  auto reply = call_json(session, post("/api/v1/nodes/folder", std::move(body)));
  if (!reply) {
    return std::unexpected(SessionError::from_api(std::move(reply.error())));
  }
  auto node = node_from_reply(*reply);
  if (!node) {
    return std::unexpected(SessionError::from_api(std::move(node.error())));
  }
  return std::move(*node);
}

[[nodiscard]] std::expected<void, ApiError> trash_node(const ApiSession& session,
                                                       const std::string& id) {
  return send_ignoring_body(session, post("/api/v1/nodes/trash", ids_body(id)));
}

[[nodiscard]] std::expected<void, ApiError> purge_node(const ApiSession& session,
                                                       const std::string& id) {
  return send_ignoring_body(session, post("/api/v1/nodes/purge", ids_body(id)));
}

[[nodiscard]] std::expected<Json, ApiError> fetch_account(const ApiSession& session) {
  ApiCall call;
  call.path = "/api/v1/me";
  return call_json(session, call);
}

[[nodiscard]] std::expected<UploadTarget, ApiError> request_upload_target(const ApiSession& session,
                                                                          const std::string& node,
                                                                          std::string_view part) {
  OrderedJson body = OrderedJson::object();
  // A numeric part such as "3" sends {"index": 3}; any other text, whatever it says, asks for the
  // thumbnail's target with {"thumb": true}.
  if (auto index = chunk_index_of(part)) {
    body["index"] = *index;
  } else {
    body["thumb"] = true;
  }
  VANDU_TRY(const Json reply,
            call_json(session, post(fmt::format("/api/v1/nodes/{}/upload-url", node), body)));
  auto target = upload_target_from_value(reply);
  if (!target) {
    return std::unexpected(ApiError::bad_shape(target.error()));
  }
  return std::move(*target);
}

[[nodiscard]] std::expected<void, ApiError> confirm_thumbnail(const ApiSession& session,
                                                              const std::string& node,
                                                              std::uint64_t size) {
  return send_ignoring_body(
      session, post(fmt::format("/api/v1/nodes/{}/thumb", node), OrderedJson{{"size", size}}));
}

[[nodiscard]] std::expected<Bytes, ApiError> get_blob(const ApiSession& session,
                                                      const std::string& node,
                                                      std::uint64_t index) {
  ApiCall call;
  call.path = fmt::format("/api/v1/blobs/{}/{}", node, index);
  // Limits the reply to the size of one sealed chunk. The bytes are returned as received; opening
  // them is left to the caller.
  call.max_reply_bytes = kMaxSealedChunkBytes;
  call.carries_file_bytes = true;
  VANDU_TRY(const HttpResponse reply, send_call(session.client(), call));
  const ByteView bytes = as_bytes(reply.body);
  // `bytes` only looks into the local reply's body, so the data has to be copied before the reply
  // is destroyed.
  return Bytes(bytes.begin(), bytes.end());
}

[[nodiscard]] std::expected<HttpRequest, ApiError> transfer_request(const ApiSession& session,
                                                                    const std::string& address,
                                                                    bool auth) {
  const ApiClient& client = session.client();
  HttpRequest request;
  // This request does not go through send_call, so the client's stop setting is carried over by
  // hand.
  request.stop = client.stop;
  request.carries_file_bytes = true;
  if (is_absolute_address(address)) {
    // A refused address is a reply the client cannot use, not a passing fault: it would be
    // refused again however often it was tried.
    if (!check_server_address(address)) {
      return std::unexpected(
          ApiError::bad_shape("the transfer address must use https (plain http is allowed only "
                              "for 127.0.0.1, [::1] and localhost)"));
    }
    request.url = address;
  } else if (address.starts_with('/') && !address.starts_with("//")) {
    request.url = api_url(client, address);
  } else {
    return std::unexpected(ApiError::bad_shape("the transfer address is not a path on the server"));
  }
  // The token is the account's key to everything: it goes only to the server's own origin.
  const auto base_origin = origin_of(client.base);
  const auto target_origin = origin_of(request.url);
  // `auth` alone is not enough. If the origins differ, or either cannot be determined, the request
  // is still returned, without the token and without an error.
  if (auth && base_origin && target_origin && *base_origin == *target_origin) {
    request = with_bearer(client, std::move(request));
  }
  return request;
}

[[nodiscard]] std::expected<void, ApiError> put_bytes(const ApiSession& session,
                                                      const std::string& address, bool auth,
                                                      ByteView bytes) {
  VANDU_TRY(HttpRequest request, transfer_request(session, address, auth));
  request.method = "PUT";
  request.headers.emplace_back("Content-Type", "application/octet-stream");
  // The request refers to the caller's memory, which must stay alive and unchanged until send
  // returns.
  request.body_view = bytes;
  VANDU_TRY_VOID(check_reply(session.client().agent->send(request)));
  return {};
}

// `new_parent` has three states: none leaves parent_id out of the body, so no move is asked for; a
// value holding none sends null; a value holding an id sends that id. `meta` is sent exactly as
// given, so the caller must have sealed it already.
[[nodiscard]] std::expected<Node, ApiError> update_node(
    const ApiSession& session, const std::string& id, const std::optional<std::string>& meta,
    const std::optional<std::optional<std::string>>& new_parent) {
  OrderedJson body = OrderedJson::object();
  if (meta) {
    body["meta"] = *meta;
  }
  if (new_parent) {
    body["parent_id"] = *new_parent ? OrderedJson(**new_parent) : OrderedJson(nullptr);
  }
  ApiCall call;
  call.method = "PATCH";
  call.path = fmt::format("/api/v1/nodes/{}", id);
  call.body = std::move(body);
  VANDU_TRY(const Json reply, call_json(session, call));
  return node_from_reply(reply);
}

}  // namespace vandu
