// The window as the X server sees it, for tests under Xvfb: found by its process and title,
// its size and size hints, and the close request that a window manager's close button sends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

struct _XDisplay;

namespace vandu::ui::testing {

struct WindowFacts {
  unsigned long id = 0;
  int width = 0;
  int height = 0;
  std::optional<int> min_width;  // from WM_NORMAL_HINTS
  std::optional<int> min_height;
};

class X11Probe {
 public:
  X11Probe();  // opens $DISPLAY
  ~X11Probe();
  X11Probe(const X11Probe&) = delete;
  X11Probe& operator=(const X11Probe&) = delete;

  bool connected() const { return display_ != nullptr; }

  // The top-level window of process `pid` titled `title`, once it is there; none after `limit`.
  std::optional<WindowFacts> wait_for_window(pid_t pid, const std::string& title,
                                             std::chrono::milliseconds limit);

  // Sends WM_DELETE_WINDOW, as a close button does.
  void request_close(unsigned long window);

  // Hides the window as another client may (no window manager runs under the tests), and takes
  // the keyboard focus away from every window.
  void hide_and_unfocus(unsigned long window);
  // Whether the window is shown and has the keyboard focus.
  bool shown_and_focused(unsigned long window);

 private:
  std::optional<WindowFacts> find_window(pid_t pid, const std::string& title);
  ::_XDisplay* display_ = nullptr;
};

}  // namespace vandu::ui::testing
