// The layout of `.vanduignore` as the window writes it and reads it back into its editor: two
// header lines and an empty line, then one block per ticked preset (the line "# preset: {key}",
// the preset's patterns, an empty line), then the user's own rules. The engine reads the same
// file as plain rules (core/sync_engine/ignore_rules.h); the blocks are only comments and
// patterns to it.
//
// Reading back gives exactly what was written. A preset block is recognised only at the top of
// the file and only with its own patterns, so a rule the user added inside a block, or a block
// of a key the window does not know, comes back as the user's own; own rules that would read as
// a preset block are written after a line that marks where the own rules begin.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>

namespace vandu::ui {

struct IgnorePreset {
  std::string_view key;
  std::string_view label;
  std::span<const std::string_view> patterns;
};

// The six presets, in the order they are shown and written.
std::span<const IgnorePreset> ignore_presets();

// What the editor holds: the ticked presets' keys and the user's own rules.
struct IgnoreChoices {
  std::set<std::string> ticked_presets;
  std::string own_rules;

  bool operator==(const IgnoreChoices&) const = default;
};

// The file's text; every line ends with a line feed. Keys that name no preset are left out.
std::string build_ignore_file(const IgnoreChoices& choices);

// The editor's contents from a file's text. Text that is not UTF-8 gives an empty editor.
IgnoreChoices read_ignore_choices(std::string_view text);

// Whether the choices leave anything out (else the window removes the file).
bool has_rules(const IgnoreChoices& choices);

}  // namespace vandu::ui
