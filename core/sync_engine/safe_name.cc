// Windows-safe names.
#include "core/sync_engine/safe_name.h"

#include <algorithm>
#include <array>

namespace vandu {
namespace {

bool is_forbidden(char c) {
  // Without the cast, a signed char would make the bytes of a multi-byte UTF-8 character negative,
  // and so below 0x20.
  const auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20) {
    return true;
  }
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      return false;
  }
}

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_reserved_device(std::string_view stem) {
  std::string upper(stem);
  for (char& c : upper) {
    c = ascii_upper(c);
  }
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view reserved : kPlain) {
    if (upper == reserved) {
      return true;
    }
  }
  // The digit must be 1 to 9: "com1" matches, "COM0" and "COM10" do not.
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT"))) {
    return upper[3] >= '1' && upper[3] <= '9';
  }
  return false;
}

}  // namespace

// Different names can come out equal ("a?" and "a*" both give "a_"); assign_names tells such
// siblings apart.
std::string windows_safe_name(std::string_view name) {
  std::string safe(name);
  for (char& c : safe) {
    if (is_forbidden(c)) {
      c = '_';
    }
  }
  // Replaces the whole trailing run, so "a. ." becomes "a___".
  for (auto it = safe.rbegin(); it != safe.rend() && (*it == '.' || *it == ' '); ++it) {
    *it = '_';
  }
  // Without a dot the stem is the whole name: "aux" becomes "aux_", "con.txt" becomes "con_.txt".
  const std::size_t stem_end = std::min(safe.find('.'), safe.size());
  if (is_reserved_device(std::string_view(safe).substr(0, stem_end))) {
    safe.insert(stem_end, 1, '_');
  }
  return safe;
}

}  // namespace vandu
