// Behaviour switches that the /_test/ controls flip while the server runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vandu::testserver {

// The form of the transfer addresses handed out (transfer_addresses.h).
enum class AddressForm {
  RelativeSigned,   // "/t/<secret>", auth false
  RelativeBearer,   // "/api/v1/transfer/<secret>", auth true
  AbsoluteSigned,   // "http://127.0.0.1:PORT/t/<secret>", auth false
  AbsoluteBearer,   // "http://127.0.0.1:PORT/api/v1/transfer/<secret>", auth true
  ForeignAbsolute,  // "http://localhost:PORT/t/<secret>", auth true: another origin
};

inline constexpr std::uint32_t kDefaultAddressLifetimeSeconds = 600;
inline constexpr std::size_t kDefaultFeedPageSize = 1000;

struct Switches {
  // GET /api/v1/seq answers 404, as a server without that endpoint would.
  std::atomic<bool> seq_not_found{false};

  std::atomic<AddressForm> address_form{AddressForm::RelativeSigned};
  // Lifetime of addresses issued from now on; `expires_in` of the batch replies.
  std::atomic<std::uint32_t> address_lifetime_seconds{kDefaultAddressLifetimeSeconds};

  // The batch forms of the address requests answer "not_pending" with this status (400, 404
  // or 405), as a server without batching does; single addresses keep working.
  std::atomic<bool> batching_off{false};
  std::atomic<int> batching_off_status{404};

  // Nodes per change-feed page.
  std::atomic<std::size_t> feed_page_size{kDefaultFeedPageSize};
  // The change feed leaves `purged` out, as older servers do.
  std::atomic<bool> feed_without_purged{false};
};

}  // namespace vandu::testserver
