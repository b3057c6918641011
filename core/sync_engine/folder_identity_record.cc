/*
 * Turns a folder's identity into a small JSON object and back, so the two functions must agree on
 * the member names or a stored identity could not be read again.
 */
#include "core/sync_engine/folder_identity_record.h"

#include <array>

#include "core/json/record_reader.h"
#include "platform/try.h"

namespace vandu {

namespace {

constexpr std::array<std::string_view, 2> kFields = {"inode", "fs_id"};

}  // namespace

OrderedJson folder_identity_json(const platform::FolderIdentity& identity) {
  OrderedJson object = OrderedJson::object();
  object["inode"] = identity.inode;
  object["fs_id"] = identity.file_system;
  return object;
}

[[nodiscard]] std::expected<platform::FolderIdentity, std::string> read_folder_identity(
    const Json& value) {
  VANDU_TRY(const RecordReader record,
            RecordReader::open(value, "struct FolderIdentity", kFields, false));
  platform::FolderIdentity identity;
  // Each member is read on its own; the first failure ends the function with its text.
  VANDU_TRY(identity.inode, record.u64("inode"));
  VANDU_TRY(identity.file_system, record.u64("fs_id"));
  return identity;
}

}  // namespace vandu
