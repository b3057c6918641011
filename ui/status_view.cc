// The status screen's decisions, rule by rule in the order the screen shows them.
#include "ui/status_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "ui/formatters.h"

namespace vandu::ui {

namespace {

// Turns the service's last status and the window's context into plain values for the status
// screen, keeping no state between calls. status_view is the entry: it takes the headline from
// status_line, chooses between the progress of a pass and the note, then adds the actions,
// problems, folder card and recent activity. Two clocks are in use: Unix seconds for ages and the
// time left, monotonic time for the pause after "Sync now".
constexpr std::size_t kProblemPathChars = 34;
constexpr std::size_t kActivityPathChars = 30;
// A current item's name longer than this shows only its end.
constexpr std::size_t kCurrentNameChars = 38;
// With the three dots in front this makes 38 again, so a shortened name is never longer than the
// longest one shown whole.
constexpr std::size_t kCurrentNameEnd = 35;

// A note from a pass that failed for want of the network, not for a fault to act on.
bool names_network_trouble(std::string_view note) {
  // Only ASCII letters are lowered, independent of the locale, so the words below must be in lower
  // case. They match anywhere: "Connection refused" contains "connection".
  std::string lower(note);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  constexpr std::array<std::string_view, 4> kWords = {"network error", "dns", "connection",
                                                      "timed out"};
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

// The order of the checks is their priority. A pause is named only when a folder is saved, a
// missing sync folder comes next, and the problem count is reached only when the sync status is
// Idle or absent.
StatusLine status_line(const DaemonStatus& status) {
  if (status.paused && status.saved_path) {
    return {"Paused", kMutedText};
  }
  if (!status.syncing_path) {
    return {"Not syncing", kMutedText};
  }
  switch (status.sync_status.value_or(SyncStatus::Idle)) {
    case SyncStatus::Syncing:
      if (status.progress && status.progress->total > 0) {
        const ProgressInfo& progress = *status.progress;
        // The count is capped at the total, so 12 done of 10 reads "10 of 10".
        return {fmt::format("{} {} of {}", progress.verb, std::min(progress.done, progress.total),
                            progress.total),
                kAccent};
      }
      return {"Checking for changes", kAccent};
    case SyncStatus::Paused:  // what the service reports when a pass left warnings
      return {"Needs attention", kAmber};
    case SyncStatus::StorageFull:
      return {"Storage full", kAmber};
    case SyncStatus::OverLimit:
      return {"Over storage limit", kAmber};
    case SyncStatus::Error:
      if (status.note && names_network_trouble(*status.note)) {
        return {"Offline - will retry", kMutedText};
      }
      return {"Needs attention", kRed};
    case SyncStatus::Idle:
      break;
  }
  if (status.problems.size() == 1) {
    return {"1 file can't sync", kAmber};
  }
  if (status.problems.size() > 1) {
    return {fmt::format("{} files can't sync", status.problems.size()), kAmber};
  }
  return {"Up to date", kAccent};
}

// Gives an empty text until an estimate has a basis: at least 5 items done and 8 seconds elapsed.
// Requiring done to be below total also keeps the unsigned subtraction below from wrapping.
std::string time_left(const ProgressInfo& progress, std::uint64_t now) {
  const std::uint64_t elapsed = seconds_between(progress.since, now);
  if (progress.done <= 4 || elapsed <= 7 || progress.done >= progress.total) {
    return {};
  }
  // Assumes the average pace so far holds. With 10 of 40 items done in 60 s, 30 * 60 / 10 gives
  // 180 s, shown as "about 3 min left".
  const double remaining = static_cast<double>(progress.total - progress.done) *
                           static_cast<double>(elapsed) / progress.done;
  if (remaining < 90) {
    return "less than a minute left";
  }
  return fmt::format("about {} min left", std::llround(remaining / 60));
}

ProgressView progress_view(const ProgressInfo& progress, std::uint64_t now) {
  ProgressView view;
  // Without a total there is nothing to divide by, so the fraction stays unset and only the verb
  // is shown.
  if (progress.total == 0) {
    view.detail = fmt::format("{}...", progress.verb);
    return view;
  }
  // The permille part adds the share of unfinished items: 3 done plus 500 permille is 3.5, which
  // fills 0.35 of a bar for 10 items. The cap keeps the fill at 1 when the counts overshoot.
  const double done = progress.done + progress.partial_permille / 1000.0;
  view.fraction = static_cast<float>(std::min(1.0, done / progress.total));
  std::string& detail = view.detail;
  // With several files active no single name would describe the work, so their number is shown
  // instead.
  if (progress.active >= 2) {
    detail = fmt::format("{} files at once", progress.active);
  } else if (progress.current) {
    const std::string& name = *progress.current;
    detail = count_chars(name) > kCurrentNameChars
                 ? fmt::format("...{}", last_chars(name, kCurrentNameEnd))
                 : name;
  }
  if (progress.current_bytes_done && progress.current_bytes_total &&
      *progress.current_bytes_total != 0) {
    detail += fmt::format("  ({} of {})", format_size(*progress.current_bytes_done),
                          format_size(*progress.current_bytes_total));
  }
  const std::string left = time_left(progress, now);
  if (!left.empty()) {
    // The dash is only a separator, so it is left out when the time stands alone.
    detail += detail.empty() ? left : fmt::format("  -  {}", left);
  }
  return view;
}

std::optional<ActionRow> action_row(const DaemonStatus& status, const StatusContext& context) {
  if (!status.saved_path) {
    return std::nullopt;
  }
  ActionRow row;
  // A saved folder that is neither syncing nor paused can only be started; a paused one gets
  // "Resume" through the flag below.
  row.start_syncing = !status.syncing_path && !status.paused;
  // True for less than 2500 ms after the last request: 1 s later it still holds, at exactly 2.5 s
  // it does not. The monotonic clock keeps changes of the system time out of this.
  row.checking =
      context.last_sync_now && context.monotonic_now - *context.last_sync_now < kSyncNowPause;
  // An absent sync status does not disable the button, because an empty optional differs from
  // OverLimit.
  row.sync_now_enabled = status.syncing_path && !status.paused &&
                         status.sync_status != SyncStatus::OverLimit && !row.checking;
  row.resume = status.paused;
  return row;
}

// The switch has no default label, so compilers can warn when a new kind is not handled; the last
// return serves values outside the enum.
bool has_show_link(ActivityKind kind) {
  switch (kind) {
    case ActivityKind::RemovedLocal:
    case ActivityKind::TrashedRemote:
    case ActivityKind::Error:
      return false;
    case ActivityKind::Downloaded:
    case ActivityKind::Uploaded:
    case ActivityKind::Conflict:
    case ActivityKind::Moved:
    case ActivityKind::Other:
      return true;
  }
  return false;
}

FolderCard folder_card(const DaemonStatus& status, const StatusContext& context) {
  FolderCard card{std::string(context.local_folder), std::string(mode_name(context.mode))};
  // While a folder is syncing the running exclusions count, otherwise the saved ones.
  const auto& left_out = status.syncing_path ? status.excluded : status.saved_excluded;
  if (context.mode != SyncMode::BackupOnly && !left_out.empty()) {
    card.description += fmt::format("  \u00b7  {} folder{} not synced", left_out.size(),
                                    left_out.size() == 1 ? "" : "s");
  }
  return card;
}

}  // namespace

std::string_view activity_label(ActivityKind kind) {
  switch (kind) {
    case ActivityKind::Downloaded:
      return "Downloaded";
    case ActivityKind::Uploaded:
      return "Uploaded";
    case ActivityKind::RemovedLocal:
      return "Removed here";
    case ActivityKind::TrashedRemote:
      return "Moved to web trash";
    case ActivityKind::Conflict:
      return "Kept both copies";
    case ActivityKind::Error:
      return "Problem";
    case ActivityKind::Moved:
      return "Renamed or moved";
    case ActivityKind::Other:
      return "Changed";
  }
  return "";
}

StatusView status_view(const DaemonStatus& status, const StatusContext& context) {
  StatusView view;
  view.line = status_line(status);
  const bool running = status.syncing_path && !status.paused;
  // Progress left in a status that is paused or no longer Syncing is not drawn; the note takes its
  // place. The note "Up to date" is dropped because the status line has its own wording for that.
  if (status.progress && running && status.sync_status == SyncStatus::Syncing) {
    view.progress = progress_view(*status.progress, context.now);
  } else if (status.note && *status.note != "Up to date") {
    view.note = status.note;
  }
  if (running && status.last_check) {
    view.checked =
        fmt::format("Checked {}", format_ago(seconds_between(*status.last_check, context.now)));
  }
  // The two pauses differ: SyncStatus::Paused is a pass that left warnings, status.paused is
  // syncing put on hold. The choice is offered only for the first without the second.
  view.guard = status.sync_status == SyncStatus::Paused && !status.paused;
  view.actions = action_row(status, context);

  // Nine problems give six rows and "and 3 more (see the log)".
  const std::size_t listed = std::min(status.problems.size(), kListedProblems);
  view.problems.reserve(listed);
  for (std::size_t i = 0; i < listed; ++i) {
    const ActivityEvent& problem = status.problems[i];
    view.problems.push_back(
        {shorten_middle(problem.path, kProblemPathChars), problem.path, problem.detail});
  }
  if (status.problems.size() > kListedProblems) {
    view.more_problems =
        fmt::format("and {} more (see the log)", status.problems.size() - kListedProblems);
  }
  view.folder = folder_card(status, context);

  const std::size_t recent = std::min(status.recent.size(), kListedActivity);
  view.recent.reserve(recent);
  for (std::size_t i = 0; i < recent; ++i) {
    // The path is kept in full beside its shortened form, and each age is measured against the
    // same context.now, so the rows agree with one another.
    const ActivityEvent& event = status.recent[i];
    view.recent.push_back({shorten_middle(event.path, kActivityPathChars), event.path,
                           has_show_link(event.kind),
                           fmt::format("{}  \u00b7  {}", activity_label(event.kind),
                                       format_ago(seconds_between(event.at, context.now))),
                           event.detail, event.kind == ActivityKind::Error});
  }
  return view;
}

}  // namespace vandu::ui
