// Behaviour switches that the /_test/ controls flip while the server runs.
#pragma once

#include <atomic>

namespace vandu::testserver {

struct Switches {
  // GET /api/v1/seq answers 404, as a server without that endpoint would.
  std::atomic<bool> seq_not_found{false};
};

}  // namespace vandu::testserver
