// The test input's steps, frame by frame.
#include "ui/input_player.h"

#include <fmt/format.h>

#include "ui/kit/item_locator.h"

namespace vandu::ui {

namespace {

// Turns scripted steps into mouse, key and text input, a frame at a time. Control alternates in
// feed between waiting for calm frames and acting on a step; act moves part_ forward and returns
// true once the step is over, which sends feed back to waiting. Clicks change the remembered
// pointer and button, which feed copies into io after act has run, while keys and text go into io
// directly.
ImGuiKey_ toolkit_key(InputKey key) {
  switch (key) {
    case InputKey::Enter:
      return ImGuiKey_Enter;
    case InputKey::Tab:
      return ImGuiKey_Tab;
    case InputKey::Space:
      return ImGuiKey_Space;
    case InputKey::Escape:
      return ImGuiKey_Escape;
    case InputKey::Backspace:
      return ImGuiKey_Backspace;
    case InputKey::Up:
      return ImGuiKey_UpArrow;
    case InputKey::Down:
      return ImGuiKey_DownArrow;
    case InputKey::Left:
      return ImGuiKey_LeftArrow;
    case InputKey::Right:
      return ImGuiKey_RightArrow;
  }
  return ImGuiKey_Enter;
}

void set_key(ImGuiIO& io, InputKey key, bool down) {
  const int index = io.KeyMap[toolkit_key(key)];
  // KeyMap holds a negative index for a key the platform layer has not mapped; such a key is
  // skipped, as it would index outside KeysDown.
  if (index >= 0 && index < static_cast<int>(IM_ARRAYSIZE(io.KeysDown))) {
    io.KeysDown[index] = down;
  }
}

}  // namespace

InputPlayer::InputPlayer(std::vector<InputStep> steps) : steps_(std::move(steps)) {}

[[nodiscard]] std::expected<void, std::string> InputPlayer::feed(ImGuiIO& io, bool settled,
                                                                 platform::MonoTime now) {
  if (phase_ == Phase::Waiting) {
    if (!waiting_started_) {
      waiting_started_ = true;
      waiting_since_ = now;
    }
    // One unsettled frame restarts the count: two settled, one unsettled, three settled give 1, 2,
    // 0, 1, 2, 3, and the step begins in that last frame.
    calm_ = settled ? calm_ + 1 : 0;
    if ((calm_ >= kCalmFrames || now - waiting_since_ > kInputStepWait) && next_ < steps_.size()) {
      phase_ = Phase::Acting;
      part_ = 0;
      // The same clock now limits the search for a click's item.
      waiting_since_ = now;
    }
  }
  if (phase_ == Phase::Acting) {
    const InputStep& step = steps_[next_];
    if (act(io, step)) {
      ++next_;
      phase_ = Phase::Waiting;
      calm_ = 0;
      waiting_started_ = false;
    } else if (step.kind == InputStep::Kind::Click && part_ == 0 &&
               now - waiting_since_ > kInputStepWait) {
      return std::unexpected(
          fmt::format("the test input found nothing labelled \"{}\" to click", step.text));
    }
  }
  // The pointer is the script's alone, so that what the window's own pointer hovers never shows.
  io.MousePos = mouse_;
  io.MouseDown[0] = mouse_down_;
  return {};
}

bool InputPlayer::act(ImGuiIO& io, const InputStep& step) {
  switch (step.kind) {
    case InputStep::Kind::Click:
      // Hover, press and let go in three frames, as the toolkit's buttons expect; then the
      // pointer leaves, so that nothing stays hovered.
      if (part_ == 0) {
        const auto item = kit::find_item(step.text);
        if (!item) {
          // part_ stays 0, so the next frame searches again until feed gives up.
          return false;
        }
        mouse_ = item->centre();
      } else if (part_ == 1) {
        mouse_down_ = true;
      } else if (part_ == 2) {
        mouse_down_ = false;
      } else {
        mouse_ = ImVec2(-FLT_MAX, -FLT_MAX);
        return true;
      }
      ++part_;
      return false;
    case InputStep::Kind::Type:
      io.AddInputCharactersUTF8(step.text.c_str());
      return true;
    case InputStep::Kind::Key:
      set_key(io, step.key, part_ == 0);
      // The first call presses and returns false, the second lets go and returns true.
      return part_++ == 1;
  }
  return true;
}

}  // namespace vandu::ui
