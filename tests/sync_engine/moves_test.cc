// Renames and moves against the test server and a real synced folder: local moves sent as one
// PATCH each with only what changed, pairing by contents for folders and by size and time for
// files (ties and duplicates left alone), web moves carried out locally once per folder, and
// the cases where nothing may move: occupied paths, links, problem paths, the modes.
#include "core/sync_engine/moves.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "core/crypto/sealed.h"
#include "core/session/file_meta.h"
#include "core/session/remote_nodes.h"
#include "core/sync_engine/path_order.h"
#include "core/sync_engine/remote_signature.h"
#include "core/upload/upload.h"
#include "tests/support/forwarding_root.h"
#include "tests/support/signed_in.h"
#include "tests/support/temp_folder.h"
#include "tests/sync_engine/test_pass.h"

namespace vandu {
namespace {

namespace fs = std::filesystem;
using platform::OsError;

// The real root, counting renames and refusing to list chosen folders.
class WatchedRoot : public testing::ForwardingRoot {
 public:
  explicit WatchedRoot(platform::SyncRoot& real) : ForwardingRoot(real) {}

  int renames = 0;
  // Paths are matched exactly as the scan passes them, so listing "p" here doesn't refuse a direct
  // listing of "p/sub". The transparent comparator lets a string_view be looked up without
  // building a string.
  std::set<std::string, std::less<>> unlistable;

  std::expected<void, OsError> list_folder(
      std::string_view r, const std::function<void(platform::FolderEntry&&)>& each) override {
    // The refusal is made up here and not set with permission bits, since a test run as root would
    // be able to list the folder anyway. The folder itself stays on the disk.
    if (unlistable.contains(r)) {
      return std::unexpected(OsError::from_errno(EACCES));
    }
    return real_.list_folder(r, each);
  }
  std::expected<void, OsError> rename(std::string_view from, std::string_view to,
                                      platform::RenameMode mode) override {
    // Counted before the real call, so an attempt that fails counts too. A count of 0 therefore
    // means no rename was even tried through this root; the tests' own fs::rename calls go around
    // it and aren't counted.
    ++renames;
    return real_.rename(from, to, mode);
  }
};

// A test builds items with synced_file and synced_folder, calls record_synced, changes one side,
// then calls push or apply, which look at both sides again and run one direction only. The base is
// what record_synced left, while the remote tree, scan, summary and problems are rebuilt by each
// look, so the difference between them is the change under test.
class MovesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = testing::signed_in_session(server_, email_);
    ASSERT_TRUE(session_);
    auto root = platform::LocalSyncRoot::open(local_.path());
    ASSERT_TRUE(root) << root.error().text();
    real_root_ = std::move(*root);
    // The wrapper forwards to *real_root_, so the real root must outlive it. The members are
    // declared in that order, and destruction runs the other way round.
    root_ = std::make_unique<WatchedRoot>(*real_root_);
    folder_.local_path = local_.path();
  }

  fs::path at(const std::string& relative) const { return local_.path() / relative; }

  // A local file and its copy on the web, in the web folder `parent`.
  Node synced_file(const std::optional<std::string>& parent, const std::string& relative,
                   const std::string& contents) {
    // The web parent and the folder in `relative` are given separately and nothing checks that
    // they agree. A mismatch would put the two copies at different paths, and record_synced would
    // then skip the file.
    fs::create_directories(at(relative).parent_path());
    // The stream is a temporary that closes at the end of this statement, so the upload below
    // reads the complete file.
    std::ofstream(at(relative), std::ios::binary) << contents;
    auto node = upload_file(*session_, parent, at(relative));
    EXPECT_TRUE(node) << fmt_session_error(node.error());
    return node ? *node : Node();
  }

  // A local folder and its copy on the web.
  std::string synced_folder(const std::optional<std::string>& parent, const std::string& relative) {
    fs::create_directories(at(relative));
    auto created = create_folder(*session_, parent, last_segment(relative));
    EXPECT_TRUE(created) << fmt_session_error(created.error());
    return created ? created->id : std::string();
  }

