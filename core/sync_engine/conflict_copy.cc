/*
 * Moves an item to a free name that carries the device and the time, without replacing what
 * another writer puts there. move_to_conflict_copy fixes the device name, then in each round
 * stamps the time, has conflict_copy_name look for a free name and tries the rename. The lookup
 * only proposes a name; the no-replace rename decides, and a name taken meanwhile starts another
 * round.
 */
#include "core/sync_engine/conflict_copy.h"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>

#include "core/crypto/unicode.h"
#include "core/sync_engine/relative_path.h"
#include "platform/environment.h"
#include "platform/try.h"

namespace vandu {
namespace {

// A name taken between the free-name check and the rename moves on to the next candidate; a
// race that keeps taking names is given up after this many rounds.
constexpr int kRenameRounds = 64;

// The name becomes part of a file name, so a separator in it would change the folder the copy
// lands in.
bool usable_device_name(std::string_view name) {
  if (name.empty() || to_valid_utf8(name) != name) {
    return false;
  }
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '/' || c == '\\') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string conflict_device_name() {
  const std::optional<std::string> host = platform::host_name();
  if (!host) {
    return "device";
  }
  // The computer's own name, without the domain that a fully qualified host name carries.
  std::string name = host->substr(0, host->find('.'));
  // A host name that starts with a dot leaves an empty name here and so also falls back.
  return usable_device_name(name) ? name : "device";
}

std::string conflict_time_stamp(std::int64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds at{seconds(unix_seconds)};
  // Rounds down even before 1970, so the time of day is never negative: -1 gives 1969-12-31
  // 23-59-59, in UTC.
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count());
}

std::string first_conflict_candidate(std::string_view relative, std::string_view device,
                                     std::string_view stamp) {
  const std::size_t slash = relative.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash + 1);
  const std::string_view name =
      slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  // Searched in the last component only, so a dot in a folder's name does not split the path. With
  // device `laptop`, `docs/a.tar.gz` becomes `docs/a.tar (conflicted copy laptop <stamp>).gz`.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    return fmt::format("{}{} (conflicted copy {} {})", folder, name, device, stamp);
  }
  return fmt::format("{}{} (conflicted copy {} {}).{}", folder, name.substr(0, dot), device, stamp,
                     name.substr(dot + 1));
}

std::string numbered_conflict_candidate(std::string_view first, std::uint64_t n) {
  const std::size_t dot = first.rfind('.');
  // The last dot starts an extension only if no slash follows it and it does not open the name. So
  // `docs/a.txt` with 2 gives `docs/a 2.txt`, while `docs.old/notes` gives `docs.old/notes 2` and
  // `docs/.rc` gives `docs/.rc 2`.
  const bool before_extension = dot != std::string_view::npos && dot > 0 &&
                                first.find('/', dot) == std::string_view::npos &&
                                first[dot - 1] != '/';
  if (!before_extension) {
    return fmt::format("{} {}", first, n);
  }
  return fmt::format("{} {}{}", first.substr(0, dot), n, first.substr(dot));
}

[[nodiscard]] std::expected<std::string, SyncError> conflict_copy_name(platform::SyncRoot& root,
                                                                       std::string_view relative,
                                                                       std::string_view device,
                                                                       std::int64_t unix_seconds) {
  const std::string first =
      first_conflict_candidate(relative, device, conflict_time_stamp(unix_seconds));
  std::string candidate = first;
  for (std::uint64_t n = 2;; ++n) {
    // Checked for each candidate, since the added text or number can turn an acceptable path into
    // one that is refused.
    VANDU_TRY_VOID(check_relative_path(candidate));
    if (!root.metadata(candidate)) {
      return candidate;
    }
    // Built from `first` and not from the last candidate, so the numbers run 2, 3, 4 and do not
    // pile up in the name.
    candidate = numbered_conflict_candidate(first, n);
  }
}

[[nodiscard]] std::expected<std::string, SyncError> move_to_conflict_copy(
    platform::SyncRoot& root, std::string_view relative, const platform::Clock& clock) {
  return move_to_conflict_copy(root, relative, clock, relative);
}

// `relative` gives the copy its folder and name, while `source` is the item that is moved; the two
// may differ.
[[nodiscard]] std::expected<std::string, SyncError> move_to_conflict_copy(
    platform::SyncRoot& root, std::string_view relative, const platform::Clock& clock,
    std::string_view source) {
  const std::string device = conflict_device_name();
  platform::OsError last = platform::OsError::from_errno(EEXIST);
  for (int round = 0; round < kRenameRounds; ++round) {
    // The clock is read again in each round, so a later round may carry a newer stamp.
    const auto now = std::chrono::floor<std::chrono::seconds>(clock.system_now());
    VANDU_TRY(std::string copy,
              conflict_copy_name(root, relative, device, now.time_since_epoch().count()));
    auto renamed = root.rename(source, copy, platform::RenameMode::NoReplace);
    if (renamed) {
      return copy;
    }
    // Only a taken name is worth another round; other failures are returned at once.
    if (renamed.error().code != EEXIST) {
      return std::unexpected(SyncError::from_io(renamed.error()));
    }
    last = renamed.error();
  }
  // Each rename failed, so these rounds have left the item under `source`.
  return std::unexpected(SyncError::from_io(last));
}

}  // namespace vandu
