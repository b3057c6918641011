// Reading a test input script.
#include "ui/test_input.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace vandu::ui {

namespace {

// The size must equal the number of entries: a spare slot would hold an empty name paired with
// Enter, and a bare "key" would match it.
constexpr std::array<std::pair<std::string_view, InputKey>, 9> kKeys{{
    {"Enter", InputKey::Enter},
    {"Tab", InputKey::Tab},
    {"Space", InputKey::Space},
    {"Escape", InputKey::Escape},
    {"Backspace", InputKey::Backspace},
    {"Up", InputKey::Up},
    {"Down", InputKey::Down},
    {"Left", InputKey::Left},
    {"Right", InputKey::Right},
}};

[[nodiscard]] std::expected<InputStep, std::string> parse_step(std::string_view line) {
  const std::size_t blank = line.find(' ');
  const std::string_view word = line.substr(0, blank);
  // Splits at the first blank only, so "type  a b" keeps " a b". Without the npos test, npos + 1
  // wraps to 0 and a bare "click" would take itself as its label.
  const std::string_view rest =
      blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
  InputStep step;
  if (word == "click" || word == "type") {
    if (rest.empty()) {
      return std::unexpected(fmt::format("{} needs a text after it", word));
    }
    step.kind = word == "click" ? InputStep::Kind::Click : InputStep::Kind::Type;
    step.text = std::string(rest);
    return step;
  }
  if (word == "key") {
    for (const auto& [name, key] : kKeys) {
      if (rest == name) {
        step.kind = InputStep::Kind::Key;
        step.key = key;
        return step;
      }
    }
    return std::unexpected(fmt::format("no key is called \"{}\"", rest));
  }
  return std::unexpected(fmt::format("\"{}\" is not a step (click, type or key)", word));
}

}  // namespace

[[nodiscard]] std::expected<std::vector<InputStep>, std::string> parse_test_input(
    std::string_view script) {
  std::vector<InputStep> steps;
  std::size_t number = 0;
  while (!script.empty()) {
    ++number;
    const std::size_t end = script.find('\n');
    std::string_view line = script.substr(0, end);
    // A last line without a newline must empty the script here; the wrapped npos + 1 would restart
    // it forever.
    script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
    // With CRLF endings, "key Enter\r" would otherwise match no key.
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    // Only column one counts: an indented '#' reaches parse_step as an empty word and is refused.
    if (line.empty() || line.front() == '#') {
      continue;
    }
    auto step = parse_step(line);
    if (!step) {
      return std::unexpected(fmt::format("line {}: {}", number, step.error()));
    }
    steps.push_back(std::move(*step));
  }
  return steps;
}

}  // namespace vandu::ui