  // Both sides as they are now: the remote tree, the local scan and the summary's problems.
  void look() {
    // Everything but base_ starts afresh, so entries from an earlier look can't linger and the
    // activity asserted in a test comes from one pass.
    remote_.clear();
    scan_.clear();
    summary_ = SyncSummary{};
    problem_paths_.clear();
    auto walked = walk_remote_tree(*session_, api_lister(*session_), {}, remote_);
    ASSERT_TRUE(walked) << fmt_sync_error(walked.error());
    // Scans through the watching root, not the real one, so a folder put in `unlistable` turns up
    // here as a problem.
    auto scanned = scan_local_folder(*root_, "", {}, nullptr);
    ASSERT_TRUE(scanned);
    scan_ = std::move(scanned->items);
    for (const LocalProblem& problem : scanned->problems) {
      problem_paths_.push_back(problem.path);
      summary_.problems.push_back({problem.path, problem.text});
    }
  }

  // Records both sides as synced: every path present on both.
  void record_synced() {
    look();
    base_.entries.clear();
    for (const auto& [path, remote] : remote_) {
      // A path on one side only gets no entry and counts as never synced. Folders are recorded as
      // well as files.
      if (auto local = scan_.find(path); local != scan_.end()) {
        base_.entries.emplace(
            path, base_entry_for(*session_, remote, local->second.mtime_ms, local->second.size));
      }
    }
    // Setup uploads and folder creations are dropped from the log, so later counts of POST and
    // PATCH cover only what follows.
    ASSERT_TRUE(server_.clear_log());
  }

  void push(SyncMode mode = SyncMode::Sync) {
    // The look comes after the test's changes on disk but leaves the base alone. Calling push
    // twice therefore rescans while keeping whatever the first call did to the base.
    look();
    folder_.mode = mode;
    push_local_moves(testing::TestPass(*session_, folder_, *root_), sides_, summary_);
  }

  void apply(SyncMode mode = SyncMode::Sync) {
    // The scan is taken right before the moves. A test that needs the disk to change between the
    // two must call look and apply_remote_moves itself.
    look();
    folder_.mode = mode;
    apply_remote_moves(testing::TestPass(*session_, folder_, *root_), sides_, summary_);
  }

  // Requests of the log as "METHOD path".
  std::vector<std::string> requests(std::string_view method) {
    std::vector<std::string> out;
    for (const Json& entry : server_.log()) {
      if (entry["method"] == method) {
        out.push_back(entry["path"].get<std::string>());
      }
    }
    return out;
  }

  Json server_node(const std::string& id) {
    for (const Json& node : server_.nodes(email_)) {
      if (node["id"] == id) {
        return node;
      }
    }
    // A fatal assertion can't be used in a function that returns a value, so a missing node is
    // recorded as a failure and the test goes on with a null value.
    ADD_FAILURE() << "no node " << id;
    return Json();
  }

  // The opened metadata text of a node as the server stores it.
  std::string meta_text(const std::string& id) {
    auto plain = open_b64(session_->master_key(), server_node(id)["meta"].get<std::string>());
    EXPECT_TRUE(plain);
    return plain ? to_string(*plain) : std::string();
  }

  // The web's own rename or move of a node, as another client would make it.
  void move_on_web(const std::string& id, const std::optional<std::string>& name,
                   const std::optional<std::optional<std::string>>& parent,
                   std::int64_t mtime_shift_ms = 0) {
    // Stays empty for a plain change of parent, so that the stored metadata isn't sealed again.
    std::optional<std::string> meta;
    if (name || mtime_shift_ms != 0) {
      // Starts from the metadata the server holds and replaces only the fields asked for, so the
      // others survive the rename.
      auto value = parse_json(meta_text(id));
      ASSERT_TRUE(value);
      if (name) {
        (*value)["name"] = *name;
      }
      if (mtime_shift_ms != 0) {
        (*value)["mtime"] = (*value)["mtime"].get<std::int64_t>() + mtime_shift_ms;
      }
      meta = seal_b64(session_->master_key(), as_bytes(to_compact_text(*value)));
    }
    // `parent` has two levels: an empty outer optional leaves the parent as it is, while a set
    // outer one with an empty inner one moves the item to the top level.
    auto updated = update_node(*session_, id, meta, parent);
    ASSERT_TRUE(updated) << fmt_api_error(updated.error());
  }

