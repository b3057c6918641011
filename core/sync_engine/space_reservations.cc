/*
 * Decides whether a download fits on the disk and keeps a running sum of the sizes reserved by
 * downloads under way. reserve() refuses, waits or adds to the sum under one mutex. The Hold it
 * returns gives the size back when destroyed, which wakes the waiting downloads to ask again.
 */
#include "core/sync_engine/space_reservations.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace vandu {
namespace {

// How often a waiting download looks at the stop flag.
constexpr std::chrono::milliseconds kStopPoll{100};

// Caps at the maximum, since a wrapped sum would be small and make a huge file seem to fit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
  const auto value = static_cast<double>(bytes);
  if (bytes >= 1'000'000'000) {
    return fmt::format("{:.1f} GB", value / 1e9);
  }
  if (bytes >= 1'000'000) {
    return fmt::format("{:.0f} MB", value / 1e6);
  }
  // Values below 1000 bytes, zero included, are raised to 1 KB.
  return fmt::format("{:.0f} KB", std::max(value / 1e3, 1.0));
}

SyncError not_enough_space(std::uint64_t needed, std::uint64_t free) {
  return SyncError::disk_full(
      fmt::format("Not enough free space on this computer's disk to download it ({} needed, {} "
                  "free)",
                  size_text(needed), size_text(free)));
}

[[nodiscard]] std::expected<void, SyncError> check_free_space(const FreeSpaceFunction& free_space,
                                                              const std::filesystem::path& folder,
                                                              std::uint64_t size) {
  if (!free_space) {
    return {};
  }
  const std::optional<std::uint64_t> free = free_space(folder);
  const std::uint64_t needed = saturating_add(size, kFreeSpaceMargin);
  if (free && *free < needed) {
    return std::unexpected(not_enough_space(needed, *free));
  }
  return {};
}

[[nodiscard]] std::expected<SpaceReservations::Hold, SyncError> SpaceReservations::reserve(
    const FreeSpaceFunction& free_space, const std::filesystem::path& folder, std::uint64_t size,
    const std::atomic<bool>* stop) {
  const std::uint64_t needed = saturating_add(size, kFreeSpaceMargin);
  platform::MutexLock lock(mu_);
  for (;;) {
    // Asked under the lock, so that no other download reserves between the answer and this one.
    const std::optional<std::uint64_t> free = free_space ? free_space(folder) : std::nullopt;
    if (free && *free < needed) {
      return std::unexpected(not_enough_space(needed, *free));
    }
    // Nothing reserved always fits here, so a download waits only while another one runs.
    if (!free || *free - needed >= reserved_) {
      // Only the size is added, so the margin is counted once and not per download.
      reserved_ = saturating_add(reserved_, size);
      return Hold(this, size);
    }
    if (stop != nullptr && stop->load()) {
      return std::unexpected(
          SyncError::from_session(SessionError::of(SessionError::Kind::Cancelled)));
    }
    released_.wait_for(mu_, kStopPoll);
  }
}

void SpaceReservations::release(std::uint64_t size) {
  {
    platform::MutexLock lock(mu_);
    reserved_ -= std::min(reserved_, size);
  }
  // All waiters are woken because they wait for different sizes.
  released_.notify_all();
}

SpaceReservations::Hold::~Hold() {
  if (owner_ != nullptr) {
    owner_->release(size_);
  }
}

}  // namespace vandu
