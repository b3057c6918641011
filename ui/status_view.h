// What the status screen shows, worked out from the service's last status without the toolkit:
// the status line and its dot, the progress of a pass, the note, when the folder was last
// checked, the deletion guard's choice, the actions and which of them can be used, the items
// that cannot sync, the folder card and the recent activity. The screen draws this and nothing
// else, so that tests read the screen's decisions from here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress/sync_mode.h"
#include "desktop/daemon_status.h"
#include "platform/clock.h"
#include "ui/palette.h"
#include "ui/sync_mode_texts.h"

namespace vandu::ui {

// How long "Sync now" reads "Checking..." after it was sent.
inline constexpr std::chrono::milliseconds kSyncNowPause{2500};
inline constexpr std::size_t kListedProblems = 6;
inline constexpr std::size_t kListedActivity = 8;

struct StatusLine {
  std::string text;
  Rgb dot;
};

// A pass under way.
struct ProgressView {
  std::optional<float> fraction;  // the bar's fill; none when the phase has no item count
  std::string detail;             // the line under the bar; not shown when empty
};

struct ActionRow {
  bool start_syncing = false;  // "Start syncing" stands in place of "Sync now"
  bool checking = false;       // "Sync now" reads "Checking..."
  bool sync_now_enabled = false;
  bool resume = false;  // "Resume" in place of "Pause"
};

struct ProblemRow {
  std::string shown_path;  // shortened
  std::string path;        // in full, for the tooltip and "Show"
  std::optional<std::string> detail;
};

struct ActivityRow {
  std::string shown_path;
  std::string path;
  bool show_link = false;  // the kind names an item that is there to be shown
  std::string caption;     // "Uploaded  ·  5 s ago"
  std::optional<std::string> detail;
  bool error = false;  // caption and detail in red
};

struct FolderCard {
  std::string folder;
  std::string description;  // "Two-way sync  ·  2 folders not synced"
};

struct StatusView {
  StatusLine line;
  std::optional<ProgressView> progress;
  std::optional<std::string> note;     // shown where no progress is
  std::optional<std::string> checked;  // "Checked 5 s ago"
  bool guard = false;                  // "Restore missing items" / "I removed them on purpose"
  std::optional<ActionRow> actions;    // only once a folder is saved
  std::vector<ProblemRow> problems;    // the first kListedProblems
  std::optional<std::string> more_problems;
  FolderCard folder;
  std::vector<ActivityRow> recent;  // the first kListedActivity
};

// What the view is worked out from besides the status.
struct StatusContext {
  std::string_view local_folder;
  SyncMode mode = SyncMode::Sync;
  std::uint64_t now = 0;  // Unix seconds
  platform::MonoTime monotonic_now;
  std::optional<platform::MonoTime> last_sync_now;
};

StatusView status_view(const DaemonStatus& status, const StatusContext& context);

// "Downloaded", "Uploaded", "Removed here", ...
std::string_view activity_label(ActivityKind kind);

}  // namespace vandu::ui