  bool changed_on_web(const std::string& path) {
    // Compares the two maps as the pass left them, without a new look, so the pass itself must
    // have kept them in step. Both lookups throw when the path is absent, which is why some tests
    // assert its presence first.
    return remote_changed(*session_, &base_.entries.at(path), &remote_.at(path));
  }

  const std::string email_ = "moves@example.com";
  testing::ScopedTestServer server_;
  platform::testing::TempFolder local_;
  SessionRef session_;
  std::unique_ptr<platform::LocalSyncRoot> real_root_;
  std::unique_ptr<WatchedRoot> root_;
  SyncFolder folder_;
  PassSides sides_;
  // These references are views into sides_, the object the passes work on, so a test sees their
  // edits directly. sides_ has to be declared before them.
  BaseState& base_ = sides_.loaded;
  RemoteTree& remote_ = sides_.remote;
  LocalScan& scan_ = sides_.scan;
  SyncSummary summary_;
  std::vector<std::string>& problem_paths_ = sides_.problem_paths;
};

TEST_F(MovesTest, LocalRenameAndMovesSendOnlyWhatChanged) {
  const std::string docs = synced_folder(std::nullopt, "docs");
  const std::string other = synced_folder(std::nullopt, "other");
  // The contents are 1, 2 and 3 bytes long, so each file has one match by size even if all three
  // got the same time.
  const Node a = synced_file(docs, "docs/a.txt", "a");
  const Node b = synced_file(docs, "docs/b.txt", "bb");
  const Node c = synced_file(docs, "docs/c.txt", "ccc");
  record_synced();
  const std::string a_meta = meta_text(a.id);

  // Three different changes: a new name only, a new parent only, and a move to the top level,
  // where the parent becomes null.
  fs::rename(at("docs/a.txt"), at("docs/renamed.txt"));
  fs::rename(at("docs/b.txt"), at("other/b.txt"));
  fs::rename(at("docs/c.txt"), at("c.txt"));
  push();

  EXPECT_EQ(requests("PATCH").size(), 3u);
  // No POST means nothing was uploaded again and no folder was created.
  EXPECT_TRUE(requests("POST").empty());
  EXPECT_TRUE(problem_paths_.empty());

  // The rename: a new name in otherwise the same metadata, sorted and compact; same parent.
  auto expected_meta = parse_json(a_meta);
  ASSERT_TRUE(expected_meta);
  (*expected_meta)["name"] = "renamed.txt";
  // An exact text comparison, so a reordered key, extra space or touched field would fail it.
  EXPECT_EQ(meta_text(a.id), to_compact_text(*expected_meta));
  EXPECT_EQ(server_node(a.id)["parent_id"], docs);
  // The moves keep their sealed metadata as it was.
  EXPECT_EQ(server_node(b.id)["parent_id"], other);
  // Compares the sealed text itself, which shows that a pure move didn't send new metadata.
  EXPECT_EQ(server_node(b.id)["meta"], b.meta);
  EXPECT_TRUE(server_node(c.id)["parent_id"].is_null());
  EXPECT_EQ(server_node(c.id)["meta"], c.meta);

  // The maps show every item unchanged at its new path.
  for (const std::string path : {"docs/renamed.txt", "other/b.txt", "c.txt"}) {
    ASSERT_TRUE(base_.entries.contains(path)) << path;
    ASSERT_TRUE(remote_.contains(path)) << path;
    EXPECT_FALSE(changed_on_web(path)) << path;
    EXPECT_EQ(base_.entries.at(path).local_size, scan_.at(path).size);
  }
  for (const std::string path : {"docs/a.txt", "docs/b.txt", "docs/c.txt"}) {
    EXPECT_FALSE(base_.entries.contains(path)) << path;
    EXPECT_FALSE(remote_.contains(path)) << path;
  }
  EXPECT_EQ(remote_.at("other/b.txt").node().to_node().parent_id, other);

  ASSERT_EQ(summary_.activity.size(), 3u);
  // Collected in a set because the order in which the moves are reported isn't part of what is
  // tested.
  std::set<std::pair<std::string, std::string>> events;
  for (const ActivityEvent& event : summary_.activity) {
    EXPECT_EQ(event.kind, ActivityKind::Moved);
    events.emplace(event.path, event.detail.value_or(""));
  }
  EXPECT_TRUE(
      events.contains({"c.txt", "Renamed or moved here (was docs/c.txt); renamed on the web too"}));
}

