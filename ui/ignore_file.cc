// Building and reading the window's layout of `.vanduignore`.
#include "ui/ignore_file.h"

#include <array>
#include <optional>
#include <vector>

#include "core/crypto/unicode.h"

namespace vandu::ui {

namespace {

constexpr std::string_view kHeader =
    "# Vandu ignore rules. One pattern per line: * is any run of characters, ? is one "
    "character,\n"
    "# a trailing / means folders only, a leading / means from the top folder, # starts a "
    "comment.\n";
// The prefixes by which the header's two lines are known when read back.
constexpr std::array<std::string_view, 2> kHeaderStarts = {"# Vandu ignore rules",
                                                           "# a trailing /"};
constexpr std::string_view kPresetMarker = "# preset: ";
// Written before own rules that would otherwise read as a preset block.
constexpr std::string_view kOwnRulesMarker = "# Your own rules:";

constexpr std::array<std::string_view, 6> kTempPatterns = {"*.tmp",    "*.temp",    "~$*",
                                                           ".~lock.*", "Thumbs.db", ".DS_Store"};
constexpr std::array<std::string_view, 1> kLogPatterns = {"*.log"};
constexpr std::array<std::string_view, 7> kVideoPatterns = {"*.mp4", "*.mov", "*.mkv", "*.avi",
                                                            "*.wmv", "*.m4v", "*.webm"};
constexpr std::array<std::string_view, 5> kArchivePatterns = {"*.zip", "*.7z", "*.rar", "*.iso",
                                                              "*.img"};
constexpr std::array<std::string_view, 2> kProgramPatterns = {"*.exe", "*.msi"};
constexpr std::array<std::string_view, 6> kDeveloperPatterns = {
    "node_modules/", ".git/", "target/", "__pycache__/", ".venv/", ".gradle/"};

constexpr std::array<IgnorePreset, 6> kPresets = {{
    {"temp", "Temporary and system files", kTempPatterns},
    {"logs", "Log files", kLogPatterns},
    {"video", "Video files", kVideoPatterns},
    {"archives", "Archives and disk images", kArchivePatterns},
    {"programs", "Programs and installers", kProgramPatterns},
    {"dev", "Developer folders", kDeveloperPatterns},
}};

bool is_blank(std::string_view line) {
  return trim_white_space_view(line).empty();
}

// The lines of a text split at line feeds, a carriage return before each line feed dropped; the
// empty piece after a final line feed is no line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The lines with the blank ones at both ends dropped, joined by line feeds.
std::string join_inner_lines(std::span<const std::string_view> lines) {
  std::size_t first = 0;
  std::size_t last = lines.size();
  while (first < last && is_blank(lines[first])) {
    ++first;
  }
  while (last > first && is_blank(lines[last - 1])) {
    --last;
  }
  std::string joined;
  for (std::size_t i = first; i < last; ++i) {
    if (i > first) {
      joined += '\n';
    }
    joined += lines[i];
  }
  return joined;
}

// The own rules as they are written: line feeds for line ends, no blank lines at the start and
// no white space at the end.
std::string written_own_rules(std::string_view own_rules) {
  const std::vector<std::string_view> lines = split_lines(own_rules);
  std::string text = join_inner_lines(lines);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\v' ||
                           text.back() == '\f' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

const IgnorePreset* preset_named(std::string_view key) {
  for (const IgnorePreset& preset : kPresets) {
    if (preset.key == key) {
      return &preset;
    }
  }
  return nullptr;
}

// The preset whose block starts at `lines[at]`, with exactly its patterns and then an empty line
// or the end of the file; sets `next` to the line after the block.
const IgnorePreset* preset_block_at(std::span<const std::string_view> lines, std::size_t at,
                                    std::size_t& next) {
  const std::string_view marker = trim_white_space_view(lines[at]);
  if (!marker.starts_with(kPresetMarker)) {
    return nullptr;
  }
  const IgnorePreset* preset =
      preset_named(trim_white_space_view(marker.substr(kPresetMarker.size())));
  if (preset == nullptr) {
    return nullptr;
  }
  std::size_t line = at + 1;
  for (std::string_view pattern : preset->patterns) {
    if (line >= lines.size() || trim_white_space_view(lines[line]) != pattern) {
      return nullptr;
    }
    ++line;
  }
  if (line < lines.size() && !is_blank(lines[line])) {
    return nullptr;
  }
  next = line;
  return preset;
}

std::string build(const IgnoreChoices& choices, std::string_view own_rules, bool mark_own_rules) {
  std::string text(kHeader);
  text += '\n';
  for (const IgnorePreset& preset : kPresets) {
    if (!choices.ticked_presets.contains(std::string(preset.key))) {
      continue;
    }
    text += kPresetMarker;
    text += preset.key;
    text += '\n';
    for (std::string_view pattern : preset.patterns) {
      text += pattern;
      text += '\n';
    }
    text += '\n';
  }
  if (!own_rules.empty()) {
    if (mark_own_rules) {
      text += kOwnRulesMarker;
      text += '\n';
    }
    text += own_rules;
    text += '\n';
  }
  return text;
}

}  // namespace

std::span<const IgnorePreset> ignore_presets() {
  return kPresets;
}

std::string build_ignore_file(const IgnoreChoices& choices) {
  IgnoreChoices written;
  for (const std::string& key : choices.ticked_presets) {
    if (preset_named(key) != nullptr) {
      written.ticked_presets.insert(key);
    }
  }
  written.own_rules = written_own_rules(choices.own_rules);
  std::string text = build(written, written.own_rules, false);
  if (read_ignore_choices(text) != written) {
    text = build(written, written.own_rules, true);
  }
  return text;
}

IgnoreChoices read_ignore_choices(std::string_view text) {
  IgnoreChoices choices;
  if (!is_well_formed_utf8(text)) {
    return choices;
  }
  const std::vector<std::string_view> lines = split_lines(text);
  std::size_t at = 0;
  while (at < lines.size() && at < kHeaderStarts.size() &&
         trim_white_space_view(lines[at]).starts_with(kHeaderStarts[at])) {
    ++at;
  }
  const auto skip_blank = [&] {
    while (at < lines.size() && is_blank(lines[at])) {
      ++at;
    }
  };
  skip_blank();
  std::size_t next = 0;
  while (at < lines.size()) {
    const IgnorePreset* preset = preset_block_at(lines, at, next);
    if (preset == nullptr) {
      break;
    }
    choices.ticked_presets.insert(std::string(preset->key));
    at = next;
    skip_blank();
  }
  if (at < lines.size() && lines[at] == kOwnRulesMarker) {
    ++at;
  }
  choices.own_rules = join_inner_lines(std::span(lines).subspan(at));
  return choices;
}

bool has_rules(const IgnoreChoices& choices) {
  return !choices.ticked_presets.empty() || !is_blank(choices.own_rules);
}

}  // namespace vandu::ui
