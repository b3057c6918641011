/*
 * Answers a request for the change feed by writing one page of the caller's changes straight into
 * the reply body as JSON text. The `since` parameter is checked before the state mutex is taken.
 * The mutex then stays held until the body is finished, because the page points at nodes rather
 * than holding copies of them.
 */
#include "testserver/change_routes.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>

#include "testserver/bearer.h"
#include "testserver/node_json.h"

namespace vandu::testserver {
namespace {

Outcome changes(ServerContext& context, const Call& call) {
  std::optional<std::uint64_t> since;
  if (call.request.has_param("since")) {
    since = decimal_param(call.request.get_param_value("since"));
  }
  if (!since) {
    return std::unexpected(bad_request("`since` must be a decimal number"));
  }
  Reply reply;
  std::string& body = reply.body;
  std::lock_guard lock(context.mu);
  const ChangePage page =
      caller_account(context, call).nodes.changes(*since, context.switches.feed_page_size);
  std::size_t size = 64;
  for (const ServerNode* node : page.nodes) {
    size += node_json_size_hint(node->record);
  }
  for (const std::string& id : page.purged) {
    // Two quotes and a comma. The sum is only a reservation, so an id that grows by escaping costs
    // at most a reallocation.
    size += id.size() + 3;
  }
  body.reserve(size);
  body += "{\"nodes\":[";
  for (const ServerNode* node : page.nodes) {
    if (node != page.nodes.front()) {
      body += ',';
    }
    append_node_json(body, node->record);
  }
  body += ']';
  if (!context.switches.feed_without_purged) {
    body += ",\"purged\":[";
    for (const std::string& id : page.purged) {
      // Compares addresses, not values, to find the first element.
      if (&id != &page.purged.front()) {
        body += ',';
      }
      append_json_string(body, id);
    }
    body += ']';
  }
  body += fmt::format(",\"cursor\":{},\"more\":{}}}", page.cursor, page.more);
  return reply;
}

}  // namespace

void add_change_routes(Router& router, ServerContext& context) {
  router.add("GET", "/api/v1/changes", Access::Bearer,
             [&context](const Call& call) { return changes(context, call); });
}

}  // namespace vandu::testserver
