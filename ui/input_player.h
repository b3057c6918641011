// Plays the steps of a test input script into the toolkit's input, one step at a time, as if the
// user gave them: the mouse moves to an item found by its label, presses and lets go; keys go
// down and up; text arrives as typed. A step begins once the requests of the one before are
// answered (or a limit of time has passed), so that a script reads like what a user does.
#pragma once

#include <imgui.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "ui/test_input.h"

namespace vandu::ui {

// How long a step waits for the answers to the one before it, and for the item it clicks.
inline constexpr std::chrono::seconds kInputStepWait{20};

class InputPlayer {
 public:
  explicit InputPlayer(std::vector<InputStep> steps);

  // Called once per frame, after the window's own input has reached `io` and before the frame
  // is drawn; `settled` tells whether no request is on its way. The error names a click whose
  // item did not show within kInputStepWait.
  [[nodiscard]] std::expected<void, std::string> feed(ImGuiIO& io, bool settled,
                                                      platform::MonoTime now);

  // Every step has been played and its answers have come.
  bool done() const {
    return next_ == steps_.size() && phase_ == Phase::Waiting && calm_ >= kCalmFrames;
  }

 private:
  enum class Phase { Waiting, Acting };
  // Frames without a request on its way before the next step, so that its answers are drawn.
  static constexpr int kCalmFrames = 3;

  bool act(ImGuiIO& io, const InputStep& step);

  std::vector<InputStep> steps_;
  std::size_t next_ = 0;
  Phase phase_ = Phase::Waiting;
  int part_ = 0;  // of the step being acted
  int calm_ = 0;
  platform::MonoTime waiting_since_{};
  bool waiting_started_ = false;
  ImVec2 mouse_{-FLT_MAX, -FLT_MAX};
  bool mouse_down_ = false;
};

}  // namespace vandu::ui
