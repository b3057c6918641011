// The window's command line. The window itself takes no arguments; the options here are for
// tests and screenshot scripts: `--screenshot FILE [--frames N] [--tab LABEL]` draws N frames (3
// unless given), writes the last one to FILE as a PNG and ends. With --tab, the tab of that label
// ("Status", "Folders", "Files to leave out", "Account") is opened as a click on it would, once
// the signed-in tabs show, and the picture waits for that screen's answers. `--input SCRIPT`
// plays the steps of a test input script (see test_input.h) first. Other arguments are ignored.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "ui/screen.h"

namespace vandu::ui {

struct ScreenshotRequest {
  std::filesystem::path file;
  int frames = 3;
  std::optional<Screen> tab;  // opened before the picture is taken
};

struct LaunchOptions {
  std::optional<ScreenshotRequest> screenshot;
  std::optional<std::filesystem::path> input;  // a test input script
};

// The error is a usage text for standard error.
std::expected<LaunchOptions, std::string> parse_launch_options(std::span<const char* const> args);

}  // namespace vandu::ui
