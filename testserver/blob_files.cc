/*
 * Stores chunks and thumbnails in two steps: write_incoming puts the bytes on the disk under a
 * random name, and move_into_place renames that file to its final one and tells the caller which
 * folders to flush. A caller that gives up in between calls discard. Removal ignores errors,
 * because sweep compares the folder with the recorded nodes at start-up and deletes what was left
 * behind.
 */
#include "testserver/blob_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "platform/fd_io.h"
#include "platform/files.h"

namespace vandu::testserver {
namespace {

constexpr std::string_view kBlobFolder = "blobs";
constexpr std::string_view kIncomingFolder = "incoming";
constexpr std::size_t kIncomingNameBytes = 16;

// Creates `path` (which must not exist), writes `bytes` and flushes them to the disk.
[[nodiscard]] std::expected<void, platform::OsError> write_flushed(
    const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL makes a name that already exists an error, so an incoming file is never written over
  // another one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(platform::OsError::last());
  }
  auto written =
      platform::write_all(fd, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  // Skipped after a failed write, so that the first error is the one reported.
  if (written && ::fdatasync(fd) != 0) {
    written = std::unexpected(platform::OsError::last());
  }
  // The close comes first in the condition, so it runs on every path, yet it replaces no earlier
  // error. EINTR is let pass: the data has been flushed by then.
  if (::close(fd) != 0 && written && errno != EINTR) {
    written = std::unexpected(platform::OsError::last());
  }
  return written;
}

// Whether a stored file's name within its store is one `files` records.
bool recorded(const StoredFiles& files, std::string_view name) {
  if (name == kThumbnailName) {
    return files.thumbnail;
  }
  std::uint64_t index = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), index);
  // Only the exact decimal form counts. "007" parses as 7, but chunk_name(7) is "7", so the name
  // is not recorded; "12x" fails because parsing stops before its end.
  return error == std::errc() && end == name.data() + name.size() && chunk_name(index) == name &&
         files.chunks.contains(index);
}

}  // namespace

bool is_store_name(std::string_view name) {
  return name.size() == kStoreNameLength && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string chunk_name(std::uint64_t index) {
  return fmt::format("{}", index);
}

[[nodiscard]] std::expected<void, std::string> flush_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool flushed = fd >= 0 && ::fsync(fd) == 0;
  // Read before the close, which could overwrite errno. If the open failed, fsync was not called
  // and errno is still that of the open.
  const platform::OsError error = platform::OsError::last();
  if (fd >= 0) {
    ::close(fd);
  }
  if (!flushed) {
    return std::unexpected(
        fmt::format("cannot flush the folder {}: {}", folder.string(), error.text()));
  }
  return {};
}

BlobFiles::BlobFiles(std::filesystem::path data_dir)
    : data_dir_(std::move(data_dir)), folder_(data_dir_ / kBlobFolder) {}

std::filesystem::path BlobFiles::file_path(std::string_view store, std::string_view name) const {
  return folder_ / fmt::format("{}.{}", store, name);
}

[[nodiscard]] std::expected<std::filesystem::path, std::string> BlobFiles::write_incoming(
    std::string_view bytes) const {
  const std::filesystem::path folder = data_dir_ / kIncomingFolder;
  std::error_code error;
  // Made on demand for each write, since sweep removes the whole folder; one that exists already
  // is no error.
  std::filesystem::create_directories(folder, error);
  if (error) {
    return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), error.message()));
  }
  std::filesystem::path path = folder / to_hex(random_bytes(kIncomingNameBytes));
  if (auto written = write_flushed(path, bytes); !written) {
    // A failed write can leave a partial file, which is removed before the error is returned.
    discard(path);
    return std::unexpected(
        fmt::format("cannot write {}: {}", path.string(), written.error().text()));
  }
  return path;
}

[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string>
BlobFiles::move_into_place(const std::filesystem::path& incoming, std::string_view store,
                           std::string_view name) const {
  const std::filesystem::path target = file_path(store, name);
  std::error_code error;
  std::filesystem::rename(incoming, target, error);
  // The folder is made by the first file stored.
  bool made = false;
  // The rename is tried first, so the usual case needs no folder check. If another thread has just
  // made the folder, create_directory returns false without an error and the second rename goes
  // ahead. If it was the incoming file that was missing, that rename fails again and its error is
  // returned.
  if (error == std::errc::no_such_file_or_directory) {
    made = std::filesystem::create_directory(folder_, error);
    if (!error) {
      std::filesystem::rename(incoming, target, error);
    }
  }
  if (error) {
    return std::unexpected(fmt::format("cannot store {}: {}", target.string(), error.message()));
  }
  std::vector<std::filesystem::path> changed = {folder_};
  // A new stored files' folder is itself an entry of the data folder, so that one needs flushing
  // as well.
  if (made) {
    changed.push_back(data_dir_);
  }
  return changed;
}

void BlobFiles::discard(const std::filesystem::path& incoming) const {
  std::error_code ignored;
  std::filesystem::remove(incoming, ignored);
}

[[nodiscard]] std::expected<std::string, platform::OsError> BlobFiles::read(
    std::string_view store, std::string_view name) const {
  return platform::read_file(file_path(store, name));
}

void BlobFiles::remove(const std::vector<StoredFiles>& removed) const {
  std::error_code ignored;
  for (const StoredFiles& files : removed) {
    for (std::uint64_t index : files.chunks) {
      std::filesystem::remove(file_path(files.store, chunk_name(index)), ignored);
    }
    if (files.thumbnail) {
      std::filesystem::remove(file_path(files.store, kThumbnailName), ignored);
    }
  }
}

// Must run before any PUT is accepted: it deletes the whole incoming folder, including a file
// still being written.
void BlobFiles::sweep(const std::map<std::string, StoredFiles, std::less<>>& live) const {
  std::error_code ignored;
  std::filesystem::remove_all(data_dir_ / kIncomingFolder, ignored);
  std::vector<std::filesystem::path> unused;
  std::error_code error;
  // A folder that does not exist yet sets the error at once, and the loop ends without a pass.
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end;
       it.increment(error)) {
    const std::string file = it->path().filename().string();
    const std::size_t dot = file.find('.');
    // The name is split at its first dot: a store name followed by ".12" is kept only if that
    // store's node records chunk 12. Names whose first part is not a store name are skipped.
    if (dot == std::string::npos || !is_store_name(std::string_view(file).substr(0, dot))) {
      continue;
    }
    auto owner = live.find(std::string_view(file).substr(0, dot));
    if (owner == live.end() || !recorded(owner->second, std::string_view(file).substr(dot + 1))) {
      unused.push_back(it->path());
    }
  }
  // Deleted only after the listing is finished, so the folder does not change while it is being
  // iterated.
  for (const std::filesystem::path& path : unused) {
    std::filesystem::remove(path, ignored);
  }
}

}  // namespace vandu::testserver
