// The window shell: opens the window (GLFW with an OpenGL 3 context), sets up the toolkit (Dear
// ImGui with the theme's fonts and style), builds the application and runs the frame loop on
// the calling thread until the window closes. The loop sleeps in the event wait between frames
// (see FramePacer) and wakes for input, for the application's next due frame, and for a Waker;
// a frame that looks like the one on the screen is laid out but not rendered again.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/app.h"
#include "ui/font_sources.h"
#include "ui/launch_options.h"
#include "ui/raise_signal.h"
#include "ui/test_input.h"
#include "ui/waker.h"

namespace vandu::ui {

// Straight (not premultiplied) RGBA pixels, top row first.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

struct WindowOptions {
  std::string title = "Vandu";
  int width = 940;  // inner size at start, in screen points
  int height = 640;
  int min_width = 780;
  int min_height = 540;
  // The window's icon; without one the desktop shows its default.
  std::optional<RgbaImage> icon;
  FontFiles fonts = installed_font_files();
  // Draws the given number of frames in a row with no request of the application on its way
  // (or once kScreenshotAnswerWait has passed), saves the last and ends (tests and screenshot
  // scripts).
  std::optional<ScreenshotRequest> screenshot;
  // Test input played once the application has the answers to its first requests; a
  // screenshot is taken once it has been played.
  std::optional<std::vector<InputStep>> input;
  // Asks the window to come forward (a second start of the program).
  std::shared_ptr<RaiseSignal> raise;
  // Hears the lines meant for standard error (fonts that could not be used).
  std::function<void(std::string_view line)> warn;
};

// How long a screenshot waits for the application's requests to be answered.
inline constexpr std::chrono::seconds kScreenshotAnswerWait{20};

// Builds the application once the window and the toolkit are ready. The waker stays valid
// for as long as anyone holds it, also after the window has closed (it then does nothing).
using AppFactory = std::function<std::unique_ptr<App>(std::shared_ptr<Waker> waker)>;

// Runs the window until it closes; the error is the diagnostic text for standard error.
[[nodiscard]] std::expected<void, std::string> run_window_shell(const WindowOptions& options,
                                                                const AppFactory& make_app);

}  // namespace vandu::ui
