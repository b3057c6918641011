// Opening a web page or a folder with the desktop's default application for it, through GIO:
// the address is handed to the application as one argument, never to a shell. Only https
// pages, or plain http on this computer (127.0.0.1, [::1], localhost), are opened, since the
// address may have come from outside; a folder is opened as the file:// URI of a folder that
// exists, and a text file with the desktop's default application for plain text.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vandu::platform {

// The address as it would be opened, or why it is not opened.
[[nodiscard]] std::expected<std::string, std::string> web_page_uri(std::string_view address);

// Opens `address` in the default browser. The error text says why it was not opened.
[[nodiscard]] std::expected<void, std::string> open_web_page(std::string_view address);

// Opens the folder at the absolute path `folder` in the default file manager.
[[nodiscard]] std::expected<void, std::string> open_folder(const std::filesystem::path& folder);

// Opens the file at the absolute path `file` in the default text editor (else in the default
// application for its own type). A file that is missing is handed over all the same, so that
// the editor says so; anything that exists and is not a regular file is refused.
[[nodiscard]] std::expected<void, std::string> open_text_file(const std::filesystem::path& file);

}  // namespace vandu::platform