TEST_F(MovesTest, TwoIdenticalCopiesOfAVanishedFileAreNotPaired) {
  synced_file(std::nullopt, "a.txt", "same");
  record_synced();
  fs::copy_file(at("a.txt"), at("x.txt"));
  fs::copy_file(at("a.txt"), at("y.txt"));
  // Both copies get the original's time and already have its size, so they match equally well.
  // With times of their own they might be rejected for that reason and the tie would go untested.
  // The original is removed last because its time is read here.
  fs::last_write_time(at("x.txt"), fs::last_write_time(at("a.txt")));
  fs::last_write_time(at("y.txt"), fs::last_write_time(at("a.txt")));
  fs::remove(at("a.txt"));
  push();
  EXPECT_TRUE(requests("PATCH").empty());
  EXPECT_TRUE(base_.entries.contains("a.txt"));
  EXPECT_TRUE(summary_.activity.empty());
}

// A folder of ten files renamed locally, with some of them deleted.
class RenamedAlbumTest : public MovesTest {
 protected:
  void rename_keeping(int kept) {
    album_ = synced_folder(std::nullopt, "album");
    for (int i = 0; i < 10; ++i) {
      // File i holds i + 1 bytes, so the ten sizes run from 1 to 10 and no two files can be
      // mistaken for each other.
      files_.push_back(
          synced_file(album_, fmt::format("album/{}.jpg", i), std::string(i + 1, 'x')));
    }
    record_synced();
    fs::rename(at("album"), at("trip"));
    // Files 0 to kept - 1 survive: keeping 6 deletes 6.jpg to 9.jpg. All ten were recorded first,
    // so the deleted ones still count as part of the old folder.
    for (int i = kept; i < 10; ++i) {
      fs::remove(at(fmt::format("trip/{}.jpg", i)));
    }
    push();
  }

  std::string album_;
  std::vector<Node> files_;
};

// Six of ten is enough to send one PATCH for the folder itself. With the four of ten test below,
// this places the limit somewhere between 40 and 60 percent without pinning it down.
TEST_F(RenamedAlbumTest, SixOfTenFoundIsTheSameFolder) {
  rename_keeping(6);
  EXPECT_EQ(requests("PATCH"), std::vector<std::string>{"/api/v1/nodes/" + album_});
  EXPECT_TRUE(requests("POST").empty());
  EXPECT_EQ(node_meta(*session_, server_node(album_)["meta"].get<std::string>()), "trip");
  // Every synced item moved with it, the deleted ones too (reconciliation removes those).
  EXPECT_EQ(base_.entries.count("trip"), 1u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(base_.entries.contains(fmt::format("trip/{}.jpg", i))) << i;
    EXPECT_TRUE(remote_.contains(fmt::format("trip/{}.jpg", i))) << i;
  }
  EXPECT_EQ(summary_.activity.size(), 1u);
}

