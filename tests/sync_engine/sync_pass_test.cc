// Whole passes against the test server in real temporary folders: each scenario sets up both
// sides, runs a pass, checks what it did, and then checks that a second pass finds nothing to
// do (it sends only the change-feed request and changes nothing).
#include "core/sync_engine/sync_pass.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/crypto/hash.h"
#include "core/session/file_meta.h"
#include "core/session/remote_nodes.h"
#include "core/sync_engine/base_state.h"
#include "core/sync_engine/ignore_rules.h"
#include "core/sync_engine/local_scan.h"
#include "core/sync_engine/meta_memo.h"
#include "core/sync_engine/pending_changes.h"
#include "core/sync_engine/remote_folders.h"
#include "core/sync_engine/remote_tree.h"
#include "core/sync_engine/remove_local.h"
#include "core/sync_engine/transfers.h"
#include "core/sync_engine/uploads.h"
#include "core/upload/upload.h"
#include "platform/clock.h"
#include "tests/support/file_probe.h"
#include "tests/support/forwarding_root.h"
#include "tests/support/signed_in.h"
#include "tests/support/stored_file.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_server.h"
#include "tests/sync_engine/pass_fixture.h"

namespace vandu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using SyncPassTest = testing::PassFixture;

TEST_F(SyncPassTest, FirstSyncBringsTheWebDown) {
  web_file("a.txt", "alpha");
  web_file("Docs/b.txt", "beta");
  web_file("Docs/Deep/c.txt", "gamma");
  const SyncSummary summary = pass();
  EXPECT_EQ(read("a.txt"), "alpha");
  EXPECT_EQ(read("Docs/b.txt"), "beta");
  EXPECT_EQ(read("Docs/Deep/c.txt"), "gamma");
  // Folders count as items too, here Docs and Docs/Deep.
  EXPECT_EQ(summary.downloaded, 5u);  // three files and two folders
  EXPECT_EQ(summary.uploaded, 0u);
  expect_quiet();
}

TEST_F(SyncPassTest, FirstSyncSendsTheFolderUp) {
  write("a.txt", "alpha");
  write("Photos/2024/b.jpg", "beta");
  const SyncSummary summary = pass();
  // Two files and the two folders Photos and Photos/2024, which have to exist on the web before
  // b.jpg can go into them.
  EXPECT_EQ(summary.uploaded, 4u);
  EXPECT_EQ(web_contents("a.txt"), "alpha");
  EXPECT_EQ(web_contents("Photos/2024/b.jpg"), "beta");
  expect_quiet();
}

// What a pass opened lies beside its state for the next one: every web item's name and the
// signature its entry records, under the digest of its sealed metadata; nothing stays in memory.
TEST_F(SyncPassTest, APassLeavesWhatItOpenedBesideItsState) {
  web_file("Docs/b.txt", "beta");
  write("a.txt", "alpha");
  pass();
  pass();
  // The shared memo is empty after a pass, so the checks below read a fresh one loaded from disk
  // and cannot succeed on leftovers in memory.
  EXPECT_EQ(meta_memo().size(), 0u);
  MetaMemo memo;
  load_meta_memo(memo, folder_.state_path, platform::local_file_system());
  auto state = read_state_file(folder_.state_path);
  ASSERT_TRUE(state && *state);
  const RemoteTree tree = web();
  // Docs, Docs/b.txt and a.txt. The assertion also keeps the loop below from succeeding on an
  // empty tree.
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(memo.size(), tree.size());
  for (const auto& [path, entry] : tree) {
    // The key comes from the master key, the sealed metadata text and the size. A stored node may
    // hold the metadata as bytes, so to_node() is used to get the text back.
    const MetaMemo::Key key = MetaMemo::key_of(
        session_->master_key().view(), entry.node().to_node().meta, entry.node().to_node().size);
    std::string name;
    ASSERT_TRUE(memo.name(key, name)) << path;
    EXPECT_EQ(name, last(std::string(path)));
    // The memo keeps the signature as a raw digest while the state entry keeps it as text, "v2:"
    // followed by the digest in hex, so one has to be written in the other's form to compare them.
    EXPECT_EQ("v2:" + to_hex(*memo.signature(key)),
              (*state)->entries.find(path)->second.remote_sig);
  }
}

TEST_F(SyncPassTest, AMatchingFolderIsAdoptedWithoutTransfers) {
  const std::int64_t when = 1'700'000'000'000;
  web_file("same.txt", "same");
  web_file("close.txt", "close", when);
  write("same.txt", "same");
  write("close.txt", "close");
  const RemoteTree tree = web();
  // same.txt was put on the web without a chosen time, so its time is read out of the sealed
  // metadata and given to the local file.
  auto meta = decrypt_node_meta(*session_, tree.at("same.txt").node().to_node().meta);
  ASSERT_TRUE(meta);
  set_mtime(local("same.txt"), meta->mtime);
  // One and a half seconds off the web's time, and still to be taken as the same file.
  set_mtime(local("close.txt"), when + 1500);
  ASSERT_TRUE(server_.clear_log());
  const SyncSummary summary = pass();
  EXPECT_EQ(summary.downloaded + summary.uploaded + summary.conflicts, 0u);
  // File contents travel under /t/, so no request there means the match was made without fetching
  // anything to compare.
  for (const Json& entry : server_.log()) {
    EXPECT_FALSE(entry["path"].get<std::string>().starts_with("/t/")) << entry.dump();
  }
  expect_quiet();
}

// The web's version keeps the name, and the local text moves to a conflicted copy that is sent up
// in the same pass, so neither text is lost.
TEST_F(SyncPassTest, ThreeSecondsApartIsAConflict) {
  const std::int64_t when = 1'700'000'000'000;
  web_file("notes.txt", "web notes", when);
  write("notes.txt", "local notes");
  set_mtime(local("notes.txt"), when + 3000);
  const SyncSummary summary = pass();
  EXPECT_EQ(summary.conflicts, 1u);
  EXPECT_EQ(read("notes.txt"), "web notes");
  int copies = 0;
  for (const auto& item : fs::directory_iterator(folder_.local_path)) {
    const std::string name = item.path().filename().string();
    // The rest of the copy's name is not fixed by the test, so the copy is found by its prefix,
    // and its full name is then used to look it up on the web.
    if (name.starts_with("notes (conflicted copy ")) {
      ++copies;
      EXPECT_EQ(testing::slurp(item.path()), "local notes");
      EXPECT_EQ(web_contents(name), "local notes");
    }
  }
  EXPECT_EQ(copies, 1);
  pass();  // adopts the uploaded copy on both sides
  expect_quiet();
}

