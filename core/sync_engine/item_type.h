// Whether an item is a file or a folder, where a call has to say which.
#pragma once

namespace vandu {

enum class ItemType { File, Folder };

inline ItemType item_type(bool is_dir) {
  return is_dir ? ItemType::Folder : ItemType::File;
}

}  // namespace vandu
