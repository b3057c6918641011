/*
 * Turns sync modes and status words into their fixed names and back. Each enum has one constant
 * table, and two templates search it from the top, one by value and one by text, so both
 * directions read the same row and cannot drift apart.
 */
#include "core/progress/sync_mode.h"

#include <array>
#include <utility>

namespace vandu {
namespace {

// The count must match the rows: a spare entry would hold the zero enumerator with an empty name,
// and an empty text would then be found.
constexpr std::array<std::pair<SyncMode, std::string_view>, 3> kModeNames = {{
    {SyncMode::Sync, "sync"},
    {SyncMode::DownloadOnly, "download_only"},
    {SyncMode::BackupOnly, "backup_only"},
}};

constexpr std::array<std::pair<SyncStatus, std::string_view>, 6> kStatusNames = {{
    {SyncStatus::Idle, "idle"},
    {SyncStatus::Syncing, "syncing"},
    {SyncStatus::Paused, "paused"},
    {SyncStatus::StorageFull, "storage_full"},
    {SyncStatus::OverLimit, "over_limit"},
    {SyncStatus::Error, "error"},
}};

// A value without a row gives an empty view.
template <typename Enum, std::size_t N>
std::string_view name_of(const std::array<std::pair<Enum, std::string_view>, N>& names,
                         Enum value) {
  for (const auto& [v, name] : names) {
    if (v == value) {
      return name;
    }
  }
  return {};
}

// The match is exact, so "Sync" gives none.
template <typename Enum, std::size_t N>
std::optional<Enum> value_of(const std::array<std::pair<Enum, std::string_view>, N>& names,
                             std::string_view name) {
  for (const auto& [v, n] : names) {
    if (n == name) {
      return v;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view sync_mode_name(SyncMode mode) {
  return name_of(kModeNames, mode);
}

std::optional<SyncMode> sync_mode_from_name(std::string_view name) {
  return value_of(kModeNames, name);
}

std::string_view sync_status_name(SyncStatus status) {
  return name_of(kStatusNames, status);
}

std::optional<SyncStatus> sync_status_from_name(std::string_view name) {
  return value_of(kStatusNames, name);
}

}  // namespace vandu