// One deletion among six synced items goes through, while the loss of all five that remain is held
// until the user accepts it. The three stages build on each other, each starting from the state
// the one before left.
TEST_F(SyncPassTest, ALocalDeleteGoesToTheWebTrashUnlessTheGuardHoldsIt) {
  for (int i = 0; i < 6; ++i) {
    write("f" + std::to_string(i), "file " + std::to_string(i));
  }
  pass();
  fs::remove(local("f0"));
  SyncSummary summary = pass();
  EXPECT_EQ(summary.trashed_remote, 1u);
  EXPECT_FALSE(web().contains("f0"));
  expect_quiet();

  for (int i = 1; i < 6; ++i) {
    fs::remove(local("f" + std::to_string(i)));
  }
  // Held means that nothing is trashed and the web still has its five files, with one warning that
  // gives the count.
  summary = pass();
  EXPECT_EQ(summary.trashed_remote, 0u);
  ASSERT_EQ(summary.warnings.size(), 1u);
  EXPECT_TRUE(summary.warnings[0].starts_with("5 of 5 synced items")) << summary.warnings[0];
  EXPECT_EQ(web().size(), 5u);

  // The files were deleted before the held pass, and accepting now still trashes all five, so the
  // held pass must have kept their entries. Had it dropped them, the web's files would look new
  // and come down again.
  control_.accept_deletions = true;
  summary = pass();
  EXPECT_EQ(summary.trashed_remote, 5u);
  EXPECT_TRUE(web().empty());
  // Acceptance is a setting of the test's control and stays on until cleared; the quiet check
  // should run with the guard back in force.
  control_.accept_deletions = false;
  expect_quiet();
}

// The guard in the other direction: deletions on the web are held back from the local folder. The
// user has two answers, restoring the files or confirming the loss, and the test gives one after
// the other on the same five files.
TEST_F(SyncPassTest, ItemsGoneFromTheWebStayHereUntilTheUserAnswers) {
  for (int i = 0; i < 6; ++i) {
    write("f" + std::to_string(i), "file " + std::to_string(i));
  }
  pass();
  web_trash("f0");
  SyncSummary summary = pass();
  EXPECT_EQ(summary.removed_local, 1u);
  EXPECT_FALSE(summary.deletion_guard);
  expect_quiet();

  // Called once before each answer. The second call has something to trash because restoring has
  // put the five files back on the web.
  const auto lose_the_rest = [&] {
    for (int i = 1; i < 6; ++i) {
      web_trash("f" + std::to_string(i));
    }
  };
  const std::string warning =
      "5 of 5 synced items have disappeared from the web. Nothing has been removed from your "
      "folder. Restore them, or confirm they were removed on purpose.";
  lose_the_rest();
  // Two passes in a row, since a held loss must stay held: the first must not record the files as
  // gone and let the second remove them or send them up as new.
  for (int repeat = 0; repeat < 2; ++repeat) {
    summary = pass();
    EXPECT_EQ(summary.removed_local, 0u);
    EXPECT_EQ(summary.uploaded, 0u);
    EXPECT_EQ(summary.warnings, std::vector<std::string>{warning});
    EXPECT_TRUE(summary.deletion_guard);
    EXPECT_EQ(read("f5"), "file 5");
  }

  // Restoring sends the local copies up again, five uploads, and clears the guard in the same
  // pass.
  control_.restore_missing = true;
  summary = pass();
  control_.restore_missing = false;
  EXPECT_EQ(summary.uploaded, 5u);
  EXPECT_FALSE(summary.deletion_guard);
  EXPECT_EQ(web_contents("f3"), "file 3");
  expect_quiet();

  lose_the_rest();
  EXPECT_TRUE(pass().deletion_guard);
  control_.accept_deletions = true;
  // The same loss as before, now confirmed, so the five local copies are removed instead of
  // uploaded.
  summary = pass();
  control_.accept_deletions = false;
  EXPECT_EQ(summary.removed_local, 5u);
  EXPECT_EQ(read("f3"), "<missing>");
  expect_quiet();
}

TEST_F(SyncPassTest, ADownloadOnlyFolderKeepsItsCopiesWhenTheWebLosesThem) {
  folder_.mode = SyncMode::DownloadOnly;
  for (int i = 0; i < 5; ++i) {
    web_file("Docs/f" + std::to_string(i), "file " + std::to_string(i));
  }
  pass();
  // Trashing the folder takes the five files in it along, which makes six items lost out of six.
  web_trash("Docs");
  SyncSummary summary = pass();
  EXPECT_TRUE(summary.deletion_guard);
  EXPECT_TRUE(summary.warnings.at(0).starts_with("6 of 6 synced items have disappeared"))
      << summary.warnings.at(0);
  EXPECT_EQ(summary.removed_local, 0u);

  // Restoring cannot send anything up from a download-only folder: the copies stay here, no
  // longer synced.
  control_.restore_missing = true;
  summary = pass();
  control_.restore_missing = false;
  // Neither removed nor sent: the user's answer cannot be carried out as an upload, and it is not
  // consent to delete either.
  EXPECT_EQ(summary.removed_local + summary.uploaded, 0u);
  EXPECT_EQ(read("Docs/f4"), "file 4");
  EXPECT_TRUE(web().empty());
  // With no entries left, the copies are no longer tied to anything on the web, so a later pass
  // has no loss to warn of again.
  auto saved = load_base_state(folder_.state_path, email_);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->entries.empty());
  expect_quiet();
}

// The server stops answering partway: the pass gives up the rest of its work on the web after
// one error line, instead of one per item, and the next pass takes it up.
TEST_F(SyncPassTest, AnUnreachableServerEndsTheTransfersAfterOneError) {
  struct Case {
    const char* method;
    const char* path;  // what stops answering; a chunk PUT is retried first
  };
  const Case cases[] = {{"POST", "/api/v1/nodes/file"}, {"PUT", "/t/*"}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A new folder for each round, so its twelve files are unsynced even though those of the round
    // before are already on the web.
    const std::string folder = "round" + std::to_string(++round);
    for (int i = 0; i < 12; ++i) {
      write(folder + "/f" + std::to_string(i), "file " + std::to_string(i));
    }
    ASSERT_TRUE(
        server_.add_fault({{"method", c.method}, {"path", c.path}, {"drop", true}, {"times", -1}}));
    ASSERT_TRUE(server_.clear_log());
    SyncSummary summary = pass();
    // Twelve files were waiting, yet there is one error line, because the first network failure
    // ends the rest of the work.
    ASSERT_EQ(summary.errors.size(), 1u);
    EXPECT_NE(summary.errors[0].find("network error"), std::string::npos) << summary.errors[0];
    EXPECT_EQ(summary.uploaded, 1u);  // the folder
    std::size_t creates = 0;
    for (const Json& entry : server_.log()) {
      // The comparison adds 0 or 1. The count also serves the PUT round, since a file is created
      // on the web before its chunk is sent.
      creates += entry["path"] == "/api/v1/nodes/file";
    }
    // Only the transfers already under way when the first one failed were tried.
    EXPECT_LE(creates, kMaxTransferWorkers);
    ASSERT_TRUE(server_.clear_faults());
    summary = pass();
    // Twelve and not thirteen, as the folder went up in the failed pass and was recorded there.
    EXPECT_EQ(summary.uploaded, 12u);
    expect_quiet();
  }
}

