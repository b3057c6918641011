// When the frame loop draws, and when it shows what it drew. It sleeps in the toolkit's event
// wait until input arrives or the application's next frame is due; after input it draws a few
// frames at once, since the toolkit shows some effects of an event (a toggled box, a moved focus,
// a grown card) only one or two frames later. A frame whose picture is the one on the screen
// already is not rendered again, so that an idle window costs next to nothing: rendering and
// presenting are the costly part of a frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/clock.h"

namespace vandu::ui {

// Frames drawn without waiting after the one that handles an input.
inline constexpr int kSettleFrames = 2;

class FramePacer {
 public:
  // Input or a wake-up arrived: the frames that follow are drawn without waiting.
  void note_input() { frames_owed_ = 1 + kSettleFrames; }

  // How long the loop may wait for events before it draws, given when the application's next
  // frame is due; zero while frames are owed.
  std::chrono::duration<double> wait_before_frame(platform::MonoTime now,
                                                  platform::MonoTime due) const;

  void frame_drawn();

  // The window's picture was lost or its size changed: the next frame is shown even when it
  // looks the same.
  void note_repaint() {
    repaint_ = true;
    note_input();
  }

  // Whether a frame whose picture has this fingerprint is to be rendered and shown; it is then
  // remembered as the picture on the screen.
  bool should_present(std::uint64_t fingerprint);

 private:
  int frames_owed_ = 1 + kSettleFrames;  // the first frames lay the window out
  bool repaint_ = true;
  std::optional<std::uint64_t> shown_;
};

}  // namespace vandu::ui
