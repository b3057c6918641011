// Download of one file node into a part file: its chunks fetched, opened and written in order
// into "<target>.vandu-part" beside the target, timed and made durable, so that the caller can
// then put it in place in one step and an interrupted download never leaves a half-written file
// under the target's name.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/api/node.h"
#include "core/session/file_meta.h"
#include "core/session/session.h"
#include "core/session/session_error.h"
#include "platform/sync_root.h"

namespace vandu {

// Fetches, opens and writes every chunk of the file node into the part file beside `target`
// (relative to `root`), sets its modification time from the metadata and makes it durable.
// Returns the part file's relative path; on any failure the part file is removed. The target
// itself is never touched.
[[nodiscard]] std::expected<std::string, SessionError> download_to_part_file(
    const ApiSession& session, platform::SyncRoot& root, const Node& node, std::string_view target,
    const std::atomic<bool>* stop);

// A finished part file: its relative path and its metadata as the download left it.
struct PartFile {
  std::string path;
  platform::ItemMetadata metadata;
};

// The mode a part file takes to replace what the caller found at the target: that of a regular
// file, else the default (under the umask).
std::uint32_t part_file_mode(
    const std::expected<platform::ItemMetadata, platform::OsError>& target);

// The same for a node whose metadata the caller has opened already, into a part file of `mode`.
[[nodiscard]] std::expected<PartFile, SessionError> download_to_part_file(
    const ApiSession& session, platform::SyncRoot& root, const Node& node, const FileMeta& meta,
    std::string_view target, std::uint32_t mode, const std::atomic<bool>* stop);

}  // namespace vandu