// The same giving up, but for the work done path by path, here deletions bound for the web. Four
// of ten items are removed, a share that the guard lets through, so the trash request is really
// tried.
TEST_F(SyncPassTest, AnUnreachableServerEndsThePathsAfterOneErrorAndKeepsTheirEntries) {
  for (int i = 0; i < 10; ++i) {
    write("f" + std::to_string(i), "file " + std::to_string(i));
  }
  pass();
  auto synced = load_base_state(folder_.state_path, email_);
  ASSERT_TRUE(synced);
  for (int i = 0; i < 4; ++i) {
    fs::remove(local("f" + std::to_string(i)));
  }
  ASSERT_TRUE(server_.add_fault(
      {{"method", "POST"}, {"path", "/api/v1/nodes/trash"}, {"drop", true}, {"times", -1}}));
  ASSERT_TRUE(server_.clear_log());
  SyncSummary summary = pass();
  ASSERT_EQ(summary.errors.size(), 1u);
  // Paths are worked in order, so the error names f0; the requests for f1 to f3 are never made.
  EXPECT_TRUE(summary.errors[0].starts_with("f0: network error")) << summary.errors[0];
  std::size_t trash_requests = 0;
  for (const Json& entry : server_.log()) {
    trash_requests += entry["path"] == "/api/v1/nodes/trash";
  }
  EXPECT_EQ(trash_requests, 1u);
  auto kept = load_base_state(folder_.state_path, email_);
  ASSERT_TRUE(kept);
  // The four entries must survive the failure. Without them the files on the web would look new
  // here and be downloaded, which would undo the user's deletions.
  EXPECT_EQ(kept->entries, synced->entries);

  ASSERT_TRUE(server_.clear_faults());
  summary = pass();
  EXPECT_EQ(summary.trashed_remote, 4u);
  expect_quiet();
}

