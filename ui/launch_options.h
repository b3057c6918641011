// The window's command line. The window itself takes no arguments; the options here are for
// tests and screenshot scripts: `--screenshot FILE [--frames N]` draws N frames (3 unless
// given), writes the last one to FILE as a PNG and ends; `--input SCRIPT` plays the steps of a
// test input script (see test_input.h) first. Other arguments are ignored.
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
  std::optional<std::filesystem::path> input;  // a test input script
};

// The error is a usage text for standard error.
[[nodiscard]] std::expected<LaunchOptions, std::string> parse_launch_options(
    std::span<const char* const> args);

}  // namespace vandu::ui
