// Shows a folder's identity by its two numbers where a test prints one (a failed comparison), in
// place of the record's bytes.
#pragma once

#include <ostream>

#include "platform/folder_identity.h"

namespace vandu::platform {

inline void PrintTo(const FolderIdentity& identity, std::ostream* out) {
  *out << "{inode " << identity.inode << ", file system " << identity.file_system << "}";
}

}  // namespace vandu::platform
