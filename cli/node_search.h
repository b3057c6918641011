// Finding a node by its identifier: a depth-first walk of the folders reachable from a folder,
// in the order of the server's listings, one listing request per folder visited.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/api/api_error.h"
#include "core/api/node.h"
#include "core/session/session.h"

namespace vandu::cli {

// The node whose id is exactly `wanted`, or none; the first failed listing ends the search.
[[nodiscard]] std::expected<std::optional<Node>, ApiError> find_node_by_id(
    const ApiSession& session, const std::string& folder, const std::string& wanted);

}  // namespace vandu::cli