// A pass ends after a transfer but before its state is saved (as when it is killed): the next
// pass finds the file changed on both sides since the last saved state, with the same bytes on
// both, and keeps no conflicted copy of it.
TEST_F(SyncPassTest, ATransferWhoseStateWasNeverSavedIsNoConflictNextTime) {
  const fs::path states = data_.path() / "states";
  fs::create_directories(states);
  // The state gets a folder of its own, so that moving this folder away makes saving the state
  // fail and disturbs nothing else.
  folder_.state_path = states / "state.json";
  write("down.txt", "v1 of down");
  write("up.txt", "v1 of up");
  pass();

  struct Case {
    const char* what;
    std::function<void()> change;
    const char* method;  // the transfer whose retry wait is where the state save is made to fail
    const char* path;
    const char* name;
    const char* contents;
  };
  const Case cases[] = {
      {"changed on the web",
       [&] {
         const fs::path source = sources_.path() / "down.txt";
         std::ofstream(source, std::ios::binary) << "v2 of down, from the web";
         const Node node = web().at("down.txt").node().to_node();
         ASSERT_TRUE(upload_changed_file(*session_, node.parent_id, node,
                                         *open_upload_source(source), nullptr));
       },
       "GET", "/t/*", "down.txt", "v2 of down, from the web"},
      {"changed here", [&] { write("up.txt", "v2 of up, from here"); }, "PUT", "/t/*", "up.txt",
       "v2 of up, from here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    // The 503 makes the transfer wait before it tries again, and that wait is what calls the sleep
    // hook below. The retry succeeds, so the contents arrive although the state cannot be saved.
    ASSERT_TRUE(server_.add_fault({{"method", c.method}, {"path", c.path}, {"status", 503}}));
    bool moved = false;
    // The swap must happen once. With a plain file now standing where the folder was, state.json
    // cannot be written below it, and a second rename would fail because the target is a folder.
    clock_.on_sleep([&] {
      if (!std::exchange(moved, true)) {
        fs::rename(states, data_.path() / "states.away");
        std::ofstream(states) << "in the way of the state file";
      }
    });
    auto ended = run_sync_pass(*session_, folder_, control_, nullptr, env());
    clock_.on_sleep({});
    ASSERT_FALSE(ended);  // the state of the transfer was never saved
    // The blocking file goes first, then the folder returns with the state as it was before the
    // transfer, just as a killed pass would leave it.
    fs::remove(states);
    fs::rename(data_.path() / "states.away", states);
    EXPECT_EQ(read(c.name), c.contents);
    EXPECT_EQ(web_contents(c.name), c.contents);

    const SyncSummary summary = pass();
    EXPECT_EQ(summary.conflicts, 0u);
    // Both sides differ from the saved state but agree with each other, so the pass has only its
    // records to bring up to date.
    EXPECT_EQ(summary.downloaded + summary.uploaded, 0u);
    EXPECT_EQ(testing::names_in(folder_.local_path),
              (std::vector<std::string>{"down.txt", "up.txt"}));
    EXPECT_EQ(web().size(), 2u);
    expect_quiet();
  }
}

TEST_F(SyncPassTest, AFolderTrashedOnTheWebKeepsAnIgnoredFileHereWithAProblem) {
  // The rule keeps debug.log out of the sync, so the pass has no copy of it on the web and must
  // not delete it along with its folder.
  write(".vanduignore", "*.log\n");
  write("Old/a.txt", "a");
  write("Old/debug.log", "left out");
  write("keep.txt", "keep");
  pass();
  ASSERT_TRUE(web().contains("Old/a.txt"));
  ASSERT_FALSE(web().contains("Old/debug.log"));

  web_trash("Old");
  const SyncSummary summary = pass();
  EXPECT_EQ(read("Old/a.txt"), "<missing>");
  EXPECT_EQ(read("Old/debug.log"), "left out");
  // One problem, reported for the folder that had to stay and not for the ignored file inside it;
  // this is no error.
  EXPECT_EQ(summary.problems, (std::vector<SyncProblem>{{"Old", std::string(kKeptFolderText)}}));
  EXPECT_TRUE(summary.errors.empty());
  auto saved = load_base_state(folder_.state_path, email_);
  ASSERT_TRUE(saved);
  // The folder is still on the disk, but it is no longer a synced item, so its entry goes with
  // that of the file removed from it.
  EXPECT_FALSE(saved->entries.contains("Old"));
  EXPECT_FALSE(saved->entries.contains("Old/a.txt"));
  EXPECT_TRUE(saved->entries.contains("keep.txt"));
}

// The four files at the top stay, so four of the eight synced items go, Old, Inner and a file in
// each, which is a share the guard lets through.
TEST_F(SyncPassTest, ADeletedFolderGoesToTheTrashOnce) {
  write("Old/a.txt", "a");
  write("Old/Inner/b.txt", "b");
  write("keep.txt", "keep");
  write("also.txt", "also");
  write("more.txt", "more");
  write("last.txt", "last");
  pass();
  fs::remove_all(local("Old"));
  ASSERT_TRUE(server_.clear_log());
  const SyncSummary summary = pass();
  // One request for Old covers what lies below it, and the summary counts it once. Separate
  // requests for the children would address items already in the trash.
  EXPECT_EQ(summary.trashed_remote, 1u);
  EXPECT_TRUE(summary.errors.empty());
  int trash_requests = 0;
  for (const Json& entry : server_.log()) {
    trash_requests += entry["path"].get<std::string>().ends_with("/trash");
  }
  EXPECT_EQ(trash_requests, 1);
  EXPECT_FALSE(web().contains("Old"));
  expect_quiet();
}

// In this mode the local folder decides what is sent and is never written to, and a local deletion
// does not reach the web.
TEST_F(SyncPassTest, BackupOnlySendsUpAndNeverChangesTheFolder) {
  folder_.mode = SyncMode::BackupOnly;
  write("mine.txt", "mine");
  web_file("theirs.txt", "theirs");
  SyncSummary summary = pass();
  EXPECT_EQ(summary.uploaded, 1u);
  EXPECT_EQ(read("theirs.txt"), "<missing>");
  expect_quiet();

  // Trashed on the web but still here, so it is sent again. In a two-way folder the same change
  // would remove the local file.
  web_trash("mine.txt");
  summary = pass();
  EXPECT_EQ(summary.uploaded, 1u);
  EXPECT_EQ(web_contents("mine.txt"), "mine");
  fs::remove(local("mine.txt"));
  summary = pass();
  EXPECT_EQ(summary.trashed_remote, 0u);
  EXPECT_EQ(web_contents("mine.txt"), "mine");
  // The web now has two files that the folder lacks, and neither may count as work left to do.
  expect_quiet();
}

// The same clash in two modes. Two-way, the local edit outweighs the web's deletion and is sent up
// again. Download-only, the web decides and the edited file is removed.
TEST_F(SyncPassTest, AWebDeleteOfALocallyChangedFile) {
  write("keep.txt", "v1");
  pass();
  web_trash("keep.txt");
  write("keep.txt", "v2, longer");
  SyncSummary summary = pass();
  EXPECT_EQ(summary.uploaded, 1u);
  EXPECT_EQ(web_contents("keep.txt"), "v2, longer");
  expect_quiet();

  folder_.mode = SyncMode::DownloadOnly;
  web_trash("keep.txt");
  write("keep.txt", "v3, longer still");
  summary = pass();
  EXPECT_EQ(summary.removed_local, 1u);
  EXPECT_EQ(read("keep.txt"), "<missing>");
  expect_quiet();
}

TEST_F(SyncPassTest, AFileWrittenDuringThePassIsNotRemovedForAWebDelete) {
  write("a.txt", "alpha");
  write("z.txt", "zulu");
  pass();
  const fs::path source = sources_.path() / "a-new.txt";
  std::ofstream(source, std::ios::binary) << "alpha, changed on the web";
  // Replacing a.txt on the web gives the pass a download ahead of z.txt, and its retry wait is the
  // moment in which z.txt can change after the scan.
  const Node a = web().at("a.txt").node().to_node();
  ASSERT_TRUE(upload_changed_file(*session_, a.parent_id, a, *open_upload_source(source), nullptr));
  web_trash("z.txt");
  // a.txt comes down first; while its download waits to retry, z.txt is written to.
  ASSERT_TRUE(server_.add_fault({{"method", "GET"}, {"path", "/t/*"}, {"status", 503}}));
  bool written = false;
  clock_.on_sleep([&] {
    // The hook may run for more than one wait, but the text must be appended once or the expected
    // contents would not match.
    if (!std::exchange(written, true)) {
      std::ofstream(local("z.txt"), std::ios::app) << ", and more";
      set_mtime(local("z.txt"), 1'700'000'000'000);
    }
  });
  SyncSummary summary = pass();
  clock_.on_sleep({});
  // The pass must look at z.txt again just before removing it. Relying on the scan alone would
  // delete the text just written.
  EXPECT_EQ(summary.removed_local, 0u);
  EXPECT_EQ(read("z.txt"), "zulu, and more");
  // Now the scan sees an edited file whose web copy is in the trash, so the edit wins and is
  // uploaded.
  summary = pass();
  EXPECT_EQ(summary.uploaded, 1u);
  EXPECT_EQ(web_contents("z.txt"), "zulu, and more");
  expect_quiet();
}

// A rename made here and a move made on the web each reach the other side as a change to the same
// node, so the transfer counts stay at zero.
TEST_F(SyncPassTest, RenamesAndMovesTravelWithoutTheirContents) {
  write("Docs/report.txt", "report");
  write("Archive/old.txt", "old");
  pass();

  fs::rename(local("Docs/report.txt"), local("Docs/final.txt"));
  ASSERT_TRUE(server_.clear_log());
  SyncSummary summary = pass();
  EXPECT_EQ(summary.uploaded, 0u);
  EXPECT_EQ(web_contents("Docs/final.txt"), "report");
  EXPECT_FALSE(web().contains("Docs/report.txt"));
  expect_quiet();

  const RemoteTree tree = web();
  // The absent name leaves the name as it is. The outer optional of the last argument says that
  // the parent changes, and the inner one holds the new parent's id.
  ASSERT_TRUE(
      update_node(*session_, tree.at("Archive/old.txt").node().to_node().id, std::nullopt,
                  std::optional<std::optional<std::string>>(tree.at("Docs").node().to_node().id)));
  summary = pass();
  EXPECT_EQ(summary.downloaded, 0u);
  EXPECT_EQ(read("Docs/old.txt"), "old");
  EXPECT_EQ(read("Archive/old.txt"), "<missing>");
  expect_quiet();
}

// Time here is the test clock. The file is first seen at 0 s and still waits at 1 s; at 1 + 2.5 =
// 3.5 s it has been unchanged for longer than the 3 s of settling and goes up.
TEST_F(SyncPassTest, AFileStillBeingWrittenWaitsUntilItSettles) {
  control_.settle = 3s;
  write("log.txt", "first line");
  SyncSummary summary = pass();
  EXPECT_EQ(summary.deferred, 1u);
  EXPECT_FALSE(web().contains("log.txt"));
  clock_.advance(1s);
  EXPECT_EQ(pass().deferred, 1u);
  clock_.advance(2500ms);
  summary = pass();
  EXPECT_EQ(summary.uploaded, 1u);
  EXPECT_EQ(web_contents("log.txt"), "first line");
  expect_quiet();
}

// A synced file changed and then renamed while its change settles keeps its web node: the
// rename goes to the web at once, the new contents once they have settled.
TEST_F(SyncPassTest, AFileChangedThenRenamedWhileSettlingIsMovedNotSentAgain) {
  control_.settle = 3s;
  write("a.txt", "alpha");
  pass();
  clock_.advance(3500ms);
  // A new file settles too, so the upload needs the pass that first sees it and one after the
  // wait. Only then is there a web node whose id can be followed.
  ASSERT_EQ(pass().uploaded, 1u);
  const std::string id = web().at("a.txt").node().to_node().id;

  write("a.txt", "alpha, edited");
  // This pass sees the edit under the old name before the rename happens. The next test leaves
  // such a pass out and needs the watcher's note instead.
  EXPECT_EQ(pass().deferred, 1u);
  fs::rename(local("a.txt"), local("b.txt"));
  SyncSummary summary = pass();
  // A trash and an upload together would be the sign of a rename mistaken for a removal and a new
  // file.
  EXPECT_EQ(summary.trashed_remote + summary.uploaded, 0u);
  EXPECT_EQ(summary.deferred, 1u);
  RemoteTree tree = web();
  EXPECT_FALSE(tree.contains("a.txt"));
  ASSERT_TRUE(tree.contains("b.txt"));
  EXPECT_EQ(tree.at("b.txt").node().to_node().id, id);

  clock_.advance(3500ms);
  summary = pass();
  EXPECT_EQ(summary.uploaded, 1u);
  EXPECT_EQ(web_contents("b.txt"), "alpha, edited");
  // The contents went up into the node that was renamed, so the file is still the same item on the
  // web.
  EXPECT_EQ(web().at("b.txt").node().to_node().id, id);
  expect_quiet();
}

// A synced file changed and renamed before any pass saw the change keeps its web node when the
// folder watcher saw the rename, through an editor's save too; without the note it would look
// like a removal beside a stranger, as the second file shows.
TEST_F(SyncPassTest, AFileChangedAndRenamedBeforeAnyPassKeepsItsNodeByTheWatchersNote) {
  control_.settle = 3s;
  write("a.txt", "alpha");
  write("c.txt", "gamma");
  pass();
  clock_.advance(3500ms);
  ASSERT_EQ(pass().uploaded, 2u);
  const std::string id = std::string(web().at("a.txt").node().id());

  // An editor's save, with the new text written beside the file and renamed over it. The test
  // notes both renames itself and in order, so that the trail leads from a.txt.tmp to a.txt and on
  // to b.txt.
  write("a.txt.tmp", "alpha, edited");
  fs::rename(local("a.txt.tmp"), local("a.txt"));
  renames_.note(folder_.local_path, "a.txt.tmp", "a.txt");
  fs::rename(local("a.txt"), local("b.txt"));
  renames_.note(folder_.local_path, "a.txt", "b.txt");
  write("c.txt", "gamma, edited");
  fs::rename(local("c.txt"), local("d.txt"));
  SyncSummary summary = pass();
  // The unnoted rename of c.txt to d.txt is the contrast: the old name is trashed and d.txt waits
  // as a new file, while a.txt is not among the trashed.
  EXPECT_EQ(summary.trashed_remote, 1u);  // c.txt
  RemoteTree tree = web();
  EXPECT_FALSE(tree.contains("a.txt"));
  ASSERT_TRUE(tree.contains("b.txt"));
  EXPECT_EQ(tree.at("b.txt").node().id(), id);

  clock_.advance(3500ms);
  summary = pass();
  EXPECT_EQ(web_contents("b.txt"), "alpha, edited");
  EXPECT_EQ(web_contents("d.txt"), "gamma, edited");
  EXPECT_EQ(web().at("b.txt").node().id(), id);
  expect_quiet();
}

// A file here with no last-synced entry that the web holds alike (as when the user stops leaving
// it out) is taken as synced in the first pass, settle time or not: nothing is sent, and a
// removal on the web then reaches it instead of finding it new here and sending it back.
TEST_F(SyncPassTest, AFileHereThatTheWebHoldsAlikeIsTakenAsSyncedWithoutSettling) {
  // With settling on, a new local file would normally be deferred; equal bytes and an equal time
  // on the web make that wait pointless.
  control_.settle = 3s;
  const std::int64_t mtime_ms = 1'700'000'000'000;
  web_file("c.txt", "the same bytes", mtime_ms);
  write("c.txt", "the same bytes");
  set_mtime(local("c.txt"), mtime_ms);
  SyncSummary summary = pass();
  EXPECT_EQ(summary.deferred, 0u);
  EXPECT_EQ(summary.uploaded + summary.downloaded, 0u);

  web_trash("c.txt");
  // The settle time is past, so if the file were still taken for new here, this pass would upload
  // it and bring back what the web removed.
  clock_.advance(3500ms);
  summary = pass();
  EXPECT_EQ(summary.uploaded, 0u);
  EXPECT_EQ(read("c.txt"), "<missing>");
  EXPECT_FALSE(web().contains("c.txt"));
}

// A rules file that cannot be used ends the pass before anything is sent: going on without its
// rules would upload what the user chose to leave out.
TEST_F(SyncPassTest, ARulesFileThatCannotBeUsedStopsThePassBeforeAnythingIsSent) {
  // Outside the synced folder, so the link case points to rules that are readable and valid in
  // themselves and is refused for being a link.
  platform::testing::TempFolder outside;
  std::ofstream(outside / "rules") << "secret.txt\n";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string reason;
  };
  // The byte 0xE9 opens a three-byte UTF-8 sequence, but a line break follows, so the text is
  // invalid even though the byte stands in a comment. The large file passes the limit by the 11
  // bytes of its first line: 1048576 + 11 = 1048587.
  const Case cases[] = {
      {"a byte that is not UTF-8 in a comment",
       [&] { write(".vanduignore", "# caf\xe9\nsecret.txt\n"); }, "it is not valid UTF-8 text"},
      {"too large",
       [&] { write(".vanduignore", "secret.txt\n" + std::string(kIgnoreFileMaxBytes, '#')); },
       "it is larger than the 1048576 bytes it may have"},
      {"a link", [&] { fs::create_symlink(outside / "rules", local(".vanduignore")); },
       "Input/output error (os error 5)"},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(local(".vanduignore").c_str(), 0600), 0); }, ""},
  };
  write("secret.txt", "a secret");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the rules of the case before. For the link this removes the link itself and not the
    // file it points to; in the first round there is nothing to remove, which is no error.
    fs::remove(local(".vanduignore"));
    c.make();
    ASSERT_TRUE(server_.clear_log());
    auto refused = run_sync_pass(*session_, folder_, control_, nullptr, env());
    ASSERT_FALSE(refused);
    const std::string text = fmt_sync_error(refused.error());
    EXPECT_NE(text.find("the rules for files to leave out in " + local(".vanduignore").string() +
                        " cannot be used ("),
              std::string::npos)
        << text;
    // An empty reason is found in any text, so the named pipe is held to the general message above
    // and not to a particular cause.
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    // Reading from the web is allowed before the refusal; a request with another method could
    // already have changed something there.
    for (const Json& entry : server_.log()) {
      EXPECT_EQ(entry["method"], "GET") << entry.dump();
    }
    EXPECT_FALSE(web().contains("secret.txt"));
  }
  fs::remove(local(".vanduignore"));
  // The same rule in a usable file lets the pass run and leaves the file out, which shows that it
  // was the file's form that stopped the passes above.
  write(".vanduignore", "secret.txt\n");
  pass();
  EXPECT_FALSE(web().contains("secret.txt"));
}

