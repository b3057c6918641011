// The names of the activity kinds, as records carry them.
#include <array>
#include <utility>

#include "core/progress/progress.h"

namespace vandu {
namespace {

// One table serves both directions, so a new kind needs a row here and a larger count. A count
// above the number of rows would leave entries with an empty name.
constexpr std::array<std::pair<ActivityKind, std::string_view>, 8> kKindNames = {{
    {ActivityKind::Downloaded, "downloaded"},
    {ActivityKind::Uploaded, "uploaded"},
    {ActivityKind::RemovedLocal, "removed_local"},
    {ActivityKind::TrashedRemote, "trashed_remote"},
    {ActivityKind::Conflict, "conflict"},
    {ActivityKind::Error, "error"},
    {ActivityKind::Moved, "moved"},
    {ActivityKind::Other, "other"},
}};

}  // namespace

// A kind without a row is named "other", and therefore reads back as Other.
std::string_view activity_kind_name(ActivityKind kind) {
  for (const auto& [k, name] : kKindNames) {
    if (k == kind) {
      return name;
    }
  }
  return "other";
}

// Matches exactly, case included; an unknown name gives none rather than Other.
std::optional<ActivityKind> activity_kind_from_name(std::string_view name) {
  for (const auto& [k, n] : kKindNames) {
    if (n == name) {
      return k;
    }
  }
  return std::nullopt;
}

}  // namespace vandu
