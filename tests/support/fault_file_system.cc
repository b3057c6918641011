/*
 * Passes file operations on to a real file system, records the changing ones as steps, and can
 * fail chosen appends, stop at a chosen step or undo what was not synced. Each recorded change
 * takes mu_ and asks begin() first; where a file's name is affected, keep() then saves the earlier
 * state before the real call, and the model follows only if that call succeeds. In the model,
 * live_ maps names to their present contents and durable_ to what a crash would leave. Roots from
 * open_root() record no steps but share the stopped_ flag.
 */
#include "tests/support/fault_file_system.h"

#include <cerrno>
#include <fstream>
#include <system_error>
#include <utility>

#include "tests/support/forwarding_root.h"

namespace vandu::testing {
namespace {

std::unexpected<platform::OsError> failure(int code) {
  return std::unexpected(platform::OsError::from_errno(code));
}

// A root that refuses every change once the process stopped.
class StoppableRoot final : public ForwardingRoot {
 public:
  // The base is initialised first, while real still holds the pointer. Moving the unique_ptr into
  // owned_ afterwards does not move the root itself, so the base's reference stays valid.
  StoppableRoot(std::unique_ptr<platform::SyncRoot> real, const std::atomic<bool>& stopped)
      : ForwardingRoot(*real), owned_(std::move(real)), stopped_(stopped) {}

  std::expected<platform::RootFile, platform::OsError> create_file(std::string_view relative,
                                                                   std::uint32_t mode) override {
    if (stopped_) {
      return failure(EIO);
    }
    return real_.create_file(relative, mode);
  }
  std::expected<void, platform::OsError> create_folder(std::string_view relative,
                                                       std::uint32_t mode) override {
    return stopped_ ? failure(EIO) : real_.create_folder(relative, mode);
  }
  std::expected<void, platform::OsError> set_mtime(std::string_view relative,
                                                   std::int64_t mtime_ms) override {
    return stopped_ ? failure(EIO) : real_.set_mtime(relative, mtime_ms);
  }
  std::expected<void, platform::OsError> sync_folder(std::string_view relative) override {
    return stopped_ ? failure(EIO) : real_.sync_folder(relative);
  }
  std::expected<void, platform::OsError> rename(std::string_view from, std::string_view to,
                                                platform::RenameMode mode) override {
    return stopped_ ? failure(EIO) : real_.rename(from, to, mode);
  }
  std::expected<void, platform::OsError> remove_file(std::string_view relative) override {
    return stopped_ ? failure(EIO) : real_.remove_file(relative);
  }
  std::expected<void, platform::OsError> remove_folder(std::string_view relative) override {
    return stopped_ ? failure(EIO) : real_.remove_folder(relative);
  }

 private:
  std::unique_ptr<platform::SyncRoot> owned_;
  // A reference, not a copy, so a root opened before the stop refuses changes after it. Roots read
  // the flag without taking mu_, hence the atomic.
  const std::atomic<bool>& stopped_;
};

}  // namespace

// A file created through the fault file system: its appends and syncs are steps of their own.
class FaultFileSystem::File final : public platform::WritableFile {
 public:
  // path_ stays the name given at creation, so after a rename the steps of an open file still
  // carry the old name. contents_ follows the file itself, so its appends reach whichever name now
  // holds it.
  File(FaultFileSystem& files, std::filesystem::path path,
       std::unique_ptr<platform::WritableFile> real, ContentsRef contents)
      : files_(files), path_(std::move(path)), real_(std::move(real)), contents_(contents) {}

  std::expected<void, platform::OsError> append(std::string_view bytes) override {
    return files_.append(path_, *real_, contents_, bytes);
  }
  std::expected<void, platform::OsError> sync() override {
    return files_.sync(path_, *real_, contents_);
  }
  // Closing is not a step: it is not recorded, still works after a stop, and makes nothing
  // durable.
  std::expected<void, platform::OsError> close() override { return real_->close(); }

