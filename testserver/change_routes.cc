#include "testserver/change_routes.h"

#include <cstdint>
#include <optional>
#include <string>

#include "testserver/bearer.h"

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
  ChangePage page;
  {
    std::lock_guard lock(context.mu);
    page = caller_account(context, call).nodes.changes(*since, context.switches.feed_page_size);
  }
  OrderedJson nodes = OrderedJson::array();
  for (const Node& node : page.nodes) {
    nodes.push_back(node_to_json(node));
  }
  OrderedJson body = OrderedJson::object();
  body["nodes"] = std::move(nodes);
  if (!context.switches.feed_without_purged) {
    body["purged"] = page.purged;
  }
  body["cursor"] = page.cursor;
  body["more"] = page.more;
  return ordered_json_reply(body);
}

}  // namespace

void add_change_routes(Router& router, ServerContext& context) {
  router.add("GET", "/api/v1/changes", Access::Bearer,
             [&context](const Call& call) { return changes(context, call); });
}

}  // namespace vandu::testserver
