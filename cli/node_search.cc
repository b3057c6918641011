// Depth-first search for a node by id.
#include "cli/node_search.h"

#include "core/session/remote_nodes.h"

namespace vandu::cli {

[[nodiscard]] std::expected<std::optional<Node>, ApiError> find_node_by_id(
    const ApiSession& session, const std::string& folder, const std::string& wanted) {
  auto children = list_children(session, folder);
  if (!children) {
    return std::unexpected(children.error());
  }
  for (Node& node : *children) {
    // Compared before descending, so a folder can be the match itself; the folder that the search
    // starts from is never compared.
    if (node.id == wanted) {
      return std::optional<Node>(std::move(node));
    }
    if (node.type == "folder") {
      auto inside = find_node_by_id(session, node.id, wanted);
      // A failure and a hit both end the whole walk; only an empty answer moves on to the next
      // sibling.
      if (!inside || inside->has_value()) {
        return inside;
      }
    }
  }
  return std::optional<Node>();
}

}  // namespace vandu::cli
