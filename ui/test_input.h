// Input for tests and screenshot scripts, played into the window as if the user gave it, so that
// they can reach every screen without a window manager or a tool of their own. A script holds one
// step a line:
//
//   click LABEL   clicks the item of the widget kit whose shown label is LABEL ("Sign in")
//   type TEXT     types TEXT (everything after the blank) into the focused field
//   key NAME      presses and releases Enter, Tab, Space, Escape, Backspace, Up, Down, Left or
//                 Right
//
// Blank lines and lines that begin with '#' are skipped. Each step waits until the requests of
// the one before it are answered.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vandu::ui {

enum class InputKey { Enter, Tab, Space, Escape, Backspace, Up, Down, Left, Right };

struct InputStep {
  enum class Kind { Click, Type, Key };
  Kind kind = Kind::Click;
  std::string text;  // Click: the label; Type: the characters
  InputKey key = InputKey::Enter;
  bool operator==(const InputStep&) const = default;
};

// The steps, or the first malformed line: "line {n}: {what is wrong}".
[[nodiscard]] std::expected<std::vector<InputStep>, std::string> parse_test_input(
    std::string_view script);

}  // namespace vandu::ui
