// The window's state: the current screen and the decisions that a frame takes before anything
// is drawn. It belongs to the main thread and knows nothing of the toolkit, so that tests drive
// it with a fake clock and read what the next frame would show.
#pragma once

#include <chrono>

#include "platform/clock.h"
#include "ui/screen.h"

namespace vandu::ui {

// The longest time between two frames while nothing happens: screens show times that move
// ("Checked 5 s ago"), and it bounds how long an answer waits if no one wakes the loop.
inline constexpr std::chrono::milliseconds kLongestFrameGap{300};

class App {
 public:
  explicit App(const platform::Clock& clock);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The steps of a frame that come before drawing; the window shell calls it once per frame.
  void update();

  Screen screen() const { return screen_; }
  void show(Screen screen) { screen_ = screen; }

  // The window closes instead of drawing its next frame.
  void request_close() { close_requested_ = true; }
  bool close_requested() const { return close_requested_; }

  // When the next frame must be drawn even if no input arrives.
  platform::MonoTime next_frame_due() const { return last_update_ + kLongestFrameGap; }

  const platform::Clock& clock() const { return clock_; }

 private:
  const platform::Clock& clock_;
  Screen screen_ = Screen::SignIn;
  bool close_requested_ = false;
  platform::MonoTime last_update_;
};

}  // namespace vandu::ui
