/*
 * Counts transfers in flight and keeps their peak with atomics alone, without a lock.
 */
#include "testserver/transfer_gauge.h"

#include "testserver/transfer_addresses.h"

namespace vandu::testserver {

bool is_chunk_transfer_path(std::string_view path) {
  return path.starts_with(kSignedPrefix) || path.starts_with(kBearerPrefix) ||
         path.starts_with("/api/v1/blobs/");
}

void TransferGauge::enter() {
  const int now = in_flight_.fetch_add(1) + 1;
  int seen = peak_.load();
  // A failed exchange reloads `seen`, so another thread's higher peak is never lowered.
  while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
  }
}

void TransferGauge::leave() {
  in_flight_.fetch_sub(1);
}

}  // namespace vandu::testserver