// A file here still being written where the web made a folder: the clash waits for the file,
// and nothing below the web's folder is fetched into the file's place meanwhile.
TEST_F(SyncPassTest, AClashWhoseFileHereIsStillBeingWrittenWaitsWithEverythingBelowIt) {
  control_.settle = 3s;
  write("S1", "a file");
  pass();
  clock_.advance(3500ms);
  ASSERT_EQ(pass().uploaded, 1u);
  // The web drops the file and makes a folder under the same name while the file here is edited,
  // so both sides claim S1 with different kinds of item.
  web_trash("S1");
  web_file("S1/x.txt", "below the web's folder");
  write("S1", "a file, edited here");

  SyncSummary summary = pass();
  EXPECT_TRUE(summary.problems.empty());
  // At least one, since items below the clash may be counted as waiting as well.
  EXPECT_GE(summary.deferred, 1u);
  EXPECT_EQ(read("S1"), "a file, edited here");

  clock_.advance(3500ms);
  summary = pass();
  EXPECT_TRUE(summary.problems.empty());
  // Once settled, the clash is resolved as one conflict: the web's folder takes the name S1, and
  // x.txt can come down into it.
  EXPECT_EQ(summary.conflicts, 1u);
  EXPECT_EQ(read("S1/x.txt"), "below the web's folder");
}

