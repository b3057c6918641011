/*
 * Keeps one folder identity per file as JSON: the reader parses strictly and then decodes the
 * value, and the writer dumps the same record and replaces the file in one step. Absence is the
 * reader's only empty result; other failures come back as errors naming the path.
 */
#include "cli/folder_identity_file.h"

#include <fmt/format.h>

#include <cerrno>

#include "core/json/json.h"
#include "core/sync_engine/folder_identity_record.h"
#include "platform/files.h"

namespace vandu::cli {

[[nodiscard]] std::expected<std::optional<platform::FolderIdentity>, platform::OsError>
read_folder_identity_file(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  if (!text) {
    // Only a missing file means that nothing was recorded; a permission error, say, must not pass
    // for a first sync.
    if (text.error().code == ENOENT) {
      return std::nullopt;
    }
    return std::unexpected(
        text.error().with_context(fmt::format("could not read {}", path.string())));
  }
  auto value = parse_json_strict(*text);
  // Bad JSON and a wrong record both end up as one text, reported below as damage.
  auto identity =
      value ? read_folder_identity(*value)
            : std::expected<platform::FolderIdentity, std::string>(std::unexpected(value.error()));
  if (!identity) {
    return std::unexpected(platform::OsError::refusal(
        EINVAL, fmt::format("{} is damaged: {}", path.string(), identity.error())));
  }
  return *identity;
}

[[nodiscard]] std::expected<void, platform::OsError> write_folder_identity_file(
    const std::filesystem::path& path, const platform::FolderIdentity& identity) {
  auto written =
      platform::write_private_file_atomically(path, folder_identity_json(identity).dump());
  if (!written) {
    return std::unexpected(written.error().with_context(
        fmt::format("could not record the synced folder's identity in {}", path.string())));
  }
  return {};
}

}  // namespace vandu::cli