TEST_F(RenamedAlbumTest, FourOfTenFoundMovesOnlyTheFilesIntoANewWebFolder) {
  rename_keeping(4);
  const std::vector<std::string> patches = requests("PATCH");
  // One PATCH for each surviving file and none for the old folder; the single POST makes the
  // folder they move into.
  EXPECT_EQ(patches.size(), 4u);
  EXPECT_EQ(std::count(patches.begin(), patches.end(), "/api/v1/nodes/" + album_), 0);
  EXPECT_EQ(requests("POST"), std::vector<std::string>{"/api/v1/nodes/folder"});
  ASSERT_TRUE(remote_.contains("trip"));
  const std::string trip = remote_.at("trip").node().to_node().id;
  EXPECT_EQ(base_.entries.at("trip").node_id, trip);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(server_node(files_[i].id)["parent_id"], trip) << i;
    EXPECT_TRUE(base_.entries.contains(fmt::format("trip/{}.jpg", i))) << i;
  }
  // The old folder wasn't moved, so it and the files that found no match keep their entries at the
  // old paths.
  EXPECT_TRUE(base_.entries.contains("album"));
  EXPECT_TRUE(base_.entries.contains("album/9.jpg"));
}

TEST_F(MovesTest, TwoFoldersHoldingAllOfAVanishedOneAreATie) {
  const std::string src = synced_folder(std::nullopt, "src");
  synced_file(src, "src/1.txt", "1");
  synced_file(src, "src/2.txt", "22");
  record_synced();
  fs::copy(at("src"), at("x"), fs::copy_options::recursive);
  fs::rename(at("src"), at("y"));
  for (const std::string name : {"1.txt", "2.txt"}) {
    // After the copy and the rename, x and y hold the same files; equal times remove the last
    // difference that could favour one of them.
    fs::last_write_time(at("x/" + name), fs::last_write_time(at("y/" + name)));
  }
  push();
  EXPECT_TRUE(requests("PATCH").empty());
  EXPECT_TRUE(base_.entries.contains("src/1.txt"));
}

TEST_F(MovesTest, AnEmptyFolderMatchesOnlyALoneNewEmptyFolderBesideIt) {
  // Both rounds share one server and one local folder, so each works under its own top folder and
  // records the state anew.
  for (const int new_folders : {1, 2}) {
    SCOPED_TRACE(new_folders);
    const std::string top = fmt::format("top{}", new_folders);
    const std::string parent = synced_folder(std::nullopt, top);
    const std::string empty = synced_folder(parent, top + "/empty");
    // Despite its name this folder is empty too. It is already synced and stays in place, so it
    // must not be taken for a new one.
    synced_folder(parent, top + "/full");
    record_synced();
    fs::remove(at(top + "/empty"));
    for (int i = 0; i < new_folders; ++i) {
      fs::create_directories(at(fmt::format("{}/new{}", top, i)));
    }
    // A new empty folder under another parent. It must neither be chosen nor make a tie: with one
    // new folder beside the old one, the rename is still found.
    fs::create_directories(at("elsewhere"));
    push();
    if (new_folders == 1) {
      EXPECT_EQ(requests("PATCH"), std::vector<std::string>{"/api/v1/nodes/" + empty});
      EXPECT_EQ(node_meta(*session_, server_node(empty)["meta"].get<std::string>()), "new0");
      EXPECT_TRUE(base_.entries.contains(top + "/new0"));
    } else {
      EXPECT_TRUE(requests("PATCH").empty());
    }
    fs::remove_all(at("elsewhere"));
  }
}

TEST_F(MovesTest, NothingMovesOutOfAFolderThatCouldNotBeRead) {
  const std::string p = synced_folder(std::nullopt, "p");
  synced_file(p, "p/1.txt", "1");
  synced_file(p, "p/2.txt", "22");
  record_synced();
  // The user copied it; the original is still there but cannot be listed this time.
  fs::copy(at("p"), at("p copy"), fs::copy_options::recursive);
  for (const std::string name : {"1.txt", "2.txt"}) {
    fs::last_write_time(at("p copy/" + name), fs::last_write_time(at("p/" + name)));
  }
  // Refused only after the state was recorded, so the files in p are in the base but missing from
  // the scan. The copy then looks just like p renamed, and only the problem path tells the two
  // apart.
  root_->unlistable.insert("p");
  push();
  ASSERT_EQ(problem_paths_, std::vector<std::string>{"p"});
  EXPECT_TRUE(requests("PATCH").empty());
  EXPECT_TRUE(base_.entries.contains("p/1.txt"));
}

