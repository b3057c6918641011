/*
 * Edits a bookmarks file by reading its text, computing the new text and writing the whole back.
 * The queueing calls turn their arguments into jobs, which one worker thread takes from the front
 * and hands to pin or unpin. The mutex guards the queue and the stop flag, not the file; queued
 * changes do not overlap because a single worker makes them. The outcome of a queued job reaches
 * its caller only through the job's promise.
 */
#include "syncd/quick_access.h"

#include <fmt/format.h>

#include <cerrno>

#include "platform/config_folder.h"
#include "platform/desktop/file_uri.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/path_info.h"
#include "platform/thread.h"
#include "syncd/bookmarks.h"

namespace vandu {
namespace {

[[nodiscard]] std::expected<std::string, platform::OsError> read_bookmarks(
    const std::filesystem::path& file) {
  auto text = platform::read_file(file);
  // A missing file reads as no bookmarks, so that a first pin can create it. Other errors are
  // passed on: taken as empty text, they would let the next write replace bookmarks that merely
  // could not be read.
  if (!text && text.error().code == ENOENT) {
    return std::string();
  }
  return text;
}

[[nodiscard]] std::expected<void, platform::OsError> write_bookmarks(
    const std::filesystem::path& file, const std::string& text) {
  if (auto folder = platform::create_folders(file.parent_path()); !folder) {
    return folder;
  }
  return platform::write_private_file_atomically(file, text);
}

}  // namespace

BookmarkPins::BookmarkPins(std::filesystem::path bookmarks_file, LogFunction log)
    : file_(std::move(bookmarks_file)), log_(std::move(log)) {
  // Started in the body, when the queue, mutex and flag that run() uses have been constructed.
  worker_ = platform::spawn_thread(
      "bookmark pins", [this] { run(); }, log_);
}

[[nodiscard]] std::expected<std::unique_ptr<BookmarkPins>, platform::OsError>
BookmarkPins::for_user(const platform::Environment& env, LogFunction log) {
  auto config = platform::user_config_folder(env);
  if (!config) {
    return std::unexpected(config.error());
  }
  return std::make_unique<BookmarkPins>(*config / "gtk-3.0" / "bookmarks", std::move(log));
}

BookmarkPins::~BookmarkPins() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock, so that the worker cannot miss the wake-up between testing its condition
    // and going to sleep.
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void BookmarkPins::spawn_pin_quick_access(std::filesystem::path folder,
                                          std::optional<std::filesystem::path> previous) {
  queue(Job{true, std::move(folder), std::move(previous), std::nullopt});
}

void BookmarkPins::spawn_unpin_quick_access(std::filesystem::path folder) {
  queue(Job{false, std::move(folder), std::nullopt, std::nullopt});
}

[[nodiscard]] std::expected<void, platform::OsError> BookmarkPins::unpin_quick_access(
    const std::filesystem::path& folder) {
  std::promise<std::expected<void, platform::OsError>> done;
  auto result = done.get_future();
  queue(Job{false, folder, std::nullopt, std::move(done)});
  // Blocks until the worker fulfils the promise, so a call made on the worker itself would wait
  // for ever.
  return result.get();
}

void BookmarkPins::queue(Job job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void BookmarkPins::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // The wait ends with an empty queue only when stopping; while jobs remain, the stop flag
      // alone does not end the loop.
      if (jobs_.empty()) {
        return;
      }
      // Taken out under the lock but carried out after its release, so that callers can go on
      // queueing during the file work.
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // A fault in one request is logged and leaves the worker serving the next ones.
    if (!platform::run_guarded([&] { carry_out(job); }, log_) && job.done) {
      job.done->set_value(std::unexpected(
          platform::OsError::refusal(EIO, "the bookmarks could not be changed (internal error)")));
    }
  }
}

void BookmarkPins::carry_out(Job& job) {
  if (!job.pin) {
    auto unpinned = unpin(job.folder);
    if (job.done) {
      job.done->set_value(std::move(unpinned));
    }
    return;
  }
  // Compares spellings, not folders: "/home/a/Sync" and "/home/a/Sync/" differ, so the first is
  // unpinned and the second pinned. Unpinning has to come first, or it could remove the pin just
  // made.
  if (job.previous && job.previous->native() != job.folder.native()) {
    (void)unpin(*job.previous);
  }
  if (auto pinned = pin(job.folder); !pinned && log_) {
    log_(fmt::format("could not pin the folder to the file manager's bookmarks: {}",
                     pinned.error().text()));
  }
}

[[nodiscard]] std::expected<void, platform::OsError> BookmarkPins::pin(
    const std::filesystem::path& folder) {
  auto canonical = platform::resolve_path(folder);
  if (!canonical) {
    return std::unexpected(canonical.error());
  }
  auto uri = platform::file_uri_from_path(*canonical);
  if (!uri) {
    return std::unexpected(uri.error());
  }
  auto text = read_bookmarks(file_);
  if (!text) {
    return std::unexpected(text.error());
  }
  const auto pinned = bookmarks_with_pin(*text, *canonical, *uri);
  // No new text means there is nothing to change: success, with the file left untouched.
  if (!pinned) {
    return {};
  }
  return write_bookmarks(file_, *pinned);
}

[[nodiscard]] std::expected<void, platform::OsError> BookmarkPins::unpin(
    const std::filesystem::path& folder) {
  // A folder that is gone is looked for as it was given.
  auto canonical = platform::resolve_path(folder);
  const std::filesystem::path& named = canonical ? *canonical : folder;
  auto text = read_bookmarks(file_);
  if (!text) {
    return std::unexpected(text.error());
  }
  const auto kept = bookmarks_without(*text, named);
  if (!kept) {
    return {};
  }
  return write_bookmarks(file_, *kept);
}

}  // namespace vandu
