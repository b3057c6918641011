// Pinning the synced folder to the file manager's bookmarks, so that it is listed in the side
// pane: pinned when the user chooses a folder, unpinned when syncing stops or at --uninstall.
// Requests are carried out one after another on one worker, in the order they were made, so
// that a folder unpinned after it was pinned ends up unpinned; the request that made them
// answers at once. Each change rewrites the bookmarks file through a temporary name and a rename.
#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/environment.h"
#include "platform/os_error.h"
#include "syncd/log_function.h"

namespace vandu {

// What the request handler and --uninstall call; tests replace it.
class QuickAccess {
 public:
  virtual ~QuickAccess() = default;
  // Queues: unpin `previous` when it is given and differs from `folder` (its outcome dropped),
  // then pin `folder`; a failure to pin is logged.
  virtual void spawn_pin_quick_access(std::filesystem::path folder,
                                      std::optional<std::filesystem::path> previous) = 0;
  // Queues the unpinning of `folder`; its outcome is dropped.
  virtual void spawn_unpin_quick_access(std::filesystem::path folder) = 0;
  // Unpins `folder` after everything queued before and waits for it.
  [[nodiscard]] virtual std::expected<void, platform::OsError> unpin_quick_access(
      const std::filesystem::path& folder) = 0;
};

class BookmarkPins final : public QuickAccess {
 public:
  BookmarkPins(std::filesystem::path bookmarks_file, LogFunction log);
  // The user's file, $XDG_CONFIG_HOME/gtk-3.0/bookmarks.
  [[nodiscard]] static std::expected<std::unique_ptr<BookmarkPins>, platform::OsError> for_user(
      const platform::Environment& env, LogFunction log);
  // Carries out what is still queued, then stops the worker.
  ~BookmarkPins() override;

  void spawn_pin_quick_access(std::filesystem::path folder,
                              std::optional<std::filesystem::path> previous) override;
  void spawn_unpin_quick_access(std::filesystem::path folder) override;
  [[nodiscard]] std::expected<void, platform::OsError> unpin_quick_access(
      const std::filesystem::path& folder) override;

  // Pins or unpins now, on the calling thread.
  [[nodiscard]] std::expected<void, platform::OsError> pin(const std::filesystem::path& folder);
  [[nodiscard]] std::expected<void, platform::OsError> unpin(const std::filesystem::path& folder);

 private:
  struct Job {
    bool pin = false;
    std::filesystem::path folder;
    std::optional<std::filesystem::path> previous;
    std::optional<std::promise<std::expected<void, platform::OsError>>> done;
  };

  void queue(Job job);
  void run();
  void carry_out(Job& job);

  const std::filesystem::path file_;
  const LogFunction log_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace vandu