TEST_F(MovesTest, AFailedMoveMarksBothPathsAsProblems) {
  const Node a = synced_file(std::nullopt, "a.txt", "a");
  record_synced();
  fs::rename(at("a.txt"), at("b.txt"));
  // Only PATCH fails, so the walk and scan at the start of push still succeed and the failure
  // falls on the move itself.
  ASSERT_TRUE(
      server_.add_fault({{"method", "PATCH"}, {"path", "/api/v1/nodes/*"}, {"status", 500}}));
  push();
  EXPECT_EQ(problem_paths_, (std::vector<std::string>{"a.txt", "b.txt"}));
  // The base still has the old path and not the new one, so it keeps describing what the server
  // holds.
  EXPECT_TRUE(base_.entries.contains("a.txt"));
  EXPECT_FALSE(base_.entries.contains("b.txt"));
  EXPECT_TRUE(summary_.activity.empty());
  EXPECT_EQ(server_node(a.id)["meta"], a.meta);
}

TEST_F(MovesTest, LocalMovesAreSentInBackupModeButNotInDownloadMode) {
  const Node a = synced_file(std::nullopt, "a.txt", "a");
  record_synced();
  fs::rename(at("a.txt"), at("b.txt"));
  push(SyncMode::DownloadOnly);
  EXPECT_TRUE(requests("PATCH").empty());
  EXPECT_TRUE(base_.entries.contains("a.txt"));
  push(SyncMode::BackupOnly);
  // The log isn't cleared between the two passes, so this single PATCH also confirms that the
  // download pass sent none.
  EXPECT_EQ(requests("PATCH"), std::vector<std::string>{"/api/v1/nodes/" + a.id});
  EXPECT_TRUE(base_.entries.contains("b.txt"));
}

