// Reading, replacing and removing the rules file through the synced folder's root.
#include "ui/ignore_file_store.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>

#include "core/sync_engine/ignore_rules.h"
#include "platform/sync_root.h"

namespace vandu::ui {

namespace {

// The mode of a new rules file, under the umask, as for any file the user makes.
constexpr std::uint32_t kNewFileMode = 0666;

// ELOOP is the code that POSIX open gives for a link under O_NOFOLLOW.
platform::OsError link_refused() {
  return platform::OsError::refusal(
      ELOOP, std::string(kIgnoreFileName) + " is a link, which the window does not follow");
}

// The rules file's own metadata; none when there is no such file.
[[nodiscard]] std::expected<std::optional<platform::ItemMetadata>, platform::OsError> current_file(
    platform::SyncRoot& root) {
  // There are three outcomes: an error, success holding no value when the file is missing, and
  // success holding its metadata. Callers therefore test the result first and the optional inside
  // it second.
  auto metadata = root.metadata(kIgnoreFileName);
  if (!metadata) {
    if (metadata.error().code == ENOENT) {
      return std::nullopt;
    }
    return std::unexpected(metadata.error());
  }
  // A POSIX rename or unlink acts on a link itself, so without this check a write would replace
  // the user's link and a removal would delete it.
  if (metadata->kind == platform::ItemKind::Symlink) {
    return std::unexpected(link_refused());
  }
  return *metadata;
}

[[nodiscard]] std::expected<void, platform::OsError> write_temp_file(platform::SyncRoot& root,
                                                                     std::string_view text,
                                                                     std::uint32_t mode) {
  // ENOENT is the usual case here, as a leftover exists only after an interrupted write.
  if (auto removed = root.remove_file(kIgnoreTempFileName);
      !removed && removed.error().code != ENOENT) {
    return removed;
  }
  auto file = root.create_file(kIgnoreTempFileName, mode);
  if (!file) {
    return std::unexpected(file.error());
  }
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto written = file->write(bytes); !written) {
    return written;
  }
  // The data must reach the disk before the caller renames the file, or a crash could leave the
  // final name on an empty file.
  if (auto synced = file->sync(); !synced) {
    return synced;
  }
  return file->close();
}

}  // namespace

[[nodiscard]] std::expected<std::string, platform::OsError> read_ignore_file(
    const std::filesystem::path& folder) {
  auto root = platform::LocalSyncRoot::open(folder);
  if (!root) {
    return std::unexpected(root.error());
  }
  // A missing file is not turned into empty text: the error from the open goes to the caller as it
  // is.
  auto file = (*root)->open_for_reading(kIgnoreFileName);
  if (!file) {
    return std::unexpected(file.error());
  }
  return file->read_all();
}

[[nodiscard]] std::expected<void, platform::OsError> write_ignore_file(
    const std::filesystem::path& folder, std::string_view text) {
  auto opened = platform::LocalSyncRoot::open(folder);
  if (!opened) {
    return std::unexpected(opened.error());
  }
  platform::SyncRoot& root = **opened;
  auto current = current_file(root);
  if (!current) {
    return std::unexpected(current.error());
  }
  // A new file under umask 022, for example, ends up as 0644.
  const std::uint32_t mode = *current ? (*current)->mode : kNewFileMode;
  auto written = write_temp_file(root, text, mode);
  if (written) {
    written = root.rename(kIgnoreTempFileName, kIgnoreFileName, platform::RenameMode::Replace);
  }
  // Covers a failed write and a failed rename alike. The clean-up's own result is dropped so that
  // the caller gets the first error.
  if (!written) {
    (void)root.remove_file(kIgnoreTempFileName);
    return written;
  }
  // Flushes the top folder, which holds the renamed entry. An error here comes after the new rules
  // are already in place.
  return root.sync_folder("");
}

[[nodiscard]] std::expected<void, platform::OsError> remove_ignore_file(
    const std::filesystem::path& folder) {
  auto opened = platform::LocalSyncRoot::open(folder);
  if (!opened) {
    return std::unexpected(opened.error());
  }
  platform::SyncRoot& root = **opened;
  auto current = current_file(root);
  if (!current) {
    return std::unexpected(current.error());
  }
  if (!*current) {
    return {};
  }
  if (auto removed = root.remove_file(kIgnoreFileName); !removed) {
    // The file may vanish between the metadata check and the removal, which still counts as
    // success.
    return removed.error().code == ENOENT ? std::expected<void, platform::OsError>{} : removed;
  }
  return root.sync_folder("");
}

}  // namespace vandu::ui
