// When the frame loop draws. It sleeps in the toolkit's event wait until input arrives or the
// application's next frame is due, so that an idle window costs next to nothing; after input it
// draws a few frames at once, since the toolkit shows some effects of an event (a toggled box,
// a moved focus, a grown card) only one or two frames later.
#pragma once

#include <chrono>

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

 private:
  int frames_owed_ = 1 + kSettleFrames;  // the first frames lay the window out
};

}  // namespace vandu::ui
