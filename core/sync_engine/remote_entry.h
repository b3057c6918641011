// One item of the remote tree: the node as the server lists it and whether it is a folder
// (true exactly when its type is "folder"). The remote tree maps relative paths to these.
#pragma once

#include "core/api/node.h"

namespace vandu {

struct RemoteEntry {
  Node node;
  bool is_dir = false;

  bool operator==(const RemoteEntry&) const = default;
};

}  // namespace vandu
