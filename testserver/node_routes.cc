/*
 * Turns node requests into calls on the caller's NodeStore and the results into JSON replies. A
 * handler reads and checks its input first, then locks context.mu, looks up the account and makes
 * one store call; the first step that fails ends the request with its error reply. Most store
 * calls return copies, so their replies need no lock, but the listing works on pointers into the
 * store and is written while the lock is held. Replace and purge release the lock before they have
 * files deleted.
 */
#include "testserver/node_routes.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>

#include "platform/clock.h"
#include "platform/try.h"
#include "testserver/bearer.h"
#include "testserver/json_body.h"
#include "testserver/node_json.h"

namespace vandu::testserver {
namespace {

Reply empty_object() {
  return json_reply(Json::object());
}

Reply node_reply(const Node& node) {
  Reply reply;
  reply.body = "{\"node\":";
  append_node_json(reply.body, node);
  reply.body += '}';
  return reply;
}

// `parent_id` of a body: absent, null (the root) or a folder's id.
[[nodiscard]] std::expected<std::optional<std::optional<std::string>>, Reply> parent_field(
    const Json& body) {
  auto it = body.find("parent_id");
  if (it == body.end()) {
    // The outer optional is empty: the body does not mention the parent. For update this means
    // "leave the node where it is".
    return std::optional<std::optional<std::string>>();
  }
  if (it->is_null()) {
    // The outer optional is set and the inner one is empty: the root was asked for. The inner
    // optional is spelled out so that the two cases stay apart: in a PATCH, {"parent_id": null}
    // moves the node to the root, while {} moves nothing.
    return std::optional<std::optional<std::string>>(std::optional<std::string>());
  }
  if (!it->is_string()) {
    return std::unexpected(bad_request("`parent_id` must be a string or null"));
  }
  return std::optional<std::optional<std::string>>(it->get<std::string>());
}

// The time of a trashing, as the nodes show it.
std::string deletion_time() {
  // The text is in UTC with whole seconds, as gmtime and the closing Z require of each other.
  const std::time_t now = std::chrono::system_clock::to_time_t(platform::real_clock().system_now());
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(now));
}

Outcome list_nodes(ServerContext& context, const Call& call) {
  if (!call.request.has_param("parent")) {
    return std::unexpected(bad_request("missing query parameter `parent`"));
  }
  std::optional<std::string> parent = call.request.get_param_value("parent");
  // The root has no id, so a word stands for it. It cannot clash with a real folder, since the
  // store's new ids consist of hex digits.
  if (*parent == "root") {
    parent.reset();
  }
  // Held until the body is complete: `children` points at nodes inside the store, which another
  // request could change or erase.
  std::lock_guard lock(context.mu);
  VANDU_TRY(std::vector<const ServerNode*> children,
            caller_account(context, call).nodes.children(parent));
  Reply reply;
  std::size_t size = 0;
  for (const ServerNode* child : children) {
    size += node_json_size_hint(child->record);
  }
  // The 16 extra bytes cover the 12 characters around the list, {"nodes":[ and ]}. The sum is only
  // an estimate, as escapes can lengthen a string; the body then simply grows.
  reply.body.reserve(size + 16);
  reply.body = "{\"nodes\":[";
  for (const ServerNode* child : children) {
    if (child != children.front()) {
      reply.body += ',';
    }
    append_node_json(reply.body, child->record);
  }
  reply.body += "]}";
  return reply;
}

Outcome create_folder(ServerContext& context, const Call& call) {
  VANDU_TRY(Json body, read_object(call.request.body));
  VANDU_TRY(auto parent, parent_field(body));
  VANDU_TRY(std::string meta, required_string(body, "meta"));
  std::lock_guard lock(context.mu);
  // An absent `parent_id` and a null one both become the root here, unlike in update.
  VANDU_TRY(Node node, caller_account(context, call)
                           .nodes.create_folder(parent.value_or(std::nullopt), std::move(meta)));
  return node_reply(node);
}

Outcome create_file(ServerContext& context, const Call& call) {
  VANDU_TRY(Json body, read_object(call.request.body));
  NewFile file;
  VANDU_TRY(auto parent, parent_field(body));
  file.parent_id = parent.value_or(std::nullopt);
  VANDU_TRY(file.meta, required_string(body, "meta"));
  VANDU_TRY(file.wrapped_key, required_string(body, "wrapped_key"));
  VANDU_TRY(file.chunk_size, required_unsigned(body, "chunk_size"));
  VANDU_TRY(file.chunk_count, required_unsigned(body, "chunk_count"));
  VANDU_TRY(file.size, required_unsigned(body, "size"));
  VANDU_TRY(std::optional<bool> has_thumb, optional_bool(body, "has_thumb"));
  file.has_thumb = has_thumb.value_or(false);
  VANDU_TRY(file.replaces, optional_string(body, "replaces"));
  // Taken only once the whole body has been read, so parsing a request does not hold up the
  // others.
  std::lock_guard lock(context.mu);
  Account& account = caller_account(context, call);
  VANDU_TRY(std::string id, account.nodes.create_file(std::move(file), account.quota));
  return json_reply({{"id", id}});
}

Outcome complete(ServerContext& context, const Call& call) {
  // No field is read from the body, but it must still be a JSON object.
  VANDU_TRY(Json body, read_object(call.request.body));
  std::lock_guard lock(context.mu);
  VANDU_TRY(Node node, caller_account(context, call).nodes.complete(call.params.at(0)));
  return node_reply(node);
}

Outcome confirm_thumbnail(ServerContext& context, const Call& call) {
  VANDU_TRY(Json body, read_object(call.request.body));
  VANDU_TRY(std::uint64_t size, required_unsigned(body, "size"));
  std::lock_guard lock(context.mu);
  VANDU_TRY_VOID(caller_account(context, call).nodes.confirm_thumbnail(call.params.at(0), size));
  return empty_object();
}

Outcome replace(ServerContext& context, const Call& call) {
  VANDU_TRY(Json body, read_object(call.request.body));
  VANDU_TRY(std::uint64_t base_seq, required_unsigned(body, "base_seq"));
  VANDU_TRY(std::string from, required_string(body, "from"));
  // Declared outside the block so that the node and the list of old files outlive the lock.
  Replaced replaced;
  {
    std::lock_guard lock(context.mu);
    VANDU_TRY(replaced,
              caller_account(context, call).nodes.replace(call.params.at(0), base_seq, from));
  }
  // The store has already switched to the new contents here, so a 500 from this step does not mean
  // that the node is unchanged.
  if (auto removed = context.remove_once_durable({replaced.old_files}); !removed) {
    return std::unexpected(error_reply(500, "internal_error", removed.error()));
  }
  return node_reply(replaced.node);
}

Outcome update(ServerContext& context, const Call& call) {
  VANDU_TRY(Json body, read_object(call.request.body));
  NodeUpdate update;
  VANDU_TRY(update.meta, optional_string(body, "meta"));
  // Keeps both levels of the optional, because the store must tell "no move" from "move to the
  // root".
  VANDU_TRY(update.parent_id, parent_field(body));
  std::lock_guard lock(context.mu);
  VANDU_TRY(Node node, caller_account(context, call).nodes.update(call.params.at(0), update));
  return node_reply(node);
}

Outcome trash(ServerContext& context, const Call& call) {
  VANDU_TRY(Json body, read_object(call.request.body));
  VANDU_TRY(std::vector<std::string> ids, required_string_array(body, "ids"));
  // Read once for the request, so that all nodes it trashes carry the same time.
  const std::string when = deletion_time();
  std::lock_guard lock(context.mu);
  VANDU_TRY_VOID(caller_account(context, call).nodes.trash(ids, when));
  return empty_object();
}

Outcome purge(ServerContext& context, const Call& call) {
  VANDU_TRY(Json body, read_object(call.request.body));
  VANDU_TRY(std::vector<std::string> ids, required_string_array(body, "ids"));
  std::vector<StoredFiles> removed;
  {
    std::lock_guard lock(context.mu);
    removed = caller_account(context, call).nodes.purge(ids);
  }
  // The nodes are already gone from the store; only their files remain to be deleted, from the
  // list gathered under the lock.
  if (auto deleted = context.remove_once_durable(removed); !deleted) {
    return std::unexpected(error_reply(500, "internal_error", deleted.error()));
  }
  return empty_object();
}

}  // namespace

// The registered handlers keep a reference to `context`, so it must outlive their use by the
// router. The function pointer is captured by value, because the `add` helper's own parameters end
// with each call.
void add_node_routes(Router& router, ServerContext& context) {
  auto add = [&](std::string method, const std::string& pattern,
                 Outcome (*handler)(ServerContext&, const Call&)) {
    router.add(std::move(method), pattern, Access::Bearer,
               [&context, handler](const Call& call) { return handler(context, call); });
  };
  add("GET", "/api/v1/nodes", list_nodes);
  add("POST", "/api/v1/nodes/folder", create_folder);
  add("POST", "/api/v1/nodes/file", create_file);
  add("POST", "/api/v1/nodes/trash", trash);
  add("POST", "/api/v1/nodes/purge", purge);
  // The group matches one path segment, the node's id, which the handler reads as params.at(0).
  add("POST", "/api/v1/nodes/([^/]+)/complete", complete);
  add("POST", "/api/v1/nodes/([^/]+)/thumb", confirm_thumbnail);
  add("POST", "/api/v1/nodes/([^/]+)/replace", replace);
  add("PATCH", "/api/v1/nodes/([^/]+)", update);
}

}  // namespace vandu::testserver