TEST_F(SyncPassTest, AWipedAccountStartsOver) {
  write("a.txt", "alpha");
  control_.remote_epoch = 1;
  pass();
  ASSERT_TRUE(server_.account_action(email_, "wipe"));
  // The new epoch tells the pass that the saved state belongs to an account since emptied.
  // Compared with that state, the empty web would look like a deletion of a.txt; instead the file
  // is sent up as on a first sync.
  control_.remote_epoch = 2;
  const SyncSummary summary = pass();
  EXPECT_EQ(summary.uploaded, 1u);
  EXPECT_EQ(summary.trashed_remote + summary.removed_local, 0u);
  EXPECT_EQ(web_contents("a.txt"), "alpha");
  expect_quiet();
}

TEST_F(SyncPassTest, ANewlyExcludedFolderLeavesThisComputer) {
  web_file("Big/one.bin", "one");
  web_file("Big/two.bin", "two");
  web_file("small.txt", "small");
  pass();
  // Changed after the sync, so the copy here is the only place that has this text.
  write("Big/two.bin", "changed here");
  folder_.excluded = {"Big"};
  const SyncSummary summary = pass();
  // one.bin matches the web and can be fetched again, so it goes, while the edited two.bin stays.
  // Excluding a folder removes nothing from the web.
  EXPECT_EQ(summary.removed_local, 1u);
  EXPECT_EQ(read("Big/one.bin"), "<missing>");
  EXPECT_EQ(read("Big/two.bin"), "changed here");
  EXPECT_EQ(web_contents("Big/two.bin"), "two");
  expect_quiet();
}

// Six synced files removed here come down again one by one in download-only mode; the first
// chunk request fails, and the wait before its retry is where the tests step in.
class InterruptedPassTest : public SyncPassTest {
 protected:
  // The order matters. The six files are synced two-way and their entries kept, then the files are
  // removed, and the mode is switched last. In download-only mode missing files are fetched again,
  // where two-way they would be deletions to send to the web.
  void SetUp() override {
    SyncPassTest::SetUp();
    for (int i = 0; i < 6; ++i) {
      write("f" + std::to_string(i), "file " + std::to_string(i));
    }
    pass();
    auto saved = load_base_state(folder_.state_path, email_);
    ASSERT_TRUE(saved);
    synced_entries_ = saved->entries;
    for (int i = 0; i < 6; ++i) {
      fs::remove(local("f" + std::to_string(i)));
    }
    folder_.mode = SyncMode::DownloadOnly;
  }
  // The entries as saved after the full sync, against which the tests compare what an interrupted
  // pass leaves behind.
  BaseEntries synced_entries_;
};

TEST_F(InterruptedPassTest, AStopHalfwayKeepsTheEntriesOfEveryLaterPath) {
  ASSERT_TRUE(server_.add_fault({{"method", "GET"}, {"path", "/t/*"}, {"status", 503}}));
  // The stop arrives while f0 waits for its retry, so the pass ends with one download begun and
  // none finished.
  clock_.on_sleep([this] { stop_->store(true); });
  const SyncSummary summary = pass();
  EXPECT_TRUE(summary.stopped);
  EXPECT_EQ(summary.downloaded, 0u);
  auto after = load_base_state(folder_.state_path, email_);
  ASSERT_TRUE(after);
  // The pass saves its state on stopping, and that state must still hold f0 and the five paths it
  // never reached.
  EXPECT_EQ(after->entries, synced_entries_);
  EXPECT_EQ(read("f5"), "<missing>");

  // Both the flag and the hook have to be cleared, or the next pass would stop again.
  stop_->store(false);
  clock_.on_sleep({});
  EXPECT_EQ(pass().downloaded, 6u);
  expect_quiet();
}

