// Reading and matching the ignore rules, and the fixed filters beside them.
#include "core/sync_engine/ignore_rules.h"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/crypto/unicode.h"

namespace vandu {
namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Text counts as valid when converting it to valid UTF-8 leaves it unchanged.
bool is_valid_utf8(std::string_view text) {
  return is_ascii(text) || to_valid_utf8(text) == text;
}

// Lower case by the full Unicode mapping, decoded into characters. ASCII text, by far the most
// common, is mapped without a round trip through ICU.
std::u32string lower_case_characters(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  if (is_ascii(text)) {
    for (char c : text) {
      out.push_back(static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    return out;
  }
  const std::string lower = lower_case(text);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(lower.data());
  const auto length = static_cast<int32_t>(lower.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    // U8_NEXT moves i past the character itself, so the loop has no step of its own; an ill-formed
    // sequence gives a negative value, stored as U+FFFD.
    U8_NEXT(bytes, i, length, c);
    out.push_back(static_cast<char32_t>(c < 0 ? 0xFFFD : c));
  }
  return out;
}

// '?' takes one character, '*' any run; on a mismatch the last '*' takes one more character.
bool wildcard_match(std::u32string_view pattern, std::u32string_view subject) {
  std::size_t p = 0;
  std::size_t s = 0;
  std::size_t star = std::u32string_view::npos;
  std::size_t star_subject = 0;
  while (s < subject.size()) {
    // The star is tested before the literal comparison, so a '*' in the subject cannot use up the
    // pattern's star as an ordinary character. The star starts out taking nothing, and both
    // positions are kept for a retry.
    if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      star_subject = s;
    } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == subject[s])) {
      ++p;
      ++s;
    } else if (star != std::u32string_view::npos) {
      // Going back to the last star is enough, since a later star can take whatever an earlier one
      // might have. With "*.log" and "a.log.log", the first ".log" uses up the pattern at s = 5
      // with text left over; the star then takes more until the second ".log" ends both together.
      p = star + 1;
      s = ++star_subject;
    } else {
      return false;
    }
  }
  // Stars left over match the empty run, so "a*" matches "a".
  while (p < pattern.size() && pattern[p] == U'*') {
    ++p;
  }
  return p == pattern.size();
}

}  // namespace

std::vector<IgnoreRule> parse_ignore_rules(std::string_view text) {
  std::vector<IgnoreRule> rules;
  if (!is_valid_utf8(text)) {
    return rules;
  }
  std::size_t start = 0;
  // With start equal to the size, the last line is empty and is skipped; start then becomes size +
  // 1 and ends the loop. Empty text and a final newline both end this way.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    if (raw.ends_with('\r')) {
      raw.remove_suffix(1);
    }
    const std::string line = trim_white_space(raw);
    if (line.empty() || line.starts_with('#')) {
      continue;
    }
    IgnoreRule rule;
    // Read before the slashes are stripped, as the pattern itself no longer shows them.
    rule.dir_only = line.ends_with('/');
    std::string_view rest = line;
    while (rest.ends_with('/')) {
      rest.remove_suffix(1);
    }
    const bool leading_slash = rest.starts_with('/');
    while (rest.starts_with('/')) {
      rest.remove_prefix(1);
    }
    // A line of slashes alone names nothing.
    if (rest.empty()) {
      continue;
    }
    rule.anchored = leading_slash || rest.find('/') != std::string_view::npos;
    rule.pattern = lower_case_characters(rest);
    rules.push_back(std::move(rule));
  }
  return rules;
}

std::expected<std::vector<IgnoreRule>, std::string> read_ignore_rules(platform::SyncRoot& root) {
  auto file = root.open_for_reading(kIgnoreFileName);
  if (!file) {
    if (file.error().code == ENOENT) {
      return std::vector<IgnoreRule>{};
    }
    return std::unexpected(file.error().text());
  }
  auto metadata = file->metadata();
  if (!metadata) {
    return std::unexpected(metadata.error().text());
  }
  if (metadata->size > kIgnoreFileMaxBytes) {
    return std::unexpected(
        fmt::format("it is larger than the {} bytes it may have", kIgnoreFileMaxBytes));
  }
  auto text = file->read_all();
  if (!text) {
    return std::unexpected(text.error().text());
  }
  // Checked again on what was really read, because the file may have grown since its metadata was
  // taken.
  if (text->size() > kIgnoreFileMaxBytes) {
    return std::unexpected(
        fmt::format("it is larger than the {} bytes it may have", kIgnoreFileMaxBytes));
  }
  // Checked here because parse_ignore_rules answers invalid text with an empty list, which would
  // look like a file without rules.
  if (!is_valid_utf8(*text)) {
    return std::unexpected(std::string("it is not valid UTF-8 text"));
  }
  return parse_ignore_rules(*text);
}

// Tests the item alone, not the folders above it: the rule "build/" matches the folder "build" but
// not the file "build/a.o".
bool matches_ignore_rules(std::span<const IgnoreRule> rules, std::string_view relative_path,
                          bool is_folder) {
  if (rules.empty()) {
    return false;
  }
  const std::u32string path = lower_case_characters(relative_path);
  const std::size_t slash = path.rfind(U'/');
  const std::u32string_view last_name = slash == std::u32string::npos
                                            ? std::u32string_view(path)
                                            : std::u32string_view(path).substr(slash + 1);
  for (const IgnoreRule& rule : rules) {
    if (rule.dir_only && !is_folder) {
      continue;
    }
    if (wildcard_match(rule.pattern, rule.anchored ? std::u32string_view(path) : last_name)) {
      return true;
    }
  }
  return false;
}

// Expects a bare name: given a path such as "docs/~$a", the prefix test would fail.
bool is_builtin_ignored(std::string_view name) {
  static constexpr std::array<std::string_view, 3> kEqual = {"desktop.ini", "Thumbs.db",
                                                             ".vanduignore"};
  static constexpr std::array<std::string_view, 2> kPrefix = {"~$", ".~lock."};
  static constexpr std::array<std::string_view, 2> kSuffix = {".tmp", ".vandu-part"};
  return std::any_of(kEqual.begin(), kEqual.end(), [&](auto n) { return name == n; }) ||
         std::any_of(kPrefix.begin(), kPrefix.end(), [&](auto p) { return name.starts_with(p); }) ||
         std::any_of(kSuffix.begin(), kSuffix.end(), [&](auto s) { return name.ends_with(s); });
}

bool is_excluded(std::span<const std::string> excluded, std::string_view relative_path) {
  return std::any_of(excluded.begin(), excluded.end(), [&](const std::string& entry) {
    // The next character must be a slash, so "docs" covers "docs/a" but not "docs2". Entries must
    // not end in a slash: "docs/" would not cover "docs/a".
    return relative_path.starts_with(entry) &&
           (relative_path.size() == entry.size() || relative_path[entry.size()] == '/');
  });
}

}  // namespace vandu
