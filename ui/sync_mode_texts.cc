// The texts of the sync modes.
#include "ui/sync_mode_texts.h"

namespace vandu::ui {

// Maps a sync mode to its fixed texts through three independent switches. The returned views refer
// to string literals, so they stay valid for as long as the program runs.
std::string_view mode_name(SyncMode mode) {
  switch (mode) {
    case SyncMode::Sync:
      return "Two-way sync";
    case SyncMode::DownloadOnly:
      return "Download only";
    case SyncMode::BackupOnly:
      return "Back up this folder";
  }
  // Reached only by a value outside the enum. Without a default label, compilers can warn when a
  // mode is added but has no text.
  return "";
}

std::string_view mode_line(SyncMode mode) {
  switch (mode) {
    case SyncMode::Sync:
      return "changes on either side show up on the other";
    case SyncMode::DownloadOnly:
      return "a mirror of your web drive";
    case SyncMode::BackupOnly:
      return "upload only";
  }
  return "";
}

std::string_view mode_explanation(SyncMode mode) {
  switch (mode) {
    case SyncMode::Sync:
      return "Changes on either side show up on the other.";
    case SyncMode::DownloadOnly:
      return "This computer mirrors the web drive; nothing here is ever uploaded.";
    case SyncMode::BackupOnly:
      return "Everything in the folder is copied up; the web side is never changed.";
  }
  return "";
}

}  // namespace vandu::ui
