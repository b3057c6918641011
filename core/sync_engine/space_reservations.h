// The room on the disk that downloads under way will still take. A download checks the free
// space before its first byte, but downloads running side by side would each see the same free
// space and together run the disk out midway, losing every one of them. So each download
// reserves its size while it runs, and the check leaves the others' reservations out of the free
// space: a file that fits only on its own waits for them to finish, so that on a nearly full
// disk the files that fit one at a time still arrive, one after the other, and a file is refused
// only when it does not fit on its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "core/sync_engine/pass_records.h"
#include "core/sync_engine/sync_error.h"
#include "platform/mutex.h"

namespace vandu {

// Added to a file's size before comparing it with the free space of the target's disk.
inline constexpr std::uint64_t kFreeSpaceMargin = 209'715'200;

// "1.5 GB", "3 MB", "1000 KB" (decimal units; anything below 1000 bytes reads 1 KB).
std::string size_text(std::uint64_t bytes);

// DiskFull "Not enough free space on this computer's disk to download it ({needed} needed,
// {free} free)".
SyncError not_enough_space(std::uint64_t needed, std::uint64_t free);

// The free-space check of one download on its own: DiskFull when `free_space` reports less than
// `size` plus the margin for `folder`; nothing when the function is empty or has no answer.
[[nodiscard]] std::expected<void, SyncError> check_free_space(const FreeSpaceFunction& free_space,
                                                              const std::filesystem::path& folder,
                                                              std::uint64_t size);

class SpaceReservations {
 public:
  // A reservation, released when it goes away.
  class Hold {
   public:
    Hold(Hold&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), size_(other.size_) {}
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

   private:
    friend class SpaceReservations;
    Hold(SpaceReservations* owner, std::uint64_t size) : owner_(owner), size_(size) {}
    SpaceReservations* owner_;
    std::uint64_t size_;
  };

  // check_free_space, with what the others have reserved counted as taken: waits while `size`
  // fits only without them, then reserves it. Ends with the session's cancellation error when
  // the stop flag is set while it waits.
  [[nodiscard]] std::expected<Hold, SyncError> reserve(const FreeSpaceFunction& free_space,
                                                       const std::filesystem::path& folder,
                                                       std::uint64_t size,
                                                       const std::atomic<bool>* stop)
      VANDU_EXCLUDES(mu_);

 private:
  void release(std::uint64_t size) VANDU_EXCLUDES(mu_);

  platform::Mutex mu_;
  platform::CondVar released_;
  std::uint64_t reserved_ VANDU_GUARDED_BY(mu_) = 0;
};

}  // namespace vandu