 private:
  FaultFileSystem& files_;
  std::filesystem::path path_;
  std::unique_ptr<platform::WritableFile> real_;
  ContentsRef contents_;
};

FaultFileSystem::FaultFileSystem(platform::FileSystem& real) : real_(real) {}
FaultFileSystem::~FaultFileSystem() = default;

// Counts from now on, with 1 as the next append: after three appends, fail_append(2) stores key 5.
// The count only grows, so each entry fails at most one append.
void FaultFileSystem::fail_append(std::size_t n, int error) {
  std::lock_guard lock(mu_);
  failing_appends_[appends_ + n] = error;
}

// Matches the last part of the path in any folder, and goes on failing each such append, unlike
// fail_append.
void FaultFileSystem::fail_appends_to(std::string name, int error) {
  std::lock_guard lock(mu_);
  failing_names_[std::move(name)] = error;
}

// The predicate runs inside begin() with mu_ held, so it must not call back into this object. halt
// may be null; otherwise it is set at the moment of the stop, for other parts of a test to watch.
void FaultFileSystem::stop_at(std::function<bool(const Step&)> at,
                              std::shared_ptr<std::atomic<bool>> halt) {
  std::lock_guard lock(mu_);
  stop_at_ = std::move(at);
  halt_ = std::move(halt);
}

// Returns a copy taken under the lock. Steps that were refused or failed are in it too, as begin()
// records before it decides.
std::vector<FaultFileSystem::Step> FaultFileSystem::steps() const {
  std::lock_guard lock(mu_);
  return steps_;
}

// Writes the durable state back with plain library calls, so this works after a stop and adds no
// steps. A file that got "abc", a sync and then "def" comes back as "abc" if its folder was
// synced; without the folder sync, a new file is removed.
void FaultFileSystem::crash() {
  std::lock_guard lock(mu_);
  for (const auto& [path, contents] : durable_) {
    std::error_code ignored;
    if (contents == nullptr) {
      std::filesystem::remove(path, ignored);
    } else {
      std::ofstream(path, std::ios::binary | std::ios::trunc) << contents->synced;
    }
  }
  // The disk now holds exactly the durable state, so the model starts empty and keep() reads each
  // file afresh when it is next changed.
  durable_.clear();
  live_.clear();
}

// The caller must hold mu_. An error here means that the real call must not be made: the step at
// which the predicate answers true does not happen itself, and every later one fails with EIO
// without asking the predicate again.
std::expected<void, platform::OsError> FaultFileSystem::begin(Step step) {
  steps_.push_back(step);
  if (stopped_) {
    return failure(EIO);
  }
  if (stop_at_ && stop_at_(step)) {
    stopped_ = true;
    if (halt_) {
      halt_->store(true);
    }
    return failure(EIO);
  }
  return {};
}

// Has to run before the real change. Only the first call for a path counts, because later the disk
// may hold text that was never synced.
void FaultFileSystem::keep(const std::filesystem::path& path) {
  if (durable_.contains(path)) {
    return;
  }
  ContentsRef contents;
  if (std::error_code error; std::filesystem::is_regular_file(path, error)) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that was there beforehand counts as fully synced. Both maps share this one object, so
    // durable_ sees a later sync without being updated.
    contents = std::make_shared<Contents>(Contents{text, text});
    live_[path] = contents;
  }
  // A null pointer records that there was no regular file here, which tells crash() to remove the
  // name.
  durable_[path] = contents;
}

std::expected<platform::EntryKind, platform::OsError> FaultFileSystem::entry_kind(
    const std::filesystem::path& path) {
  // Reads take no lock, record no step and still work after a stop, so a test can inspect what was
  // left.
  return real_.entry_kind(path);
}

std::expected<std::string, platform::OsError> FaultFileSystem::read_file(
    const std::filesystem::path& path) {
  return real_.read_file(path);
}

std::expected<platform::InputFile, platform::OsError> FaultFileSystem::open_input(
    const std::filesystem::path& path) {
  return real_.open_input(path);
}

std::expected<void, platform::OsError> FaultFileSystem::create_folders(
    const std::filesystem::path& path) {
  std::lock_guard lock(mu_);
  if (auto ok = begin({Step::Kind::CreateFolders, path, {}}); !ok) {
    return ok;
  }
  // Folders are not part of the model, so there is no keep() here and crash() leaves them in
  // place.
  return real_.create_folders(path);
}

std::expected<std::unique_ptr<platform::WritableFile>, platform::OsError>
FaultFileSystem::create_private_file(const std::filesystem::path& path) {
  std::lock_guard lock(mu_);
  if (auto ok = begin({Step::Kind::Create, path, {}}); !ok) {
    return std::unexpected(ok.error());
  }
  keep(path);
  auto real = real_.create_private_file(path);
  if (!real) {
    return std::unexpected(std::move(real.error()));
  }
  // A new object, not the old one emptied: durable_ may still point to the contents of a replaced
  // file, which a crash has to bring back until the folder is synced.
  auto contents = std::make_shared<Contents>();
  live_[path] = contents;
  return std::make_unique<File>(*this, path, std::move(*real), contents);
}

