// A synced folder's recorded identity (platform/folder_identity.h) as the files that keep it
// write it: the object {"inode": N, "fs_id": N}, both unsigned 64-bit and both required. The
// service's settings and the command-line client's record of the folders it synced share it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "platform/folder_identity.h"

namespace vandu {

OrderedJson folder_identity_json(const platform::FolderIdentity& identity);

// The record's texts (core/json/record_reader.h); a type error names "struct FolderIdentity".
[[nodiscard]] std::expected<platform::FolderIdentity, std::string> read_folder_identity(
    const Json& value);

}  // namespace vandu
