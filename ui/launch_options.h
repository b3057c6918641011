// The window's command line. The window itself takes no arguments; the one option here is for
// tests and screenshot scripts: `--screenshot FILE [--frames N]` draws N frames (3 unless
// given), writes the last one to FILE as a PNG and ends. Other arguments are ignored.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace vandu::ui {

struct ScreenshotRequest {
  std::filesystem::path file;
  int frames = 3;
};

struct LaunchOptions {
  std::optional<ScreenshotRequest> screenshot;
};

// The error is a usage text for standard error.
std::expected<LaunchOptions, std::string> parse_launch_options(std::span<const char* const> args);

}  // namespace vandu::ui
