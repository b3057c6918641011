// The sync command of the real binary: the pass's counts, its error, warning and problem lines
// and the status they give, the modes and exclusions handed to the pass, a pass that fails as a
// whole, and the state kept per folder in the data folder.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>

#include "cli/sync_state_path.h"
#include "core/crypto/sealed.h"
#include "core/session/remote_nodes.h"
#include "core/session/sign_in.h"
#include "core/sync_engine/base_state.h"
#include "core/sync_engine/remote_cache.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/file_probe.h"

namespace vandu::cli::testing {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

class SyncCommand : public CliTest {
 protected:
  Finished sync(const fs::path& folder, std::vector<std::string> options = {}) {
    std::vector<std::string> args = {"sync", folder.string()};
    args.insert(args.end(), options.begin(), options.end());
    return vandu(args);
  }

  static std::string counts(int downloaded, int uploaded, int removed, int trashed) {
    return fmt::format(
        "Downloaded {}, uploaded {}, removed locally {}, trashed remotely {}, conflicts 0.\n",
        downloaded, uploaded, removed, trashed);
  }

  static constexpr const char* kRunning =
      "Logged in as ann@example.com. Running one sync pass...\n";
};

TEST_F(SyncCommand, TwoWayPassesUpAndDownAndRemovedFilesGoOutright) {
  const fs::path a = temp_ / "a";
  write_file(a / "one.txt", "one");
  Finished first = sync(a);
  ASSERT_EQ(first.ended.status, 0) << first.err;
  EXPECT_EQ(first.out, kRunning + counts(0, 1, 0, 0));
  EXPECT_EQ(first.err, "");

  const std::string listed = vandu({"login"}).out;
  ASSERT_NE(listed.find("one.txt"), std::string::npos) << listed;
  const std::string id = id_in(listed.substr(listed.find("one.txt")));
  ASSERT_EQ(vandu({"rm", id}).ended.status, 0);

  // Trashed on the web: the local copy is deleted, not moved to a trash of the desktop.
  const Finished second = sync(a);
  ASSERT_EQ(second.ended.status, 0) << second.err;
  EXPECT_EQ(second.out, kRunning + counts(0, 0, 1, 0));
  EXPECT_FALSE(fs::exists(a / "one.txt"));
  EXPECT_FALSE(fs::exists(temp_ / "env" / "home" / ".local" / "share" / "Trash"));
}

TEST_F(SyncCommand, AnotherFolderNeverActsOnTheFirstFoldersState) {
  const fs::path a = temp_ / "a";
  const fs::path b = temp_ / "b";
  write_file(a / "kept.txt", "kept");
  ASSERT_EQ(sync(a).ended.status, 0);

  // With one state for every folder, this pass would take kept.txt for deleted here and trash
  // it on the web; each folder has its own state, so it is downloaded instead.
  const Finished over_b = sync(b);
  ASSERT_EQ(over_b.ended.status, 0) << over_b.err;
  EXPECT_EQ(over_b.out, kRunning + counts(1, 0, 0, 0));
  EXPECT_TRUE(fs::exists(b / "kept.txt"));

  // And the first folder's state is still its own: nothing to do there.
  const Finished again_a = sync(a);
  EXPECT_EQ(again_a.out, kRunning + counts(0, 0, 0, 0));
  EXPECT_NE(vandu({"login"}).out.find("kept.txt"), std::string::npos);

  // The state files lie in the data folder's private "cli", one per folder, and nothing in
  // the temporary folder.
  const fs::path state_folder = temp_ / "env" / "appdata" / "Vandu" / "cli";
  EXPECT_EQ(vandu::testing::mode_of(state_folder), 0700u);
  EXPECT_TRUE(fs::is_empty(temp_ / "env" / "tmp"));
  int state_files = 0;
  for (const auto& entry : fs::directory_iterator(state_folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("vandu-cli-sync-state-") && name.ends_with(".json") &&
        name.find(".remote") == std::string::npos) {
      ++state_files;
    }
  }
  EXPECT_EQ(state_files, 2);
}

// With TMPDIR=/tmp, anyone could write a state file under the name that a folder's state has,
// listing our files as synced, beside an empty remote cache: a pass that read it would take
// every listed file for one deleted on the web and delete it here.
TEST_F(SyncCommand, AStatePlantedInTheTemporaryFolderIsNeverRead) {
  const fs::path shared = temp_ / "shared-tmp";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  signed_in_["TMPDIR"] = shared.string();

  const fs::path a = temp_ / "a";
  BaseState planted;
  planted.version = kBaseStateVersion;
  planted.account = kEmail;
  for (const std::string name : {"cv.txt", "taxes.txt", "notes.txt"}) {
    write_file(a / name, "never uploaded: " + name);
    struct stat st {};
    ASSERT_EQ(stat((a / name).c_str(), &st), 0);
    BaseEntry& entry = planted.entries[name];
    entry.node_id = "planted-" + name;
    entry.remote_seq = 1;
    entry.local_mtime_ms = st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
    entry.local_size = static_cast<std::uint64_t>(st.st_size);
  }
  const fs::path planted_path = sync_state_path(shared, a.string());
  ASSERT_TRUE(save_base_state(planted_path, planted));
  RemoteCache empty;
  empty.account = kEmail;
  empty.cursor = 1000000;
  empty.built_at = static_cast<std::uint64_t>(time(nullptr));
  save_remote_cache(planted_path, empty);
  ASSERT_TRUE(fs::exists(remote_cache_path(planted_path)));

  const Finished run = sync(a);
  ASSERT_EQ(run.ended.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, kRunning + counts(0, 3, 0, 0));
  for (const std::string name : {"cv.txt", "taxes.txt", "notes.txt"}) {
    EXPECT_TRUE(fs::exists(a / name)) << name;
  }
}

TEST_F(SyncCommand, ModesAndExclusionsReachThePass) {
  const fs::path source = temp_ / "source";
  write_file(source / "Photos" / "p.txt", "p");
  write_file(source / "Work" / "Old" / "o.txt", "o");
  write_file(source / "Work" / "New" / "n.txt", "n");
  ASSERT_EQ(sync(source).ended.status, 0);

  // Download only, with two exclusions: only Work/New comes down.
  const fs::path down = temp_ / "down";
  const Finished downloaded =
      sync(down, {"--mode", "download", "--exclude", "Photos", "--exclude", "Work/Old"});
  ASSERT_EQ(downloaded.ended.status, 0) << downloaded.err;
  EXPECT_TRUE(fs::exists(down / "Work" / "New" / "n.txt"));
  EXPECT_FALSE(fs::exists(down / "Photos"));
  EXPECT_FALSE(fs::exists(down / "Work" / "Old"));

  // A folder's path as tab completion gives it, or with a leading '/', names the same folder.
  const fs::path trimmed = temp_ / "trimmed";
  const Finished trimmed_run =
      sync(trimmed, {"--mode", "download", "--exclude", "Photos/", "--exclude", "/Work/Old/"});
  ASSERT_EQ(trimmed_run.ended.status, 0) << trimmed_run.out;
  EXPECT_TRUE(fs::exists(trimmed / "Work" / "New" / "n.txt"));
  EXPECT_FALSE(fs::exists(trimmed / "Photos"));
  EXPECT_FALSE(fs::exists(trimmed / "Work" / "Old"));

  // Backup only: a local file goes up, nothing comes down.
  const fs::path backup = temp_ / "backup";
  write_file(backup / "mine.txt", "mine");
  const Finished backed_up = sync(backup, {"--mode", "backup"});
  ASSERT_EQ(backed_up.ended.status, 0) << backed_up.err;
  EXPECT_EQ(backed_up.out, kRunning + counts(0, 1, 0, 0));
  EXPECT_FALSE(fs::exists(backup / "Photos"));
  EXPECT_NE(vandu({"login"}).out.find("mine.txt"), std::string::npos);
}

// Scripts and scheduled runs must be able to tell a pass that left things undone: any error,
// warning or problem line makes the status 1, as a failed command's.
TEST_F(SyncCommand, ItemErrorsAndWarningsArePrintedAndFailTheRun) {
  const fs::path a = temp_ / "a";
  write_file(a / "first.txt", "1");
  write_file(a / "second.txt", "2");
  write_file(a / "third.txt", "3");
  // The first two new files meet a passing server error, the third a full storage.
  ASSERT_TRUE(server_.add_fault({{"method", "POST"},
                                 {"path", "/api/v1/nodes/file"},
                                 {"status", 409},
                                 {"body", {{"error", "conflict"}, {"message", "busy"}}},
                                 {"times", 2}}));
  ASSERT_TRUE(server_.add_fault({{"method", "POST"},
                                 {"path", "/api/v1/nodes/file"},
                                 {"status", 403},
                                 {"body", {{"error", "quota_exceeded"}, {"message", "full"}}},
                                 {"times", 1}}));
  const Finished run = sync(a);
  EXPECT_EQ(run.ended.status, 1) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string head = kRunning + counts(0, 0, 0, 0);
  ASSERT_TRUE(run.out.starts_with(head)) << run.out;
  const std::regex lines(
      "  error: [a-z]+\\.txt: server error 409 conflict: busy\n"
      "  error: [a-z]+\\.txt: server error 409 conflict: busy\n"
      "  warning: Out of storage: uploads are paused until you free up space or upgrade your "
      "plan\\.\n");
  EXPECT_TRUE(std::regex_match(run.out.substr(head.size()), lines)) << run.out;
}

TEST_F(SyncCommand, ProblemsArePrintedAfterTheWarningsAndFailTheRun) {
  const fs::path a = temp_ / "a";
  write_file(a / "what?.txt", "a name Windows refuses");
  write_file(a / "fine.txt", "fine");
  ASSERT_TRUE(server_.add_fault({{"method", "POST"},
                                 {"path", "/api/v1/nodes/file"},
                                 {"status", 403},
                                 {"body", {{"error", "quota_exceeded"}, {"message", "full"}}},
                                 {"times", 1}}));
  const Finished run = sync(a);
  EXPECT_EQ(run.ended.status, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, kRunning + counts(0, 0, 0, 0) +
                         "  warning: Out of storage: uploads are paused until you free up space "
                         "or upgrade your plan.\n"
                         "  problem: what?.txt: This name can't be used on every computer that "
                         "syncs this folder; rename it to sync it\n");

  // Once the name is mended and the storage has room, the pass is clean again.
  fs::rename(a / "what?.txt", a / "what.txt");
  const Finished mended = sync(a);
  EXPECT_EQ(mended.ended.status, 0) << mended.out;
  EXPECT_EQ(mended.out, kRunning + counts(0, 2, 0, 0));
}

// A file that would leave the disk all but full is not downloaded. Its metadata claims more
// than any disk here holds; without the free-space check the pass would fetch it and only then
// find it does not match its size.
TEST_F(SyncCommand, AFileTooLargeForTheDiskIsNotDownloaded) {
  const fs::path source = temp_ / "source";
  write_file(source / "huge.bin", "small in truth");
  ASSERT_EQ(sync(source).ended.status, 0);
  auto session =
      session_login(server_.base_url(), kEmail, kPassword, device_name("test"), std::nullopt);
  ASSERT_TRUE(session);
  auto listed = list_children(**session, "root");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  auto opened = open_b64((*session)->master_key(), listed->front().meta);
  ASSERT_TRUE(opened);
  Json meta = Json::parse(to_string(*opened));
  meta["size"] = std::uint64_t{1} << 60;
  ASSERT_TRUE(update_node(**session, listed->front().id,
                          seal_b64((*session)->master_key(), as_bytes(meta.dump())), std::nullopt));

  const fs::path down = temp_ / "down";
  const Finished run = sync(down);
  EXPECT_EQ(run.ended.status, 1);
  EXPECT_TRUE(run.out.starts_with(kRunning + counts(0, 0, 0, 0) +
                                  "  problem: huge.bin: Not enough free space on this computer's "
                                  "disk to download it ("))
      << run.out;
  EXPECT_FALSE(fs::exists(down / "huge.bin"));
}

// A wiped account has none of the folders and files that the state and the remote cache
// remember: the pass must learn of the wipe from the sequence request, or every new file goes
// to a folder that is no longer there, on every run.
TEST_F(SyncCommand, AWipedAccountIsSyncedAfreshAndAnUnknownEpochChangesNothing) {
  const fs::path a = temp_ / "a";
  write_file(a / "Docs" / "old.txt", "old");
  ASSERT_EQ(sync(a).ended.status, 0);
  const fs::path state_path =
      sync_state_path(temp_ / "env" / "appdata" / "Vandu" / "cli", a.string());
  auto epoch = [&] {
    auto state = load_base_state(state_path, kEmail);
    EXPECT_TRUE(state);
    return state ? state->remote_epoch : 0;
  };
  ASSERT_EQ(epoch(), 0u);

  ASSERT_TRUE(server_.account_action(kEmail, "wipe"));
  write_file(a / "Docs" / "new.txt", "new");
  const Finished after_wipe = sync(a);
  EXPECT_EQ(after_wipe.ended.status, 0) << after_wipe.out;
  EXPECT_EQ(after_wipe.out, kRunning + counts(0, 3, 0, 0));  // the folder and both files
  const std::uint64_t wiped = epoch();
  EXPECT_NE(wiped, 0u);

  // No counter to be had (a failed request, a 404, a reply without one, or with a sequence but
  // no wipe counter): the pass keeps the epoch it knows, and with it its state.
  const std::vector<Json> faults = {
      {{"method", "GET"}, {"path", "/api/v1/seq"}, {"status", 503}},
      {{"method", "GET"}, {"path", "/api/v1/seq"}, {"drop", true}},
      {{"method", "GET"}, {"path", "/api/v1/seq"}, {"status", 200}, {"body", "not json"}},
      {{"method", "GET"}, {"path", "/api/v1/seq"}, {"status", 200}, {"body", {{"wiped_at", 0}}}},
      {{"method", "GET"}, {"path", "/api/v1/seq"}, {"status", 200}, {"body", {{"seq", 5}}}},
  };
  for (const Json& fault : faults) {
    ASSERT_TRUE(server_.add_fault(fault));
    const Finished unknown = sync(a);
    EXPECT_EQ(unknown.ended.status, 0) << fault.dump();
    EXPECT_EQ(unknown.out, kRunning + counts(0, 0, 0, 0)) << fault.dump();
    EXPECT_EQ(epoch(), wiped) << fault.dump();
  }
  ASSERT_TRUE(server_.set_seq404(true));
  EXPECT_EQ(sync(a).out, kRunning + counts(0, 0, 0, 0));
  EXPECT_EQ(epoch(), wiped);
}

// The mass-deletion warning asks the user to restore the items or confirm their removal; the
// two flags are those answers.
TEST_F(SyncCommand, TheDeletionWarningIsAnsweredByRestoringOrConfirming) {
  const fs::path a = temp_ / "a";
  const std::vector<std::string> names = {"1.txt", "2.txt", "3.txt", "4.txt", "5.txt", "6.txt"};
  auto remove_all_files = [&] {
    for (const std::string& name : names) {
      fs::remove(a / name);
    }
  };
  for (const std::string& name : names) {
    write_file(a / name, name);
  }
  ASSERT_EQ(sync(a).ended.status, 0);

  remove_all_files();
  const Finished held = sync(a);
  EXPECT_EQ(held.ended.status, 1);
  EXPECT_EQ(held.out, kRunning + counts(0, 0, 0, 0) +
                          "  warning: 6 of 6 synced items are no longer in your folder. Nothing "
                          "has been removed from the web and nothing new has been uploaded. "
                          "Restore them, or confirm you removed them on purpose.\n");

  const Finished restored = sync(a, {"--restore-missing"});
  EXPECT_EQ(restored.ended.status, 0) << restored.out;
  EXPECT_EQ(restored.out, kRunning + counts(6, 0, 0, 0));
  EXPECT_TRUE(fs::exists(a / "6.txt"));

  remove_all_files();
  const Finished confirmed = sync(a, {"--accept-deletions"});
  EXPECT_EQ(confirmed.ended.status, 0) << confirmed.out;
  EXPECT_EQ(confirmed.out, kRunning + counts(0, 0, 0, 6));
  EXPECT_NE(vandu({"login"}).out.find("0 item(s) in My files:"), std::string::npos);
}

// Two devices of one account, as two folders with a state each: a folder removed on one while a
// file in it is edited on the other keeps the edit, whichever passes first; a folder replaced by
// a file on one travels to the other as that change, with no conflicted copy.
TEST_F(SyncCommand, TwoDevicesKeepAnEditBelowARemovedFolderAndCarryAReplacement) {
  const fs::path x = temp_ / "x";
  const fs::path y = temp_ / "y";
  write_file(x / "F" / "f.txt", "first");
  write_file(x / "F" / "g.txt", "untouched");
  write_file(x / "G" / "h.txt", "in a folder");
  for (int i = 0; i < 6; ++i) {
    write_file(x / fmt::format("top{}", i), "beside");  // the deletion guard stays out of it
  }
  ASSERT_EQ(sync(x).ended.status, 0);
  ASSERT_EQ(sync(y).ended.status, 0);
  ASSERT_TRUE(fs::exists(y / "F" / "f.txt"));

  // The edit passes first.
  fs::remove_all(y / "F");
  write_file(x / "F" / "f.txt", "edited on X");
  ASSERT_EQ(sync(x).ended.status, 0);
  const Finished removal = sync(y);
  EXPECT_EQ(removal.ended.status, 0) << removal.out << removal.err;
  EXPECT_EQ(removal.out, kRunning + counts(2, 0, 0, 1));  // F and f.txt back; g.txt trashed
  ASSERT_EQ(sync(x).ended.status, 0);
  for (const fs::path& device : {x, y}) {
    EXPECT_EQ(vandu::testing::slurp(device / "F" / "f.txt"), "edited on X") << device;
    EXPECT_FALSE(fs::exists(device / "F" / "g.txt")) << device;
  }

  // The removal passes first.
  fs::remove_all(y / "F");
  ASSERT_EQ(sync(y).ended.status, 0);
  write_file(x / "F" / "f.txt", "edited again");
  const Finished edit = sync(x);
  EXPECT_EQ(edit.ended.status, 0) << edit.out << edit.err;
  ASSERT_EQ(sync(y).ended.status, 0);
  EXPECT_EQ(vandu::testing::slurp(y / "F" / "f.txt"), "edited again");

  // A folder replaced by a file.
  fs::remove_all(x / "G");
  write_file(x / "G", "a file now");
  const Finished replaced = sync(x);
  EXPECT_EQ(replaced.ended.status, 0) << replaced.out << replaced.err;
  EXPECT_EQ(replaced.out, kRunning + counts(0, 1, 0, 1));
  const Finished taken = sync(y);
  EXPECT_EQ(taken.ended.status, 0) << taken.out << taken.err;
  EXPECT_EQ(taken.out, kRunning + counts(1, 0, 1, 0));
  EXPECT_EQ(vandu::testing::slurp(y / "G"), "a file now");
  for (const fs::path& device : {x, y}) {
    EXPECT_EQ(sync(device).out, kRunning + counts(0, 0, 0, 0)) << device;
    for (const auto& item : fs::recursive_directory_iterator(device)) {
      EXPECT_EQ(item.path().string().find("conflicted copy"), std::string::npos) << item.path();
    }
  }
}

// A relative path is taken in the current folder, and so are its checks.
TEST_F(SyncCommand, ARelativePathNamesAFolderInTheCurrentOne) {
  write_file(temp_ / "work" / "notes" / "a.txt", "alpha");
  const Finished relative = vandu({"sync", "notes"}, {}, temp_ / "work");
  EXPECT_EQ(relative.ended.status, 0) << relative.err;
  EXPECT_EQ(relative.out, kRunning + counts(0, 1, 0, 0));
  // The same folder named in full has the same state: nothing left to do.
  EXPECT_EQ(sync(temp_ / "work" / "notes").out, kRunning + counts(0, 0, 0, 0));
  // The home folder named relatively is refused as it is when named in full.
  const Finished home = vandu({"sync", "."}, {}, temp_ / "env" / "home");
  EXPECT_EQ(home.ended.status, 1);
  EXPECT_EQ(home.err, vandu({"sync", (temp_ / "env" / "home").string()}).err);
  EXPECT_NE(home.err.find("Error: "), std::string::npos) << home.err;
  // An empty path (an unset variable in a script) names no folder, not the current one.
  const Finished empty = vandu({"sync", ""}, {}, temp_ / "work");
  EXPECT_EQ(empty.ended.status, 1);
  EXPECT_NE(empty.err.find("Choose a folder first."), std::string::npos) << empty.err;
}

TEST_F(SyncCommand, APassThatFailsAsAWholeFailsTheRun) {
  ASSERT_TRUE(server_.add_fault(
      {{"method", "GET"}, {"path", "/api/v1/changes"}, {"status", 400}, {"times", -1}}));
  const Finished run = sync(temp_ / "a");
  EXPECT_EQ(run.ended.status, 1);
  EXPECT_EQ(run.out, kRunning);
  EXPECT_TRUE(run.err.starts_with("Error: server error 400")) << run.err;
}

// The folders that the service refuses to sync are refused here too, before any pass: the
// account's files would otherwise land in the file system's top, a home or the data folder,
// and everything there would be uploaded.
TEST_F(SyncCommand, AFolderThatMustNotBeSyncedIsRefusedBeforeThePass) {
  const fs::path home = temp_ / "env" / "home";
  const fs::path data = temp_ / "env" / "appdata" / "Vandu";
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_all);
  struct Case {
    std::string folder;
    std::string error;
  };
  const Case cases[] = {
      {"/",
       "A whole drive can't be synced. Choose (or create) a folder on it, for example a "
       "\"Vandu\" folder."},
      {home.string(),
       "Your whole user folder can't be synced (it holds program settings and caches that "
       "change all the time). Choose a folder inside it, for example Documents or a new "
       "\"Vandu\" folder."},
      {data.string(), "This folder holds Vandu's own data and logs (" + data.string() +
                          "), which change all the time. Choose another folder."},
      {"/etc/x",
       "/etc/x is a system or program folder and can't be synced. Choose another "
       "folder."},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(server_.clear_log());
    const Finished run = sync(c.folder);
    EXPECT_EQ(run.ended.status, 1) << c.folder;
    EXPECT_EQ(run.out, "") << c.folder;
    EXPECT_EQ(run.err, "Error: " + c.error + "\n") << c.folder;
    for (const Json& entry : server_.log()) {
      EXPECT_NE(entry["path"], "/api/v1/changes") << c.folder;
    }
  }
  EXPECT_FALSE(fs::exists("/etc/x"));
}

