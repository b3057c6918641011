// A picture of what the window has just drawn, as a PNG file: for tests and screenshot scripts,
// so that they need no tools of their own.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vandu::ui {

// Reads the current OpenGL context's back buffer (width × height pixels, drawn but not yet
// swapped) and writes it to `file`, top row first.
[[nodiscard]] std::expected<void, std::string> save_framebuffer_png(
    const std::filesystem::path& file, int width, int height);

}  // namespace vandu::ui