std::expected<void, platform::OsError> FaultFileSystem::append(const std::filesystem::path& path,
                                                               platform::WritableFile& real,
                                                               ContentsRef contents,
                                                               std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (auto ok = begin({Step::Kind::Append, path, {}}); !ok) {
    return ok;
  }
  // Counted after begin(), so appends refused by a stop do not use up a number, while those failed
  // on purpose do. If both the number and the name match, the number's error is returned.
  ++appends_;
  if (auto failing = failing_appends_.find(appends_); failing != failing_appends_.end()) {
    return failure(failing->second);
  }
  if (auto failing = failing_names_.find(path.filename().string());
      failing != failing_names_.end()) {
    return failure(failing->second);
  }
  if (auto ok = real.append(bytes); !ok) {
    return ok;
  }
  // Only bytes that the real file accepted are added; an append failed on purpose writes nothing
  // at all.
  contents->written.append(bytes);
  return {};
}

std::expected<void, platform::OsError> FaultFileSystem::sync(const std::filesystem::path& path,
                                                             platform::WritableFile& real,
                                                             ContentsRef contents) {
  std::lock_guard lock(mu_);
  if (auto ok = begin({Step::Kind::Sync, path, {}}); !ok) {
    return ok;
  }
  if (auto ok = real.sync(); !ok) {
    return ok;
  }
  // Makes the text durable but not the name: that takes a sync_folder() as well.
  contents->synced = contents->written;
  return {};
}

std::expected<void, platform::OsError> FaultFileSystem::rename(const std::filesystem::path& from,
                                                               const std::filesystem::path& to) {
  std::lock_guard lock(mu_);
  if (auto ok = begin({Step::Kind::Rename, from, to}); !ok) {
    return ok;
  }
  // Both names change, so both earlier states are kept. If "a.tmp" is newly made and renamed over
  // "a", a crash before the folder sync removes "a.tmp" and gives "a" its old text again.
  keep(from);
  keep(to);
  if (auto ok = real_.rename(from, to); !ok) {
    return ok;
  }
  if (auto moved = live_.find(from); moved != live_.end()) {
    live_[to] = moved->second;
    live_.erase(moved);
  } else {
    // No contents are known under the old name, so the entry of the file that was replaced must
    // not stay behind under the new one.
    live_.erase(to);
  }
  return {};
}

std::expected<void, platform::OsError> FaultFileSystem::remove_file(
    const std::filesystem::path& path) {
  std::lock_guard lock(mu_);
  if (auto ok = begin({Step::Kind::Remove, path, {}}); !ok) {
    return ok;
  }
  keep(path);
  if (auto ok = real_.remove_file(path); !ok) {
    return ok;
  }
  // Only the live entry goes. durable_ keeps the file, so a crash brings it back until its folder
  // is synced.
  live_.erase(path);
  return {};
}

std::expected<void, platform::OsError> FaultFileSystem::sync_folder(
    const std::filesystem::path& folder) {
  std::lock_guard lock(mu_);
  if (auto ok = begin({Step::Kind::SyncFolder, folder, {}}); !ok) {
    return ok;
  }
  if (auto ok = real_.sync_folder(folder); !ok) {
    return ok;
  }
  // Makes the present names directly in this folder durable; deeper ones need a sync of their own
  // folder. Paths are compared as spelled, so a trailing slash on the folder would match nothing.
  // If a new file's text was never synced, its name survives a crash but the file is empty.
  for (auto& [path, durable] : durable_) {
    if (path.parent_path() == folder) {
      auto now = live_.find(path);
      durable = now == live_.end() ? nullptr : now->second;
    }
  }
  return {};
}

std::expected<std::unique_ptr<platform::SyncRoot>, platform::OsError> FaultFileSystem::open_root(
    const std::filesystem::path& path) {
  auto root = real_.open_root(path);
  if (!root) {
    return std::unexpected(std::move(root.error()));
  }
  // The root keeps a reference to stopped_, so this object must outlive each root it hands out.
  return std::make_unique<StoppableRoot>(std::move(*root), stopped_);
}

}  // namespace vandu::testing