TEST_F(MovesTest, AFolderChainEndsAtAWebFolderOrFailsOnAnythingElse) {
  synced_file(std::nullopt, "file.txt", "f");
  const std::string web = synced_folder(std::nullopt, "web");
  record_synced();
  fs::create_directories(at("web/new/deeper"));
  look();
  // An empty path is the synced folder itself, which has no web folder id here. Success with an
  // empty id differs from an error, hence the two levels of checking.
  auto top = create_remote_folder_chain(*session_, sides_, "");
  ASSERT_TRUE(top);
  EXPECT_EQ(*top, std::nullopt);
  for (const std::string path : {"file.txt", "missing", "missing/x"}) {
    auto refused = create_remote_folder_chain(*session_, sides_, path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(fmt_sync_error(refused.error()), "state file error: " + path + ": not a folder here");
  }
  // The refusals come before any request to create: "missing/x" doesn't leave a folder "missing"
  // behind on the web.
  EXPECT_TRUE(requests("POST").empty());

  auto deeper = create_remote_folder_chain(*session_, sides_, "web/new/deeper");
  ASSERT_TRUE(deeper) << fmt_sync_error(deeper.error());
  ASSERT_TRUE(*deeper);
  // "web" exists already, so only "new" and "deeper" are created, each under the one before.
  EXPECT_EQ(requests("POST").size(), 2u);
  const std::string created = remote_.at("web/new").node().to_node().id;
  EXPECT_EQ(server_node(created)["parent_id"], web);
  EXPECT_EQ(server_node(**deeper)["parent_id"], created);
  EXPECT_EQ(base_.entries.at("web/new/deeper").node_id, **deeper);
  EXPECT_EQ(base_.entries.at("web/new").local_mtime_ms, scan_.at("web/new").mtime_ms);
  EXPECT_FALSE(changed_on_web("web/new"));
}

TEST_F(MovesTest, AFolderRenamedOnTheWebIsRenamedHereOnce) {
  const std::string album = synced_folder(std::nullopt, "album");
  const std::string sub = synced_folder(album, "album/sub");
  synced_file(album, "album/1.jpg", "1");
  synced_file(sub, "album/sub/2.jpg", "22");
  record_synced();
  move_on_web(album, "trip", std::nullopt);
  apply();

  // Renaming the top folder carries its contents along on disk; the paths below it are only
  // re-keyed in the base and the scan.
  EXPECT_EQ(root_->renames, 1);
  EXPECT_TRUE(fs::is_regular_file(at("trip/sub/2.jpg")));
  EXPECT_FALSE(fs::exists(at("album")));
  for (const std::string path : {"trip", "trip/sub", "trip/1.jpg", "trip/sub/2.jpg"}) {
    ASSERT_TRUE(base_.entries.contains(path)) << path;
    EXPECT_TRUE(scan_.contains(path)) << path;
    EXPECT_FALSE(changed_on_web(path)) << path;
  }
  EXPECT_FALSE(base_.entries.contains("album/1.jpg"));
  EXPECT_FALSE(scan_.contains("album/1.jpg"));
  ASSERT_EQ(summary_.activity.size(), 1u);
  EXPECT_EQ(summary_.activity[0].path, "trip");
  EXPECT_EQ(summary_.activity[0].detail, "Renamed or moved on the web (was album)");
  EXPECT_EQ(summary_.activity[0].kind, ActivityKind::Moved);
}

TEST_F(MovesTest, AnItemMovedOutOfAFolderThatMovedFollowsInALaterRound) {
  const std::string a = synced_folder(std::nullopt, "a");
  const Node x = synced_file(a, "a/x.txt", "x");
  synced_file(a, "a/y.txt", "yy");
  record_synced();
  move_on_web(a, "b", std::nullopt);
  // The web now has x.txt at the top level and the folder as b. Here the folder is renamed first,
  // which turns a/x.txt into b/x.txt, and a second rename takes it to x.txt; the last activity
  // therefore names b/x.txt as the old path.
  move_on_web(x.id, std::nullopt, std::optional<std::string>());
  apply();
  EXPECT_EQ(root_->renames, 2);
  EXPECT_TRUE(fs::is_regular_file(at("x.txt")));
  EXPECT_TRUE(fs::is_regular_file(at("b/y.txt")));
  EXPECT_TRUE(base_.entries.contains("x.txt"));
  EXPECT_FALSE(base_.entries.contains("b/x.txt"));
  EXPECT_EQ(summary_.activity.back().detail, "Renamed or moved on the web (was b/x.txt)");
}

TEST_F(MovesTest, AWebRenameOfAChangedFileKeepsItsOldSignatureForTheDownload) {
  const Node same = synced_file(std::nullopt, "same.txt", "s");
  const Node edited = synced_file(std::nullopt, "edited.txt", "e");
  record_synced();
  // Copied out now, because the entry under this path is gone once the rename has been applied.
  const std::string old_sig = base_.entries.at("edited.txt").remote_sig.str();
  move_on_web(same.id, "same2.txt", std::nullopt);
  move_on_web(edited.id, "edited2.txt", std::nullopt, /*mtime_shift_ms=*/60'000);
  apply();

  EXPECT_TRUE(fs::exists(at("same2.txt")));
  EXPECT_TRUE(fs::exists(at("edited2.txt")));
  EXPECT_FALSE(changed_on_web("same2.txt"));
  // The file is renamed here but its contents are still the old ones. Taking the new signature
  // would make it look up to date, and the web's change would not be fetched.
  EXPECT_EQ(base_.entries.at("edited2.txt").remote_sig, old_sig);
  EXPECT_TRUE(changed_on_web("edited2.txt"));
}

TEST_F(MovesTest, AWebMoveIntoFoldersMissingHereCreatesThem) {
  const std::string deep = synced_folder(std::nullopt, "new");
  const std::string deeper = synced_folder(deep, "new/deeper");
  const Node a = synced_file(std::nullopt, "a.txt", "a");
  record_synced();
  fs::remove_all(at("new"));
  // With their entries gone too, the folders look like ones new on the web that haven't arrived
  // yet. A folder missing here but still in the base is the opposite case, tested next.
  base_.entries.erase("new");
  base_.entries.erase("new/deeper");
  move_on_web(a.id, std::nullopt, std::optional<std::string>(deeper));
  apply();
  EXPECT_TRUE(fs::is_regular_file(at("new/deeper/a.txt")));
  EXPECT_TRUE(base_.entries.contains("new/deeper/a.txt"));
}

TEST_F(MovesTest, AWebMoveIntoASyncedFolderMovedAwayHereDoesNotBringItBack) {
  const std::string box = synced_folder(std::nullopt, "box");
  const Node a = synced_file(std::nullopt, "a.txt", "a");
  record_synced();
  // The base still lists "box", so its absence means it was moved away here. Creating it again to
  // receive a.txt would undo that, so the file stays where it is.
  fs::rename(at("box"), at("elsewhere"));
  move_on_web(a.id, std::nullopt, std::optional<std::string>(box));
  apply();
  EXPECT_EQ(root_->renames, 0);
  EXPECT_FALSE(fs::exists(at("box")));
  EXPECT_TRUE(fs::is_regular_file(at("a.txt")));
  EXPECT_TRUE(base_.entries.contains("a.txt"));
}

TEST_F(MovesTest, AnOccupiedNewPathIsNotUsed) {
  const Node a = synced_file(std::nullopt, "a.txt", "a");
  const Node b = synced_file(std::nullopt, "b.txt", "b");
  record_synced();
  move_on_web(a.id, "a2.txt", std::nullopt);
  move_on_web(b.id, "b2.txt", std::nullopt);
  // Taken before the scan, and taken after it.
  std::ofstream(at("a2.txt")) << "mine";
  look();
  // The scan can't know about this file, so it is caught only if the disk is checked again before
  // the move.
  std::ofstream(at("b2.txt")) << "mine too";
  folder_.mode = SyncMode::Sync;
  // Called directly because apply would scan again and see the second file, making both cases the
  // same.
  apply_remote_moves(testing::TestPass(*session_, folder_, *root_), sides_, summary_);
  EXPECT_EQ(root_->renames, 0);
  EXPECT_TRUE(base_.entries.contains("a.txt"));
  EXPECT_TRUE(base_.entries.contains("b.txt"));
  EXPECT_TRUE(summary_.activity.empty());
}

TEST_F(MovesTest, NothingIsCreatedThroughALinkOnTheWay) {
  platform::testing::TempFolder outside;
  const std::string d = synced_folder(std::nullopt, "d");
  const std::string sub = synced_folder(d, "d/sub");
  const Node f = synced_file(std::nullopt, "f.txt", "f");
  record_synced();
  fs::remove_all(at("d"));
  // Without these entries the folders count as missing here and would normally be created, so the
  // link at "d" is what has to stop the move.
  base_.entries.erase("d");
  base_.entries.erase("d/sub");
  fs::create_directory_symlink(outside.path(), at("d"));
  move_on_web(f.id, std::nullopt, std::optional<std::string>(sub));
  apply();
  EXPECT_EQ(root_->renames, 0);
  // A "sub" in here would mean that the path was followed through the link and out of the synced
  // folder.
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_TRUE(fs::is_regular_file(at("f.txt")));
  EXPECT_TRUE(base_.entries.contains("f.txt"));
}

TEST_F(MovesTest, WebMovesApplyInDownloadModeButNotInBackupMode) {
  const Node a = synced_file(std::nullopt, "a.txt", "a");
  record_synced();
  move_on_web(a.id, "b.txt", std::nullopt);
  apply(SyncMode::BackupOnly);
  EXPECT_TRUE(fs::exists(at("a.txt")));
  EXPECT_TRUE(base_.entries.contains("a.txt"));
  // The backup pass left the base at a.txt, so the same web move is still waiting and this pass
  // carries it out.
  apply(SyncMode::DownloadOnly);
  EXPECT_TRUE(fs::exists(at("b.txt")));
  EXPECT_TRUE(base_.entries.contains("b.txt"));
}

}  // namespace
}  // namespace vandu
