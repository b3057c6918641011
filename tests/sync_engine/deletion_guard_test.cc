/*
 * Checks the guard that holds back removals when too many synced items are gone at once. The saved
 * state is compared by path with the local scan and with the web tree, and each side trips on its
 * own when at least five items and at least half of the total are missing. Problem paths are left
 * out of the missing counts, and a control that accepts deletions or restores items keeps the
 * guard off. Cases give plain counts, from which helpers build numbered items.
 */
#include "core/sync_engine/deletion_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vandu {
namespace {

// A state of `total` entries, of which the first `missing` are absent from `scan`.
struct Folder {
  BaseState state;
  LocalScan scan;
};

// Builds item0, item1 and so on, all in the state. With a total of 10 and 4 missing, item0 to
// item3 are absent from the scan.
Folder folder_with(std::uint64_t total, std::uint64_t missing) {
  Folder folder;
  for (std::uint64_t i = 0; i < total; ++i) {
    const std::string path = "item" + std::to_string(i);
    folder.state.entries[path].node_id = path;
    if (i >= missing) {
      folder.scan[path] = LocalItem{1000, 1, false};
    }
  }
  return folder;
}

using M = SyncMode;

// The web holding every entry of `state`.
RemoteTree web_of(const BaseState& state) {
  RemoteTree web;
  for (const auto& [path, entry] : state.entries) {
    Node node;
    node.id = entry.node_id;
    node.type = "file";
    web.emplace(path, RemoteEntry(std::move(node), ItemType::File));
  }
  return web;
}

TEST(DeletionGuard, OnWhenAtLeastFiveAndAtLeastHalfAreMissing) {
  struct Case {
    std::uint64_t total;
    std::uint64_t missing;
    bool accept_deletions;
    bool restore_missing;
    bool on;
  };
  // Four of four stays off, because fewer than five are missing. With 11 items, 5 is less than
  // half and stays off, while 6 trips. Accepting or restoring turns the guard off but leaves the
  // counts as they are.
  const std::vector<Case> cases = {
      {0, 0, false, false, false},      {4, 4, false, false, false},
      {5, 5, false, false, true},       {10, 5, false, false, true},
      {11, 5, false, false, false},     {11, 6, false, false, true},
      {1000, 499, false, false, false}, {1000, 500, false, false, true},
      {10, 10, true, false, false},     {10, 10, false, true, false},
      {10, 10, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.missing << " of " << c.total << " missing, accept "
                                    << c.accept_deletions << ", restore " << c.restore_missing);
    const Folder folder = folder_with(c.total, c.missing);
    PassControl control;
    control.accept_deletions = c.accept_deletions;
    control.restore_missing = c.restore_missing;
    const DeletionGuard guard = compute_deletion_guard(folder.state, folder.scan,
                                                       web_of(folder.state), {}, M::Sync, control);
    // The web fields keep their defaults in the expected value, so this also checks that a full
    // web tree adds nothing. The extra brackets keep the commas from splitting the macro's
    // arguments.
    EXPECT_EQ(guard, (DeletionGuard{c.missing, c.total, c.on}));
  }
}

TEST(DeletionGuard, ProblemPathsAndWhatTheyHoldNeverCountAsMissing) {
  BaseState state;
  for (const char* path : {"cloud", "cloud/a.txt", "cloud/sub", "cloud/sub/b.txt", "cloudy",
                           "cloud.txt", "docs", "docs/c.txt", "here.txt"}) {
    BaseEntry& entry = state.entries[path];
    entry.node_id = path;
    entry.is_dir = std::string_view(path) == "docs";
  }
  const LocalScan scan = {{"here.txt", LocalItem{1, 1, false}},
                          {"new.txt", LocalItem{1, 1, false}}};
  // Of nine entries just "here.txt" is in the scan, which leaves 8. The problem "cloud" takes out
  // itself and the three paths below it, and "docs/c.txt" takes out one more, so 3 remain.
  // "new.txt" is not in the state and does not count.
  const std::vector<std::string> problems = {"cloud", "docs/c.txt"};
  // Missing: "cloudy", "cloud.txt" and the folder "docs"; a problem's name is no text prefix.
  EXPECT_EQ(count_missing(state, scan, problems), 3u);
  EXPECT_EQ(count_missing(state, scan, {}), 8u);
}

TEST(DeletionGuard, OnlineOnlyItemsDoNotRaiseTheGuard) {
  const Folder folder = folder_with(10, 10);
  std::vector<std::string> problems;
  for (int i = 0; i < 6; ++i) {
    problems.push_back("item" + std::to_string(i));
  }
  const DeletionGuard guard = compute_deletion_guard(folder.state, folder.scan,
                                                     web_of(folder.state), problems, M::Sync, {});
  // Six of the ten missing items are problem paths, so 4 count, one short of the threshold. The
  // total still includes them.
  EXPECT_EQ(guard, (DeletionGuard{4, 10, false}));
}

// The same thresholds for items gone from the web while still here; the folder's own missing
// items do not count there, and backup folders, which never remove anything here, are not
// guarded on that side.
TEST(DeletionGuard, TheWebSideTripsOnTheSameShare) {
  struct Case {
    std::uint64_t total;
    std::uint64_t gone_from_web;
    std::uint64_t missing_here;  // of the gone ones, also missing in the folder
    M mode;
    bool accept;
    bool restore;
    DeletionGuard expected;
  };
  // The expected values are the folder's missing count, the total, the folder guard, the count
  // gone from the web, the web guard and a last flag. With 10 gone from the web and 5 of those
  // missing here too, 5 count and both sides trip; with 6 missing here, 4 are left and the web
  // side stays off. The last flag is set when a restore is asked for and the count reaches the
  // threshold, so not for 4 gone.
  const std::vector<Case> cases = {
      {10, 4, 0, M::Sync, false, false, {0, 10, false, 4, false, false}},
      {10, 5, 0, M::Sync, false, false, {0, 10, false, 5, true, false}},
      {11, 5, 0, M::DownloadOnly, false, false, {0, 11, false, 5, false, false}},
      {11, 6, 0, M::DownloadOnly, false, false, {0, 11, false, 6, true, false}},
      {10, 10, 0, M::BackupOnly, false, false, {0, 10, false, 0, false, false}},
      {10, 10, 5, M::Sync, false, false, {5, 10, true, 5, true, false}},
      {10, 10, 6, M::Sync, false, false, {6, 10, true, 4, false, false}},
      {10, 10, 0, M::Sync, true, false, {0, 10, false, 10, false, false}},
      {10, 10, 0, M::Sync, false, true, {0, 10, false, 10, false, true}},
      {10, 4, 0, M::Sync, false, true, {0, 10, false, 4, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.gone_from_web << " of " << c.total << " gone from the web (" << c.missing_here
                 << " here too), mode " << sync_mode_name(c.mode) << ", accept " << c.accept
                 << ", restore " << c.restore);
    Folder folder = folder_with(c.total, c.missing_here);
    RemoteTree web = web_of(folder.state);
    // Erases from item0 upwards, the same end from which folder_with leaves items out, so the two
    // groups overlap.
    for (std::uint64_t i = 0; i < c.gone_from_web; ++i) {
      web.erase("item" + std::to_string(i));
    }
    PassControl control;
    control.accept_deletions = c.accept;
    control.restore_missing = c.restore;
    EXPECT_EQ(compute_deletion_guard(folder.state, folder.scan, web, {}, c.mode, control),
              c.expected);
  }
  // Problem paths do not count on the web side either.
  const Folder folder = folder_with(10, 0);
  const std::vector<std::string> problems = {"item0", "item1"};
  EXPECT_EQ(count_gone_from_web(folder.state, folder.scan, RemoteTree(), problems), 8u);
}

TEST(DeletionGuard, WarningGivesMissingFirstAndTotalSecond) {
  EXPECT_EQ(deletion_guard_warning(DeletionGuard{5, 10, true}),
            "5 of 10 synced items are no longer in your folder. Nothing has been removed from the "
            "web and nothing new has been uploaded. Restore them, or confirm you removed them on "
            "purpose.");
  // The count here comes from the web field, 7, and not from the folder's 0.
  EXPECT_EQ(web_deletion_guard_warning(DeletionGuard{0, 12, false, 7, true}),
            "7 of 12 synced items have disappeared from the web. Nothing has been removed from "
            "your folder. Restore them, or confirm they were removed on purpose.");
}

}  // namespace
}  // namespace vandu
