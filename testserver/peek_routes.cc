/*
 * Answers read-only GET requests from the account store and the blob files. The node listing is
 * turned into JSON while the state mutex is held; the chunk and thumbnail handlers share one
 * helper that looks the node up under the mutex and reads the file after releasing it. Failures
 * travel back as ready error replies.
 */
#include "testserver/peek_routes.h"

#include <cerrno>

#include "core/crypto/unicode.h"

namespace vandu::testserver {
namespace {

Outcome account_nodes(ServerContext& context, const Call& call) {
  if (!call.request.has_param("email")) {
    return std::unexpected(bad_request("missing query parameter `email`"));
  }
  const std::string email = lower_case(trim_white_space(call.request.get_param_value("email")));
  OrderedJson nodes = OrderedJson::array();
  {
    // The pointers from all() point into the store, so they are used up before this lock ends.
    std::lock_guard lock(context.mu);
    const Account* account = context.accounts.find(email);
    if (account == nullptr) {
      return std::unexpected(not_found("no such account"));
    }
    for (const ServerNode* node : account->nodes.all()) {
      nodes.push_back(inspection_json(*node));
    }
  }
  OrderedJson body = OrderedJson::object();
  body["nodes"] = std::move(nodes);
  return ordered_json_reply(body);
}

// The stored file `name` of node `id`, when `present` says the node has it.
template <typename Present>
Outcome stored_file(ServerContext& context, const std::string& id, const std::string& name,
                    Present present) {
  std::string store;
  {
    std::lock_guard lock(context.mu);
    const ServerNode* node = context.accounts.find_node(id);
    if (node == nullptr || !present(*node)) {
      return std::unexpected(not_found("nothing stored there"));
    }
    // Copied because the node may be gone once the lock is released.
    store = node->store;
  }
  auto bytes = context.blobs.read(store, name);
  if (!bytes) {
    // The file can be deleted between the unlock and the read; that gives the same 404 as an
    // absent node, while other read errors give 500.
    if (bytes.error().code == ENOENT) {
      return std::unexpected(not_found("nothing stored there"));
    }
    return std::unexpected(error_reply(500, "internal_error", bytes.error().text()));
  }
  return Reply{200, std::move(*bytes), "application/octet-stream"};
}

Outcome chunk(ServerContext& context, const Call& call) {
  // The route admits digits only, so this fails just for numbers beyond 64 bits, such as
  // 18446744073709551616.
  const std::optional<std::uint64_t> index = decimal_param(call.params.at(1));
  if (!index) {
    return std::unexpected(not_found("nothing stored there"));
  }
  return stored_file(context, call.params.at(0), chunk_name(*index),
                     [&](const ServerNode& node) { return node.stored_chunks.contains(*index); });
}

Outcome thumbnail(ServerContext& context, const Call& call) {
  return stored_file(context, call.params.at(0), std::string(kThumbnailName),
                     [](const ServerNode& node) { return node.thumb_size.has_value(); });
}

}  // namespace

void add_peek_routes(Router& router, ServerContext& context) {
  // The handlers keep a reference to the context, which must therefore outlive the router.
  router.add("GET", "/_test/nodes", Access::Public,
             [&context](const Call& call) { return account_nodes(context, call); });
  router.add("GET", "/_test/chunks/([^/]+)/([0-9]+)", Access::Public,
             [&context](const Call& call) { return chunk(context, call); });
  router.add("GET", "/_test/thumbs/([^/]+)", Access::Public,
             [&context](const Call& call) { return thumbnail(context, call); });
}

}  // namespace vandu::testserver
