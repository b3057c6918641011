// Opening a web page or a folder with the desktop's default application for it, through GIO:
// the address is handed to the application as one argument, never to a shell. Only https
// pages, or plain http on this computer (127.0.0.1, [::1], localhost), are opened, since the
// address may have come from outside; a folder is opened as the file:// URI of a folder that
// exists.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vandu::platform {

// The address as it would be opened, or why it is not opened.
std::expected<std::string, std::string> web_page_uri(std::string_view address);

// Opens `address` in the default browser. The error text says why it was not opened.
std::expected<void, std::string> open_web_page(std::string_view address);

// Opens the folder at the absolute path `folder` in the default file manager.
std::expected<void, std::string> open_folder(const std::filesystem::path& folder);

}  // namespace vandu::platform
