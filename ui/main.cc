// vandu-ui: the window that talks to the Vandu service.
#include <fmt/format.h>

#include <cstdio>
#include <span>

#include "platform/clock.h"
#include "ui/app.h"
#include "ui/launch_options.h"
#include "ui/window_shell.h"

int main(int argc, char** argv) {
  using namespace vandu;
  const auto options = ui::parse_launch_options(std::span<const char* const>(argv + 1, argc - 1));
  if (!options) {
    fmt::print(stderr, "vandu-ui: {}\n", options.error());
    return 2;
  }
  ui::WindowOptions window;
  window.screenshot = options->screenshot;
  window.warn = [](std::string_view line) { fmt::print(stderr, "{}\n", line); };
  const auto ran = ui::run_window_shell(window, [](std::shared_ptr<ui::Waker>) {
    return std::make_unique<ui::App>(platform::real_clock());
  });
  if (!ran) {
    fmt::print(stderr, "vandu-ui: {}\n", ran.error());
    return 1;
  }
  return 0;
}