// A folder named through a link is synced as the folder that the link leads to when the run
// starts; the name keeps that folder's identity, so that a link pointed elsewhere later, or a
// link or another folder put in the place of a folder named directly, is refused with nothing
// sent or changed.
TEST_F(SyncCommand, ALinkNamedIsFollowedOnceAndWhatTakesTheFoldersPlaceLaterIsRefused) {
  const fs::path real = temp_ / "real";
  const fs::path link = temp_ / "link";
  const fs::path other = temp_ / "other";
  write_file(real / "one.txt", "one");
  write_file(other / "sources.list", "not yours");
  fs::create_directory_symlink(real, link);
  Finished first = sync(link);
  ASSERT_EQ(first.ended.status, 0) << first.err;
  EXPECT_EQ(first.out, kRunning + counts(0, 1, 0, 0));
  EXPECT_EQ(sync(link).out, kRunning + counts(0, 0, 0, 0));

  const auto refused = [&](const fs::path& named) {
    SCOPED_TRACE(named);
    ASSERT_TRUE(server_.clear_log());
    const Finished run = sync(named);
    EXPECT_EQ(run.ended.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: state file error: the synced folder " + named.string() +
                           " was replaced; choose it again\n");
    for (const Json& entry : server_.log()) {
      EXPECT_NE(entry["path"], "/api/v1/changes");
    }
  };
  fs::remove(link);
  fs::create_directory_symlink(other, link);
  refused(link);

  // The folder named directly: a link in its place, or another folder under its name.
  const fs::path direct = temp_ / "direct";
  write_file(direct / "two.txt", "two");
  ASSERT_EQ(sync(direct).ended.status, 0);
  fs::rename(direct, temp_ / "away");
  fs::create_directory_symlink(other, direct);
  refused(direct);
  fs::remove(direct);
  fs::create_directory(direct);
  refused(direct);

  const std::string listed = vandu({"login"}).out;
  EXPECT_NE(listed.find("2 item(s) in My files:"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("sources.list"), std::string::npos) << listed;
  EXPECT_EQ(vandu::testing::slurp(other / "sources.list"), "not yours");
  EXPECT_EQ(fs::directory_iterator(other)->path().filename(), "sources.list");

  // The folder back under its name is the folder synced before.
  fs::remove(direct);
  fs::rename(temp_ / "away", direct);
  EXPECT_EQ(sync(direct).out, kRunning + counts(0, 0, 0, 0));
}

TEST_F(SyncCommand, AFolderSyncedBeforeIdentitiesWereKeptRecordsItsOwnAtTheNextRun) {
  const fs::path a = temp_ / "a";
  write_file(a / "one.txt", "one");
  ASSERT_EQ(sync(a).ended.status, 0);
  const fs::path state_folder = temp_ / "env" / "appdata" / "Vandu" / "cli";
  const fs::path identity = folder_identity_path(state_folder, a.string());
  ASSERT_TRUE(fs::exists(identity));
  EXPECT_EQ(vandu::testing::mode_of(identity), 0600u);
  fs::remove(identity);

  EXPECT_EQ(sync(a).out, kRunning + counts(0, 0, 0, 0));
  ASSERT_TRUE(fs::exists(identity));
  fs::rename(a, temp_ / "away");
  fs::create_directory(a);
  EXPECT_EQ(sync(a).ended.status, 1);

  // A record that cannot be read is named, never taken for a folder synced for the first time.
  write_file(identity, "{\"inode\": \"12\"}");
  const Finished damaged = sync(a);
  EXPECT_EQ(damaged.ended.status, 1);
  EXPECT_EQ(damaged.err, "Error: " + identity.string() +
                             " is damaged: invalid type: string, expected u64 for key `inode`\n");
}

}  // namespace
}  // namespace vandu::cli::testing