TEST_F(InterruptedPassTest, ALongPassSavesCheckpoints) {
  // f0 changed on the web: once it is down, its entry differs from the one saved before.
  const fs::path source = sources_.path() / "f0";
  std::ofstream(source, std::ios::binary) << "file 0, changed on the web";
  const Node f0 = web().at("f0").node().to_node();
  ASSERT_TRUE(
      upload_changed_file(*session_, f0.parent_id, f0, *open_upload_source(source), nullptr));
  // The first chunk request of f0 fails, and so does the first one of f1.
  ASSERT_TRUE(
      server_.add_fault({{"method", "GET"}, {"path", "/t/*"}, {"status", 503}, {"times", 1}}));
  // Skipping one request lets the retry of f0 through, so this fault meets the first request of f1
  // and gives the test its second wait.
  ASSERT_TRUE(server_.add_fault(
      {{"method", "GET"}, {"path", "/t/*"}, {"status", 503}, {"skip", 1}, {"times", 1}}));
  // As with the state that was never saved, a separate folder can be moved away in the middle of
  // the pass to make the final save fail.
  const fs::path state_folder = folder_.state_path.parent_path() / "states";
  fs::create_directories(state_folder);
  fs::rename(folder_.state_path, state_folder / "state.json");
  folder_.state_path = state_folder / "state.json";
  int sleeps = 0;
  clock_.on_sleep([&] {
    // The waits mark the progress of the pass. At the first, f0 is still to come down; at the
    // second, f0 is finished and the pass is busy with f1, so the checkpoint falls between the
    // two.
    if (++sleeps == 1) {
      clock_.advance(60s);  // f0 comes down, and the next path is due for a checkpoint
    } else if (sleeps == 2) {
      // The checkpoint is written by now; the final save cannot be.
      fs::rename(state_folder, state_folder.string() + ".seen");
      std::ofstream(state_folder) << "in the way";
    }
  });
  auto summary = run_sync_pass(*session_, folder_, control_, nullptr, env());
  clock_.on_sleep({});
  // The final save fails, so the state read below, from the folder moved aside, can only be the
  // checkpoint.
  EXPECT_FALSE(summary);
  EXPECT_GE(sleeps, 2);
  EXPECT_EQ(read("f0"), "file 0, changed on the web");
  auto checkpoint = load_base_state(state_folder.string() + ".seen/state.json", email_);
  ASSERT_TRUE(checkpoint);
  // A checkpoint written halfway still has six entries: the new one for f0 and the earlier ones
  // for paths not yet done. One that held just the finished paths would forget the other five.
  EXPECT_EQ(checkpoint->entries.size(), synced_entries_.size());
  ASSERT_TRUE(checkpoint->entries.contains("f0"));
  EXPECT_EQ(checkpoint->entries.at("f0").remote_seq, web().at("f0").node().to_node().seq);
  EXPECT_NE(checkpoint->entries.at("f0"), synced_entries_.at("f0"));
  EXPECT_EQ(checkpoint->entries.at("f1"), synced_entries_.at("f1"));
}

TEST_F(SyncPassTest, TheDataFolderInsideIsLeftOut) {
  folder_.local_path = data_.path() / "appdata" / "Vandu";
  fs::create_directories(folder_.local_path);
  auto refused = run_sync_pass(*session_, folder_, control_, nullptr, env());
  ASSERT_FALSE(refused);
  EXPECT_EQ(fmt_sync_error(refused.error()),
            "state file error: " + folder_.local_path.string() +
                " is (inside) Vandu's own data folder, which is never synced. Choose another "
                "folder.");

  // Now the other way round: the data folder lies inside the synced one. That is allowed, and
  // appdata itself is synced, but appdata/Vandu with its logs and the state file is left out.
  folder_.local_path = data_.path();
  folder_.state_path = data_.path() / "appdata" / "Vandu" / "state.json";
  fs::create_directories(data_.path() / "appdata" / "Vandu" / "logs");
  std::ofstream(data_.path() / "appdata" / "Vandu" / "logs" / "x.log") << "log";
  std::ofstream(data_.path() / "mine.txt") << "mine";
  const SyncSummary summary = pass();
  EXPECT_TRUE(web().contains("mine.txt"));
  EXPECT_FALSE(web().contains("appdata/Vandu"));
  EXPECT_TRUE(web().contains("appdata"));
  (void)summary;
  // The pass writes its state inside the synced folder here. If that were scanned, each pass would
  // find a change made by the one before.
  expect_quiet();
}

TEST_F(SyncPassTest, AMissingFolderWithAStateIsRefusedAndANewOneIsCreated) {
  write("a.txt", "alpha");
  pass();
  // A saved state says there were files, so a missing folder is not an empty one. Treating it as
  // empty would turn each synced file into a deletion for the web.
  fs::rename(folder_.local_path, synced_.path() / "Elsewhere");
  auto refused = run_sync_pass(*session_, folder_, control_, nullptr, env());
  ASSERT_FALSE(refused);
  EXPECT_NE(fmt_sync_error(refused.error()).find("is missing (moved, renamed, or on a drive"),
            std::string::npos);
  EXPECT_TRUE(web().contains("a.txt"));

  std::ofstream(synced_.path() / "NotAFolder") << "a file";
  // Something is at the path but it is not a folder, which is refused with another message than a
  // missing one.
  folder_.local_path = synced_.path() / "NotAFolder";
  refused = run_sync_pass(*session_, folder_, control_, nullptr, env());
  ASSERT_FALSE(refused);
  EXPECT_NE(fmt_sync_error(refused.error()).find("is not accessible right now"), std::string::npos);

  folder_.local_path = synced_.path() / "Brand" / "New";
  // The state path changes together with the folder. With the old state, a folder that does not
  // exist yet would be refused as missing, as above; with none, it is created, parents included,
  // and filled from the web.
  folder_.state_path = data_.path() / "other-state.json";
  pass();
  EXPECT_EQ(read("a.txt"), "alpha");
}

}  // namespace
}  // namespace vandu

