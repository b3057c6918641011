// The transfer addresses of one transfer of one file: fetched in batches of up to 32 chunks,
// trusted for a lifetime the server's stated expiry shortens, and dropped after any failure.
//
// Owned by one transfer of one file (whose chunk workers take it under one lock); never shared
// between files or transfers.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/api/api_error.h"
#include "core/api/node.h"
#include "core/session/session.h"
#include "platform/clock.h"

namespace vandu {

enum class TransferDirection { Upload, Download };

inline constexpr std::uint64_t kTransferBatch = 32;

struct TransferUrls {
  struct Cached {
    UploadTarget target;
    platform::MonoTime fetched;
  };

  const ApiSession* session = nullptr;
  std::string node;
  TransferDirection direction = TransferDirection::Upload;
  std::uint64_t chunk_count = 0;
  std::chrono::seconds lifetime{300};
  bool batching_off = false;
  std::unordered_map<std::uint64_t, Cached> cache;
  const platform::Clock* clock = &platform::real_clock();
};

TransferUrls new_transfer_urls(const ApiSession& session, std::string node,
                               TransferDirection direction, std::uint64_t chunk_count,
                               const platform::Clock& clock = platform::real_clock());

// The address of chunk `index`: from the cache while it is fresh, else from a new batch. None
// tells the caller to use the single-address path (batching is off, or the batch lacked the
// index).
[[nodiscard]] std::expected<std::optional<UploadTarget>, ApiError> transfer_url(
    TransferUrls& urls, std::uint64_t index);

// Forgets the address of a chunk whose transfer failed. A 403 on an address used without the
// bearer token means it expired: that becomes the transient "the transfer address expired".
ApiError discard_transfer_url(TransferUrls& urls, std::uint64_t index, bool auth, ApiError failure);

}  // namespace vandu
