// Reading the window's test-only command-line options.
#include "ui/launch_options.h"

#include <charconv>
#include <string_view>

namespace vandu::ui {

namespace {

constexpr int kMostFrames = 100000;

}  // namespace

// Options may come in either order, and a repeated one replaces the earlier value: "--frames 5
// --frames 7" leaves 7. An unknown argument is skipped alone, so the word after it is still
// examined as an option.
[[nodiscard]] std::expected<LaunchOptions, std::string> parse_launch_options(
    std::span<const char* const> args) {
  std::optional<std::filesystem::path> file;
  std::optional<int> frames;
  LaunchOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg != "--screenshot" && arg != "--frames" && arg != "--input") {
      continue;
    }
    if (i + 1 >= args.size()) {
      return std::unexpected(std::string(arg) + " needs a value");
    }
    // The next argument is taken as the value whatever it looks like, so "--screenshot --frames"
    // names a file called "--frames".
    const std::string_view value = args[++i];
    if (arg == "--input") {
      if (value.empty()) {
        return std::unexpected(std::string("--input needs a file name"));
      }
      options.input = std::filesystem::path(value);
      continue;
    }
    if (arg == "--screenshot") {
      if (value.empty()) {
        return std::unexpected(std::string("--screenshot needs a file name"));
      }
      file = std::filesystem::path(value);
      continue;
    }
    int count = 0;
    // The whole value must be a number: "12x" stops before its end, while an empty or overflowing
    // value sets the error.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
    if (error != std::errc() || end != value.data() + value.size() || count < 1 ||
        count > kMostFrames) {
      return std::unexpected("--frames takes a count from 1 to " + std::to_string(kMostFrames));
    }
    frames = count;
  }
  // Checked only after the loop, since --frames may precede --screenshot. Without a count, the
  // default comes from ScreenshotRequest itself.
  if (file) {
    options.screenshot = ScreenshotRequest{*file, frames.value_or(ScreenshotRequest{}.frames)};
  } else if (frames) {
    return std::unexpected(std::string("--frames goes with --screenshot FILE"));
  }
  return options;
}

}  // namespace vandu::ui
