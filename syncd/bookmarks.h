// The file manager's bookmarks file (GTK's gtk-3.0/bookmarks): one bookmark per line, a URI and
// an optional label after the first space. Pinning a folder adds the line of its file:// URI
// unless a line already names it; unpinning removes every line whose URI names the folder. All
// other lines, labels and line ends stay exactly as they were.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vandu {

// The text with a line for `uri` (the file:// URI of `folder`) added at the end; none when a
// line already names the folder.
std::optional<std::string> bookmarks_with_pin(std::string_view text,
                                              const std::filesystem::path& folder,
                                              std::string_view uri);

// The text without the lines that name `folder`; none when no line does.
std::optional<std::string> bookmarks_without(std::string_view text,
                                             const std::filesystem::path& folder);

}  // namespace vandu
