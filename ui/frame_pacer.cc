// The frame loop's waits.
#include "ui/frame_pacer.h"

#include <algorithm>

namespace vandu::ui {

std::chrono::duration<double> FramePacer::wait_before_frame(platform::MonoTime now,
                                                            platform::MonoTime due) const {
  // A due time that has already passed also gives zero, so the result is never negative.
  if (frames_owed_ > 0 || due <= now) {
    return std::chrono::duration<double>::zero();
  }
  return due - now;
}

void FramePacer::frame_drawn() {
  // Frames drawn because they were due also end here with none owed, so the count stops at 0.
  frames_owed_ = std::max(frames_owed_ - 1, 0);
}

bool FramePacer::should_present(std::uint64_t fingerprint) {
  // Before the first frame `shown_` is empty, which equals no fingerprint.
  if (!repaint_ && shown_ == fingerprint) {
    return false;
  }
  repaint_ = false;
  shown_ = fingerprint;
  return true;
}

}  // namespace vandu::ui
