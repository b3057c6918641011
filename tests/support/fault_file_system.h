// A file system that stands between the code under test and the disk and injects what disks and
// crashes do: a write that fails (a full disk, an I/O error), a process that stops between two
// steps, and a power loss that drops everything that was not yet durable.
//
// It keeps what a power loss would leave of every file it touches: a file's contents count once
// the file was synced, and a create, rename or removal once its folder was synced. crash() puts
// every such file back to that. Roots it opens refuse every change once the process stopped.
//
//   FaultFileSystem files;
//   files.stop_at([](const FaultFileSystem::Step& step) { return step.is_rename_of("a.tmp"); });
//   ... run the code under test with `files` ...
//   files.crash();  // and look at what is left on the disk
//
// Thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace vandu::testing {

class FaultFileSystem : public platform::FileSystem {
 public:
  // One step that changes the disk.
  struct Step {
    enum class Kind { CreateFolders, Create, Append, Sync, Rename, Remove, SyncFolder };
    Kind kind;
    std::filesystem::path path;
    std::filesystem::path to;  // Rename only

    bool is(Kind k, std::string_view name) const { return kind == k && path.filename() == name; }
    bool is_rename_of(std::string_view name) const { return is(Kind::Rename, name); }
  };

  explicit FaultFileSystem(platform::FileSystem& real = platform::local_file_system());
  ~FaultFileSystem() override;

  // The `n`-th append from now (1: the next one) fails with `error`.
  void fail_append(std::size_t n, int error);
  // Every append to a file named `name` fails with `error` (ENOSPC: the disk is full).
  void fail_appends_to(std::string name, int error);
  // The process stops at the first step that `at` matches: that step and every later one fails
  // with EIO and nothing more reaches the disk; `halt`, when given, is set so that the code under
  // test winds down. What was written stays as it is until crash().
  void stop_at(std::function<bool(const Step&)> at,
               std::shared_ptr<std::atomic<bool>> halt = nullptr);
  bool stopped() const { return stopped_.load(); }

  // A power loss: every file touched since the start (or the last crash) gets back the contents
  // that were durable, or disappears when its name never was.
  void crash();

  // The steps taken so far, in order, including the one the process stopped at.
  std::vector<Step> steps() const;

  std::expected<platform::EntryKind, platform::OsError> entry_kind(
      const std::filesystem::path& path) override;
  std::expected<std::string, platform::OsError> read_file(
      const std::filesystem::path& path) override;
  std::expected<platform::InputFile, platform::OsError> open_input(
      const std::filesystem::path& path) override;
  std::expected<void, platform::OsError> create_folders(const std::filesystem::path& path) override;
  std::expected<std::unique_ptr<platform::WritableFile>, platform::OsError> create_private_file(
      const std::filesystem::path& path) override;
  std::expected<void, platform::OsError> rename(const std::filesystem::path& from,
                                                const std::filesystem::path& to) override;
  std::expected<void, platform::OsError> remove_file(const std::filesystem::path& path) override;
  std::expected<void, platform::OsError> sync_folder(const std::filesystem::path& folder) override;
  std::expected<std::unique_ptr<platform::SyncRoot>, platform::OsError> open_root(
      const std::filesystem::path& path) override;

 private:
  class File;
  // The contents of one file as written, and as far as they were synced.
  struct Contents {
    std::string written;
    std::string synced;
  };
  using ContentsRef = std::shared_ptr<Contents>;

  // Records the step; an error when it must fail instead of being taken.
  std::expected<void, platform::OsError> begin(Step step);
  // Starts keeping a path: what is there now counts as durable.
  void keep(const std::filesystem::path& path);
  // The append to `path` of `bytes` through `contents`.
  std::expected<void, platform::OsError> append(const std::filesystem::path& path,
                                                platform::WritableFile& real, ContentsRef contents,
                                                std::string_view bytes);
  std::expected<void, platform::OsError> sync(const std::filesystem::path& path,
                                              platform::WritableFile& real, ContentsRef contents);

  platform::FileSystem& real_;
  std::atomic<bool> stopped_{false};
  mutable std::mutex mu_;
  std::vector<Step> steps_;
  std::size_t appends_ = 0;
  std::map<std::size_t, int> failing_appends_;  // by number, counted from the start
  std::map<std::string, int> failing_names_;
  std::function<bool(const Step&)> stop_at_;
  std::shared_ptr<std::atomic<bool>> halt_;
  // Path -> the file whose name is durable there (null: no durable name).
  std::map<std::filesystem::path, ContentsRef> durable_;
  // Path -> the file that has the name now.
  std::map<std::filesystem::path, ContentsRef> live_;
};

}  // namespace vandu::testing
