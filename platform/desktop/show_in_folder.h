// "Show in folder": the file manager opens the synced folder's sub-folder that holds an item and
// selects the item, through org.freedesktop.FileManager1's ShowItems on the session bus; where
// no file manager answers there, the item's folder opens with the default file manager. The
// item's relative path came from the service (and so from file names on the web), so it is
// checked as the sync engine checks paths before anything is opened: names joined with '/',
// none of them empty, "." or "..", and no link on the way from the synced folder to the item.
// An item that is gone is shown by its folder, when that is still there.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vandu::platform {

struct ShownItem {
  std::filesystem::path path;  // the item, or the folder that held it
  bool is_item = false;        // false: the item is gone and its folder is shown
};

// What would be shown of `relative` inside `synced_folder`, or why nothing is.
[[nodiscard]] std::expected<ShownItem, std::string> item_to_show(
    const std::filesystem::path& synced_folder, std::string_view relative);

// Shows it; blocks until the file manager has answered (at most a few seconds).
[[nodiscard]] std::expected<void, std::string> show_in_folder(
    const std::filesystem::path& synced_folder, std::string_view relative);

}  // namespace vandu::platform