namespace vandu {
namespace {

// Two-way: neither side's name is carried to the other, since this folder would then hold two
// names that only letter case tells apart, which the web cannot hold.
TEST_F(SyncPassTest, ANameThisComputerHasInAnotherLetterCaseIsNotDownloaded) {
  web_file("Notes/a.txt", "web a");
  write("notes/b.txt", "local b");
  // The second round shows that the refusal is stable: the same two problems again, and no renamed
  // or numbered copy building up on either side.
  for (int round = 0; round < 2; ++round) {
    const SyncSummary summary = pass();
    EXPECT_EQ(summary.downloaded + summary.uploaded, 0u);
    ASSERT_EQ(summary.problems.size(), 2u);
    for (const SyncProblem& problem : summary.problems) {
      EXPECT_EQ(problem.text, std::string(kUnportableNameText)) << problem.path;
    }
    std::vector<std::string> here;
    for (const auto& item : fs::directory_iterator(folder_.local_path)) {
      here.push_back(item.path().filename().string());
    }
    // If Notes had been brought down, a file system that tells letter case apart would list two
    // names here.
    EXPECT_EQ(here, std::vector<std::string>{"notes"});
    EXPECT_FALSE(web().contains("notes"));
  }
}

TEST_F(SyncPassTest, ANameTheWebHasInAnotherLetterCaseIsNotUploaded) {
  // Backup-only passes never rename here: the web's "Notes" and the local "notes" would both
  // live on the web, and the remote tree would call the new one "notes (2)" on every pass.
  folder_.mode = SyncMode::BackupOnly;
  web_file("Notes/a.txt", "web a");
  write("notes/b.txt", "local b");
  write("other.txt", "other");
  const SyncSummary summary = pass();
  // The upload is other.txt, as the clash holds back notes and what lies in it but not the rest of
  // the pass.
  EXPECT_EQ(summary.uploaded, 1u);
  ASSERT_EQ(summary.problems.size(), 1u);
  EXPECT_EQ(summary.problems[0].path, "notes");
  EXPECT_EQ(summary.problems[0].text, std::string(kUnportableNameText));
  EXPECT_FALSE(web().contains("Notes/b.txt"));
  ASSERT_TRUE(server_.clear_log());
  EXPECT_EQ(pass().uploaded, 0u);
  // The one request is for the change feed, so the unresolved name costs no further requests on
  // later passes.
  EXPECT_EQ(server_.log().size(), 1u);
}

TEST_F(SyncPassTest, AFolderInTheWayOfADownloadFetchesNothing) {
  web_file("report", "a file on the web");
  fs::create_directories(local("report"));
  // The rule hides the local folder from the scan, so the pass plans the download of the web's
  // file and finds the folder in its way only when it comes to write there.
  write(".vanduignore", "report/\n");
  ASSERT_TRUE(server_.clear_log());
  const SyncSummary summary = pass();
  ASSERT_EQ(summary.problems.size(), 1u);
  EXPECT_EQ(summary.problems[0].text,
            "state file error: report: a folder appeared here during the download; trying "
            "again next time");
  // The obstacle must be noticed before any chunk is requested, or the contents would be fetched
  // again on each pass for nothing.
  for (const Json& entry : server_.log()) {
    EXPECT_FALSE(entry["path"].get<std::string>().starts_with("/t/")) << entry.dump();
  }
  EXPECT_TRUE(fs::is_directory(local("report")));
}

// The real file system, but the synced folder's root removes one file just before it is opened,
// as a user may between the pass's scan and its upload.
class VanishingFiles : public platform::FileSystem {
 public:
  explicit VanishingFiles(std::string relative) : relative_(std::move(relative)) {}

  // This call and those below it go straight to the real file system; the one that differs is
  // open_root.
  std::expected<platform::EntryKind, platform::OsError> entry_kind(const fs::path& path) override {
    return real_.entry_kind(path);
  }
  std::expected<std::string, platform::OsError> read_file(const fs::path& path) override {
    return real_.read_file(path);
  }
  std::expected<platform::InputFile, platform::OsError> open_input(const fs::path& path) override {
    return real_.open_input(path);
  }
  std::expected<void, platform::OsError> create_folders(const fs::path& path) override {
    return real_.create_folders(path);
  }
  std::expected<std::unique_ptr<platform::WritableFile>, platform::OsError> create_private_file(
      const fs::path& path) override {
    return real_.create_private_file(path);
  }
  std::expected<void, platform::OsError> rename(const fs::path& from, const fs::path& to) override {
    return real_.rename(from, to);
  }
  std::expected<void, platform::OsError> remove_file(const fs::path& path) override {
    return real_.remove_file(path);
  }
  std::expected<void, platform::OsError> sync_folder(const fs::path& folder) override {
    return real_.sync_folder(folder);
  }
  // A failure to open is passed on unchanged. On success the real root is handed to a wrapper that
  // owns it and knows which path is to vanish.
  std::expected<std::unique_ptr<platform::SyncRoot>, platform::OsError> open_root(
      const fs::path& path) override {
    auto root = real_.open_root(path);
    if (!root) {
      return std::unexpected(root.error());
    }
    return std::make_unique<Root>(std::move(*root), path, relative_);
  }

 private:
  // A base class rather than a member, because bases are constructed before members and in the
  // order they are listed. The real root must exist before ForwardingRoot is given a reference to
  // it, and it is destroyed after ForwardingRoot.
  struct Owned {
    std::unique_ptr<platform::SyncRoot> root;
  };
  class Root : private Owned, public testing::ForwardingRoot {
   public:
    Root(std::unique_ptr<platform::SyncRoot> real, fs::path folder, std::string relative)
        : Owned{std::move(real)},
          ForwardingRoot(*Owned::root),
          folder_(std::move(folder)),
          relative_(std::move(relative)) {}
    std::expected<platform::RootFile, platform::OsError> open_for_reading(
        std::string_view relative) override {
      // The file is removed and the open is then forwarded as usual, so the pass gets the real
      // error for a missing file. Opening it a second time is harmless, as removing a missing file
      // does nothing.
      if (relative == relative_) {
        fs::remove(folder_ / relative_);
      }
      return ForwardingRoot::open_for_reading(relative);
    }

   private:
    fs::path folder_;
    std::string relative_;
  };

  platform::FileSystem& real_ = platform::local_file_system();
  std::string relative_;
};

TEST_F(SyncPassTest, AFileRemovedBeforeItsUploadIsLeftToTheNextPass) {
  write("kept.txt", "kept");
  write("gone.txt", "gone");
  VanishingFiles files("gone.txt");
  // files_ points at a local object, so it has to be set back to the real file system before the
  // test ends; the quiet check then also runs on the real one.
  files_ = &files;
  const SyncSummary summary = pass();
  files_ = &platform::local_file_system();
  EXPECT_EQ(summary.uploaded, 1u);
  // A file that vanished counts as deferred and not as a problem or an error, and the pass goes on
  // to upload kept.txt.
  EXPECT_EQ(summary.deferred, 1u);
  EXPECT_TRUE(summary.problems.empty()) << summary.problems.front().text;
  EXPECT_TRUE(summary.errors.empty()) << summary.errors.front();
  EXPECT_FALSE(web().contains("gone.txt"));
  // gone.txt was never synced and is no longer here, so nothing is left to send or to trash.
  expect_quiet();
}

}  // namespace
}  // namespace vandu
