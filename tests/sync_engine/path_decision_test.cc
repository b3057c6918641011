/*
 * Drives decide_path through a table of situations for one path, with no server, disk or running
 * pass. A row points at shared sample items for the three views of the path (last recorded state,
 * folder, web) and sets the flags that matter to it. One loop copies the row into PathFacts and
 * PassFlags and compares the action returned with the one expected. The change flags are stated by
 * the row, not worked out from the samples, so a row may call a file changed although its sample
 * is the same as elsewhere.
 */
#include "core/sync_engine/path_decision.h"

#include <gtest/gtest.h>

#include <vector>

namespace vandu {
namespace {

using A = PathAction;
using M = SyncMode;

// Time and size equal those of kFile, and the id equals that of the sample nodes, so the three
// samples describe one unchanged item unless a row says otherwise.
const BaseEntry kBase{.node_id = "n", .remote_sig = "", .local_mtime_ms = 1000, .local_size = 5};
// The "16" rows depend on these numbers. Against time 1000 and size 5, remote facts {5, 3000} are
// exactly 2000 ms away and give AdoptSameFile, {5, 3001} is one past that and gives Conflict, and
// {6, 1000} fails on size alone.
const LocalItem kFile{1000, 5, false};
const LocalItem kFolder{1000, 0, true};

// Fills in only the id and type; the other Node fields keep their defaults, so rows must not
// depend on them.
Node node_of_type(std::string type) {
  Node node;
  node.id = "n";
  node.type = std::move(type);
  return node;
}

// The kind is given twice, as the node's type text and as the ItemType, and the two must agree.
// Rows hold pointers to these samples, which works because they live as long as the program.
const RemoteEntry kRemoteFile(node_of_type("file"), ItemType::File);
const RemoteEntry kRemoteFolder(node_of_type("folder"), ItemType::Folder);

// Rows fill this by position, so field order is part of the table: a bool inserted in the middle
// would shift later values and still compile. Add new fields at the end with a default, and
// existing rows keep their meaning.
struct Case {
  const char* what;
  // True gives the path a recorded entry (kBase), false passes null, as for an item seen for the
  // first time.
  bool b;
  // Null means the folder has nothing at the path; the next field says the same for the web.
  const LocalItem* l;
  const RemoteEntry* r;
  M mode;
  A expected;
  bool remote_changed = false;
  bool local_changed = false;
  // Turns TrashRemote into Keep when a synced item is gone here, and holds back a new local file
  // (NoEntry). An edit of a file present on both sides still goes up as ReplaceUpload.
  bool guard = false;
  // Outranks the guard: the "2 gone here, restore" row sets both and expects DownloadMissing, not
  // Keep.
  bool restore = false;
  // In backup mode an unchanged file gone from the web is then kept here without being sent; one
  // changed here is still queued for upload.
  bool new_only = false;
  // Stops file uploads, giving NoEntry or Keep, but a folder with changes below it still yields
  // UploadFolder.
  bool full = false;
  bool folder_changes = false;
  // Size and modification time of the web's file, needed only where both sides have a file but no
  // entry is recorded. A time of 0 stands for none, so equal sizes do not suffice for adoption.
  std::optional<RemoteFileFacts> meta = std::nullopt;
  // Keeps a local copy that would otherwise be removed. A file changed here is still uploaded in
  // Sync mode, whereas download-only keeps it.
  bool web_guard = false;
  // Set together with restore in the rows that use it: the local item is uploaded again instead of
  // removed, except in download-only mode, which expects NoEntry.
  bool restore_web = false;
  // Makes a folder deleted here come back (BringBackFolder) instead of being trashed on the web;
  // with the guard on, the result is Keep.
  bool web_folder_changes = false;
  // Matters only with a web change: a changed file gives QueueDownload instead of NoEntry, while
  // an unchanged one is still trashed.
  bool brought_back = false;
};

TEST(DecidePath, EveryRowInEveryMode) {
  const std::vector<Case> cases = {
      {"1 nothing anywhere", true, nullptr, nullptr, M::Sync, A::NoEntry},
      {"2 gone here, download-only", true, nullptr, &kRemoteFile, M::DownloadOnly,
       A::DownloadMissing},
      {"2 gone here, restore", true, nullptr, &kRemoteFile, M::Sync, A::DownloadMissing, false,
       false, true, true},
      {"3 gone here, guard on", true, nullptr, &kRemoteFile, M::Sync, A::Keep, false, false, true},
      {"4 gone here, guard off", true, nullptr, &kRemoteFile, M::Sync, A::TrashRemote},
      {"4 folder gone here", true, nullptr, &kRemoteFolder, M::Sync, A::TrashRemote},
      {"4 folder gone here, changes below it on the web", true, nullptr, &kRemoteFolder, M::Sync,
       A::BringBackFolder, false, false, false, false, false, false, false, std::nullopt, false,
       false, true},
      {"3 folder gone here, changes below it, guard on", true, nullptr, &kRemoteFolder, M::Sync,
       A::Keep, false, false, true, false, false, false, false, std::nullopt, false, false, true},
      {"5 gone here, changed on the web", true, nullptr, &kRemoteFile, M::Sync, A::NoEntry, true},
      {"5 changed on the web below a folder that came back", true, nullptr, &kRemoteFile, M::Sync,
       A::QueueDownload, true, false, false, false, false, false, false, std::nullopt, false, false,
       false, true},
      {"5 changed folder below a folder that came back", true, nullptr, &kRemoteFolder, M::Sync,
       A::DownloadFolder, true, false, false, false, false, false, false, std::nullopt, false,
       false, false, true},
      {"4 unchanged below a folder that came back", true, nullptr, &kRemoteFile, M::Sync,
       A::TrashRemote, false, false, false, false, false, false, false, std::nullopt, false, false,
       false, true},
      {"5 gone here, backup", true, nullptr, &kRemoteFile, M::BackupOnly, A::NoEntry},
      {"6 new on the web, backup", false, nullptr, &kRemoteFile, M::BackupOnly, A::NoEntry, true},
      {"7 new file on the web", false, nullptr, &kRemoteFile, M::Sync, A::QueueDownload, true},
      {"7 new file, download-only", false, nullptr, &kRemoteFile, M::DownloadOnly, A::QueueDownload,
       true},
      {"8 new folder on the web", false, nullptr, &kRemoteFolder, M::Sync, A::DownloadFolder, true},
      {"9 gone on the web, backup, changed", true, &kFile, nullptr, M::BackupOnly, A::QueueUpload,
       false, true, false, false, true},
      {"9 gone on the web, backup, all items", true, &kFile, nullptr, M::BackupOnly,
       A::QueueUpload},
      {"9 folder, backup", true, &kFolder, nullptr, M::BackupOnly, A::UploadFolder},
      {"9 full storage, backup", true, &kFile, nullptr, M::BackupOnly, A::NoEntry, false, false,
       false, false, false, true},
      {"10 gone on the web, backup, new only", true, &kFile, nullptr, M::BackupOnly, A::Keep, false,
       false, false, false, true},
      {"11 gone on the web, changed here", true, &kFile, nullptr, M::Sync, A::QueueUpload, false,
       true},
      {"11 folder with changes", true, &kFolder, nullptr, M::Sync, A::UploadFolder, false, false,
       false, false, false, false, true},
      {"11 folder while storage is full", true, &kFolder, nullptr, M::Sync, A::UploadFolder, false,
       false, false, false, false, true, true},
      {"12 gone on the web", true, &kFile, nullptr, M::Sync, A::RemoveLocal},
      {"12 gone on the web, download-only, changed", true, &kFile, nullptr, M::DownloadOnly,
       A::RemoveLocal, false, true},
      {"12 gone on the web, web guard on", true, &kFile, nullptr, M::Sync, A::Keep, false, false,
       false, false, false, false, false, std::nullopt, true},
      {"12 folder gone on the web, web guard on", true, &kFolder, nullptr, M::Sync, A::Keep, false,
       false, false, false, false, false, false, std::nullopt, true},
      {"12 download-only, changed, web guard on", true, &kFile, nullptr, M::DownloadOnly, A::Keep,
       false, true, false, false, false, false, false, std::nullopt, true},
      {"11 changed here, web guard on", true, &kFile, nullptr, M::Sync, A::QueueUpload, false, true,
       false, false, false, false, false, std::nullopt, true},
      {"12 restored from here", true, &kFile, nullptr, M::Sync, A::QueueUpload, false, false, false,
       true, false, false, false, std::nullopt, false, true},
      {"12 folder restored from here", true, &kFolder, nullptr, M::Sync, A::UploadFolder, false,
       false, false, true, false, false, false, std::nullopt, false, true},
      {"12 restored, download-only keeps its copy", true, &kFile, nullptr, M::DownloadOnly,
       A::NoEntry, false, false, false, true, false, false, false, std::nullopt, false, true},
      {"13 new here, download-only", false, &kFile, nullptr, M::DownloadOnly, A::NoEntry, false,
       true},
      {"13 new here, guard on", false, &kFile, nullptr, M::Sync, A::NoEntry, false, true, true},
      {"14 new here", false, &kFile, nullptr, M::Sync, A::QueueUpload, false, true},
      {"14 new folder here, backup", false, &kFolder, nullptr, M::BackupOnly, A::UploadFolder,
       false, true},
      {"14 new file, full storage", false, &kFile, nullptr, M::Sync, A::NoEntry, false, true, false,
       false, false, true},
      {"15 folders on both sides", false, &kFolder, &kRemoteFolder, M::Sync, A::Adopt, true, true},
      {"16 same file at first sight", false, &kFile, &kRemoteFile, M::Sync, A::AdoptSameFile, true,
       true, false, false, false, false, false, RemoteFileFacts{5, 3000}},
      {"16 two seconds and one apart", false, &kFile, &kRemoteFile, M::Sync, A::Conflict, true,
       true, false, false, false, false, false, RemoteFileFacts{5, 3001}},
      {"16 other size", false, &kFile, &kRemoteFile, M::Sync, A::Conflict, true, true, false, false,
       false, false, false, RemoteFileFacts{6, 1000}},
      {"16 no remote time", false, &kFile, &kRemoteFile, M::BackupOnly, A::ReplaceUpload, true,
       true, false, false, false, false, false, RemoteFileFacts{5, 0}},
      {"17 changed on both sides", true, &kFile, &kRemoteFile, M::Sync, A::Conflict, true, true},
      {"18 changed on both sides, backup", true, &kFile, &kRemoteFile, M::BackupOnly,
       A::ReplaceUpload, true, true},
      {"18 full storage", true, &kFile, &kRemoteFile, M::BackupOnly, A::Keep, true, true, false,
       false, false, true},
      {"19 changed on both sides, download-only", true, &kFile, &kRemoteFile, M::DownloadOnly,
       A::TrashAndDownload, true, true},
      {"20 changed on the web, backup", true, &kFile, &kRemoteFile, M::BackupOnly, A::Adopt, true},
      {"21 changed on the web", true, &kFile, &kRemoteFile, M::Sync, A::DownloadChanged, true},
      {"21 changed on the web, download-only", true, &kFile, &kRemoteFile, M::DownloadOnly,
       A::DownloadChanged, true},
      {"22 changed here, download-only", true, &kFile, &kRemoteFile, M::DownloadOnly,
       A::TrashAndDownload, false, true},
      {"23 changed here", true, &kFile, &kRemoteFile, M::Sync, A::ReplaceUpload, false, true},
      {"23 changed here, guard on", true, &kFile, &kRemoteFile, M::Sync, A::ReplaceUpload, false,
       true, true},
      {"23 changed here, full storage", true, &kFile, &kRemoteFile, M::Sync, A::Keep, false, true,
       false, false, false, true},
      {"24 unchanged", true, &kFile, &kRemoteFile, M::Sync, A::Adopt},
      {"24 unchanged, download-only", true, &kFile, &kRemoteFile, M::DownloadOnly, A::Adopt},
  };
  for (const Case& c : cases) {
    // Built afresh for each row, so no fact carries over from the row before.
    PathFacts facts;
    facts.base = c.b ? &kBase : nullptr;
    facts.local = c.l;
    facts.remote = c.r;
    facts.remote_changed = c.remote_changed;
    facts.local_changed = c.local_changed;
    facts.folder_has_changes = c.folder_changes;
    facts.remote_meta = c.meta;
    facts.web_folder_has_changes = c.web_folder_changes;
    facts.inside_folder_brought_back = c.brought_back;
    // Positional again, and in another order than Case: restore and new_only come before guard.
    // Swapped bools would compile and test the wrong flag.
    const PassFlags flags{c.mode, c.restore,   c.new_only,   c.guard,
                          c.full, c.web_guard, c.restore_web};
    // Comparing names makes a failure print readable actions, and EXPECT lets the remaining rows
    // run; the row's text tells which one failed.
    EXPECT_EQ(path_action_name(decide_path(facts, flags)), path_action_name(c.expected)) << c.what;
  }
}

}  // namespace
}  // namespace vandu
