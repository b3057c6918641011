// The decisions of the folder screen and of the screen of the files to leave out, through App
// with scripted answers: the remote folder tree with its ticks and listings (two folders of one
// name included), the mode warnings and the notice about newly unticked folders, the start
// button, the error that refused a folder until the field changes, the tabs, the saved folder that
// "Start syncing" resumes, the folder dialog, and the rules file of the folder the service syncs,
// saved and read back in a real folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"
#include "tests/ui/scripted_service.h"
#include "ui/app.h"
#include "ui/folder_screen_rules.h"
#include "ui/folder_tree.h"
#include "ui/ignore_file.h"

namespace vandu::ui {
namespace {

namespace fs = std::filesystem;
using testing::CountingLauncher;
using ::testing::ElementsAre;
using testing::ScriptedSink;

// The status has a login but no folder and no mode, so each test adds just the saved or running
// fields its case depends on. As it stands, saved_mount_request() makes nothing of it.
DaemonStatus signed_in() {
  DaemonStatus status;
  status.daemon_version = "0.1.1";
  status.logged_in_as = "ann@example.com";
  return status;
}

// A dialog the test answers.
class ScriptedDialog final : public FolderDialog {
 public:
  bool available() const override { return available_; }
  // Keeps the callback instead of answering, so a test decides how many frames pass before the
  // answer. A second open() before answer() would overwrite the first callback.
  void open(Done done) override {
    ++opened;
    done_ = std::move(done);
  }
  // Needs an open() that has not been answered yet, since done_ is null otherwise. The exchange
  // empties done_ before the call runs, so a callback that opened the dialog again would not have
  // its new callback wiped.
  void answer(std::optional<std::string> folder) {
    std::exchange(done_, nullptr)(std::move(folder));
  }

  bool available_ = true;
  int opened = 0;

 private:
  Done done_;
};

class FolderScreenTest : public ::testing::Test {
 protected:
  // The second setting is the folder the field starts with: tests that type nothing find
  // "/home/ann/Vandu" in local_folder.
  FolderScreenTest()
      : app_(AppServices{sink_, clock_, launcher_, nullptr, &dialog_},
             AppSettings{"https://a.test", "/home/ann/Vandu"}) {}

  // `index` is the position of the request in sink_.sent, counted from 0 over the whole test. The
  // update makes App take the answer in before the next line checks anything.
  void reply(std::size_t index, Response response) {
    sink_.reply(index, std::move(response));
    app_.update();
  }
  // Signs in with `status` and lists the top level with `names`.
  void start(DaemonStatus status, std::vector<std::string> names = {}) {
    // Request 0 is the status request. The top-level listing is then the newest one, normally
    // request 1, so the first listing of a subfolder is request 2 in the tests below.
    reply(0, std::move(status));
    app_.request_top_folders_if_missing();
    reply(sink_.sent.size() - 1, FoldersResponse{std::move(names)});
  }
  // Only valid once the top level has been listed, because the optional is dereferenced unchecked.
  // Nodes taken from it do not outlive forget_folder_tree().
  std::vector<FolderNode>& tree() { return *app_.folder_setup().folder_tree; }
  // Opens the node as its expander does, and sends its listing.
  void open(FolderNode& node) {
    // toggle_folder() returns true only when the node needs a listing. Closing a folder, or
    // opening one whose children are already there, changes the tree and sends nothing.
    if (toggle_folder(app_.folder_setup(), node)) {
      app_.request_subfolders(node);
    }
  }
  // Draws the visible rows as text, two spaces per level, so a whole tree can be compared at once.
  // A folder at depth 2 gives "    [x] Trip".
  std::vector<std::string> rows_text() {
    std::vector<TreeRow> rows;
    visible_tree_rows(tree(), app_.folder_setup().unticked, rows);
    std::vector<std::string> text;
    for (const TreeRow& row : rows) {
      // A loading, error or empty row has the depth of the folder it belongs to, and its text adds
      // two spaces of its own. Under "Photos" at depth 0 it reads "  Loading...", level with where
      // the children will stand.
      std::string line(static_cast<std::size_t>(row.depth) * 2, ' ');
      switch (row.kind) {
        case TreeRow::Kind::Folder:
          // The tick depends on the row and not just on the node's own path: a child of an
          // unticked folder shows "[ ]" although the set names only its parent.
          line += (folder_ticked(row, app_.folder_setup().unticked) ? "[x] " : "[ ] ") +
                  row.node->name + (row.parent_left_out ? " (disabled)" : "");
          break;
        case TreeRow::Kind::Loading:
          line += "  Loading...";
          break;
        case TreeRow::Kind::Error:
          line += "  " + *row.node->error;
          break;
        case TreeRow::Kind::NoSubfolders:
          line += "  No subfolders";
          break;
      }
      text.push_back(line);
    }
    return text;
  }

  // These members come before app_ because its constructor is handed them: they must exist before
  // App is built and outlive it when the fixture is destroyed in reverse order.
  platform::FakeClock clock_;
  ScriptedSink sink_;
  CountingLauncher launcher_;
  ScriptedDialog dialog_;
  App app_;
};

TEST_F(FolderScreenTest, TheTreeShowsTicksListingsAndErrorsUnderOpenFolders) {
  start(signed_in(), {"Photos", "Work", "Empty"});
  open(tree()[0]);
  open(tree()[1]);
  open(tree()[2]);
  // Requests 0 and 1 were the status and the top level, so the three folders opened above are
  // requests 2, 3 and 4, in the order they were opened.
  EXPECT_EQ(sink_.request<ListFoldersRequest>(2).path, "Photos");
  EXPECT_EQ(sink_.request<ListFoldersRequest>(3).path, "Work");
  EXPECT_THAT(rows_text(), ElementsAre("[x] Photos", "  Loading...", "[x] Work", "  Loading...",
                                       "[x] Empty", "  Loading..."));
  reply(2, FoldersResponse{{"2023", "2024"}});
  reply(3, ErrorResponse{"Work can't be listed"});
  reply(4, FoldersResponse{{}});
  // Only "Photos" enters the set. Its two children turn unticked and disabled because of their
  // parent, with no entries of their own.
  set_folder_ticked(app_.folder_setup().unticked, "Photos", false);
  EXPECT_THAT(rows_text(),
              ElementsAre("[ ] Photos", "  [ ] 2023 (disabled)", "  [ ] 2024 (disabled)",
                          "[x] Work", "  Work can't be listed", "[x] Empty", "  No subfolders"));
  EXPECT_FALSE(app_.error_line());  // listing errors stay on their folder

  // Closing and opening again lists nothing again; a folder whose listing failed is listed anew.
  const std::size_t sent = sink_.sent.size();
  open(tree()[0]);
  open(tree()[0]);
  EXPECT_EQ(sink_.sent.size(), sent);
  // The first call closes "Work" and the second opens it. That second call clears the old error
  // and sets the folder loading, which is why exactly one request is added.
  open(tree()[1]);
  open(tree()[1]);
  ASSERT_EQ(sink_.sent.size(), sent + 1);
  EXPECT_EQ(sink_.request<ListFoldersRequest>(sent).path, "Work");
  EXPECT_FALSE(tree()[1].error);
  EXPECT_TRUE(tree()[1].loading);
  // The set holds the paths of all open folders, whether their listing arrived, is under way or
  // failed. Closing "Empty" below takes out just that path.
  EXPECT_THAT(app_.folder_setup().expanded, ElementsAre("Empty", "Photos", "Work"));
  open(tree()[2]);
  EXPECT_THAT(app_.folder_setup().expanded, ElementsAre("Photos", "Work"));
}

TEST_F(FolderScreenTest, UntickingAFolderTakesThePlaceOfTheFoldersBelowIt) {
  // The entries below "Photos" are found by the prefix "Photos/", slash included. "Photos/2024"
  // and "Photos/2024/Trip" therefore go, while "Photos2" is a different folder and stays.
  std::set<std::string> unticked = {"Photos/2024", "Photos/2024/Trip", "Photos2", "Work"};
  set_folder_ticked(unticked, "Photos", false);
  EXPECT_THAT(unticked, ElementsAre("Photos", "Photos2", "Work"));
  set_folder_ticked(unticked, "Photos", true);
  EXPECT_THAT(unticked, ElementsAre("Photos2", "Work"));  // the lower ones do not come back
  // Ticking a folder that was not in the set is harmless and leaves the others alone.
  set_folder_ticked(unticked, "Nope", true);
  EXPECT_THAT(unticked, ElementsAre("Photos2", "Work"));
}

TEST_F(FolderScreenTest, TwoFoldersOfOneNameEachGetTheirOwnListing) {
  // Set before any tree exists, so the folders are opened by the arrival of the top level and not
  // by a click. App then sends the listings itself, which makes four requests: the status, the top
  // level and one for each "Docs".
  app_.folder_setup().expanded = {"Docs"};
  start(signed_in(), {"Docs", "Docs", "Other"});
  ASSERT_EQ(tree().size(), 3u);
  // The two nodes share the path "Docs", so only the id can tell them apart when an answer comes
  // in. The check against 0 rules out ids that were never assigned.
  EXPECT_NE(tree()[0].id, tree()[1].id);
  EXPECT_NE(tree()[0].id, 0u);
  // Both were open before: both are listed, each by its own request.
  ASSERT_EQ(sink_.sent.size(), 4u);
  EXPECT_EQ(sink_.request<ListFoldersRequest>(2).path, "Docs");
  EXPECT_EQ(sink_.request<ListFoldersRequest>(3).path, "Docs");
  // Answers in the other order still reach the folder that asked.
  reply(3, FoldersResponse{{"second"}});
  reply(2, FoldersResponse{{"first"}});
  EXPECT_FALSE(tree()[0].loading);
  EXPECT_FALSE(tree()[1].loading);
  EXPECT_EQ((*tree()[0].children)[0].name, "first");
  EXPECT_EQ((*tree()[1].children)[0].name, "second");
  EXPECT_NE((*tree()[0].children)[0].id, (*tree()[1].children)[0].id);
  // Compares addresses: the search must go down into the children and return the node in the tree
  // itself, not merely one that looks equal.
  EXPECT_EQ(find_tree_node_by_id(tree(), (*tree()[1].children)[0].id), &(*tree()[1].children)[0]);
}

TEST_F(FolderScreenTest, NamesThatAreNotOneStepOfAPathAreNotShown) {
  // Four of the six names are dropped: the empty one, the two dot names and the one with a slash,
  // none of which can be appended to a path as one step. "#x##y" is a proper name and must survive
  // whole, although ImGui gives "##" a meaning in labels.
  start(signed_in(), {"", ".", "..", "a/b", "Fine", "#x##y"});
  ASSERT_EQ(tree().size(), 2u);
  EXPECT_EQ(tree()[0].path, "Fine");
  EXPECT_EQ(tree()[1].path, "#x##y");
}

TEST_F(FolderScreenTest, RetryListsTheTopLevelAgainAndReopensEveryFolderTheUserOpened) {
  start(signed_in(), {"Photos"});
  open(tree()[0]);
  reply(2, FoldersResponse{{"2024"}});
  open((*tree()[0].children)[0]);
  reply(3, FoldersResponse{{"Trip"}});
  // Drops the nodes but keeps the set of open paths, here "Photos" and "Photos/2024". That set is
  // what lets the new listing open them again without a click.
  app_.folder_setup().forget_folder_tree();  // "Retry"
  app_.request_top_folders_if_missing();
  reply(4, FoldersResponse{{"Photos"}});
  // The levels reopen one at a time: "Photos/2024" has no node until this answer brings it, so
  // request 6 goes out only now.
  reply(5, FoldersResponse{{"2024"}});
  EXPECT_EQ(sink_.request<ListFoldersRequest>(5).path, "Photos");
  EXPECT_EQ(sink_.request<ListFoldersRequest>(6).path, "Photos/2024");
  reply(6, FoldersResponse{{"Trip"}});
  EXPECT_THAT(rows_text(), ElementsAre("[x] Photos", "  [x] 2024", "    [x] Trip"));
}

TEST(FolderScreenRules, TheModeChangeWarnings) {
  struct Case {
    // The mode of the running sync decides, and the saved one is used only when nothing runs. With
    // neither there is nothing to compare against, and so no warning.
    std::optional<SyncMode> running;
    std::optional<SyncMode> saved;
    SyncMode chosen;
    std::optional<std::string_view> warning;
  };
  constexpr std::string_view kDownload =
      "Download only puts the web copy back over files you changed here that are not on the web "
      "yet. Your versions go to the Trash.";
  constexpr std::string_view kBackup =
      "Upload only no longer brings changes or new files from the web to this computer.";
  using enum SyncMode;
  // The row with DownloadOnly running and Sync saved proves the precedence: judged by the saved
  // Sync, choosing BackupOnly would give kBackup, as in the row above it, but the running mode
  // gives no warning.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, DownloadOnly, std::nullopt},
      {Sync, std::nullopt, Sync, std::nullopt},
      {Sync, std::nullopt, DownloadOnly, kDownload},
      {BackupOnly, std::nullopt, DownloadOnly, kDownload},
      {Sync, std::nullopt, BackupOnly, kBackup},
      {DownloadOnly, std::nullopt, BackupOnly, std::nullopt},
      {DownloadOnly, std::nullopt, Sync, std::nullopt},
      {std::nullopt, Sync, BackupOnly, kBackup},       // the saved mode stands in
      {DownloadOnly, Sync, BackupOnly, std::nullopt},  // the running one comes first
      {std::nullopt, DownloadOnly, DownloadOnly, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh status for each case, so that a mode set by one row cannot leak into the next.
    DaemonStatus status = signed_in();
    status.mode = c.running;
    status.saved_mode = c.saved;
    EXPECT_EQ(mode_change_warning(status, c.chosen), c.warning)
        << static_cast<int>(c.chosen) << " " << c.running.has_value() << c.saved.has_value();
  }
}

TEST(FolderScreenRules, TheNoticeAboutNewlyUntickedFoldersAndTheStartButton) {
  struct Case {
    const char* name;
    bool saved;
    bool syncing;
    std::set<std::string> unticked;
    bool notice;
  };
  // "Films" is in the running sync's list and "Old" in the saved one. "Films/2020" is covered by
  // its parent, "Films2" is not, and "Old" raises the notice only while a sync runs, because then
  // the saved list is not consulted.
  const std::vector<Case> cases = {
      {"nothing saved", false, false, {"New"}, false},
      {"nothing unticked", true, true, {}, false},
      {"left out already by the running sync", true, true, {"Films", "Films/2020"}, false},
      {"newly unticked", true, true, {"Films", "Music"}, true},
      {"a name that only begins like a left-out one", true, true, {"Films2"}, true},
      {"left out by the saved choice", true, false, {"Old"}, false},
      {"the running sync's list counts while it runs", true, true, {"Old"}, true},
  };
  for (const Case& c : cases) {
    DaemonStatus status = signed_in();
    if (c.saved) {
      status.saved_path = "/home/ann/Vandu";
    }
    if (c.syncing) {
      status.syncing_path = "/home/ann/Vandu";
    }
    // Both lists are filled in every case, so syncing_path alone decides which of them the
    // function must read.
    status.excluded = {"Films"};
    status.saved_excluded = {"Old"};
    EXPECT_EQ(shows_newly_unticked_notice(status, c.unticked), c.notice) << c.name;
  }
  EXPECT_EQ(start_button_text(false, false), "Start syncing");
  EXPECT_EQ(start_button_text(false, true), "Save and sync");
  // The first argument outranks the second: while a start is under way the text is the same
  // whether or not a folder was set up before.
  EXPECT_EQ(start_button_text(true, true), "Starting...");
  EXPECT_TRUE(can_start(false, "/home/ann/Vandu"));
  EXPECT_FALSE(can_start(true, "/home/ann/Vandu"));
  // A path of nothing but spaces and tabs counts as empty.
  EXPECT_FALSE(can_start(false, " \t "));
  EXPECT_FALSE(can_start(false, ""));
  EXPECT_EQ(upload_new_only_hint(true),
            "A file you delete on the web stays deleted there, unless you change it on this "
            "computer.");
  EXPECT_EQ(upload_new_only_hint(false),
            "A file you delete on the web is uploaded again, so this folder is always fully "
            "backed up.");
}

TEST_F(FolderScreenTest, WarningsWaitForStartAnywayAndGoWhenTheFolderOrModeChanges) {
  start(signed_in());
  FolderSetup& setup = app_.folder_setup();
  setup.local_folder = "/home/ann/Sync";
  app_.send_check_folder();
  const std::size_t check = sink_.sent.size() - 1;
  // No problem but one warning: the folder is acceptable, yet the mount is held back until the
  // user confirms. With a problem in the first field the folder would be refused instead.
  reply(check, FolderCheckResponse{std::nullopt, {"Another sync app uses this folder"}});
  ASSERT_NE(setup.current_pending_check(), nullptr);
  EXPECT_THAT(setup.current_pending_check()->warnings,
              ElementsAre("Another sync app uses this folder"));

  // "Start anyway".
  app_.send_mount(true);
  EXPECT_EQ(sink_.request<MountRequest>(check + 1),
            (MountRequest{"/home/ann/Sync", SyncMode::Sync, {}, false, true}));
  // Sending the mount already clears the warnings; they do not wait for its answer.
  EXPECT_EQ(setup.current_pending_check(), nullptr);
  reply(check + 1, OkResponse{});
  EXPECT_EQ(app_.screen(), Screen::Status);

  // Warnings for a folder or a mode that has since changed are dropped.
  for (const auto& edit :
       std::vector<std::function<void()>>{[&] { setup.local_folder = "/home/ann/Other"; },
                                          [&] { setup.mode = SyncMode::DownloadOnly; }}) {
    // Put back in every round because the previous edit changed one of them. The check records the
    // folder and mode it was made for, and it counts only while both still match.
    setup.local_folder = "/home/ann/Sync";
    setup.mode = SyncMode::Sync;
    setup.pending_check = PendingCheck{{"w"}, "/home/ann/Sync", SyncMode::Sync};
    ASSERT_NE(setup.current_pending_check(), nullptr);
    edit();
    // The edits are plain writes to the fields, so nothing has noticed them yet. It is this call
    // that compares, finds the check out of date and erases it, which is why the next line finds
    // it gone.
    EXPECT_EQ(setup.current_pending_check(), nullptr);
    EXPECT_FALSE(setup.pending_check);
  }
}

TEST_F(FolderScreenTest, TheErrorThatRefusedAFolderGoesAsSoonAsTheFieldChanges) {
  start(signed_in());
  FolderSetup& setup = app_.folder_setup();
  const std::string refused = "/home/ann/.local/share/vandu";
  const std::string problem = "The folder is the data folder";
  // The service refuses the folder in its check, or (one without the check) in the mount.
  const std::vector<std::function<void()>> refusals = {
      [&] {
        app_.send_check_folder();
        reply(sink_.sent.size() - 1, FolderCheckResponse{problem, {}});
      },
      [&] {
        // An error in reply to the check makes App send the mount at once, without asking the
        // user. The refusal then arrives as the mount's error and must be tied to the field just
        // the same.
        app_.send_check_folder();
        reply(sink_.sent.size() - 1, ErrorResponse{"unknown request"});
        ASSERT_TRUE(sink_.last_is<MountRequest>());
        reply(sink_.sent.size() - 1, ErrorResponse{problem});
      }};
  // The field changes by typing, by the folder dialog, or back to where it was after an edit.
  const std::vector<std::function<void()>> edits = {[&] { setup.local_folder = "/home/ann/Vandu"; },
                                                    [&] {
                                                      // The chosen folder reaches the field in the update
                                                      // that follows, so the error must clear in that same
                                                      // update.
                                                      app_.browse_for_folder();
                                                      dialog_.answer("/media/ann/Disk/Vandu");
                                                    },
                                                    [&] { setup.local_folder.pop_back(); }};
  // Two refusals times three edits make six rounds on one App, and each begins by restoring the
  // refused folder in the field.
  for (std::size_t r = 0; r < refusals.size(); ++r) {
    for (std::size_t e = 0; e < edits.size(); ++e) {
      SCOPED_TRACE(::testing::Message() << "refusal " << r << ", edit " << e);
      setup.local_folder = refused;
      refusals[r]();
      EXPECT_EQ(app_.error_line(), problem);
      // Five seconds and another update pass with the field untouched, to show that the message
      // goes by the field's content and not by time.
      clock_.advance(std::chrono::seconds(5));
      app_.update();
      EXPECT_EQ(app_.error_line(), problem);  // it stays while the field holds that folder
      edits[e]();
      app_.update();
      EXPECT_FALSE(app_.error_line());
    }
  }

  // Other errors on the page are not about the field, and stay.
  setup.local_folder = refused;
  // This error answers a command and not a folder, so the edit below must leave it standing.
  app_.send_command(SyncNowRequest{});
  reply(sink_.sent.size() - 1, ErrorResponse{"Nothing is being synced"});
  setup.local_folder = "/home/ann/Vandu";
  app_.update();
  EXPECT_EQ(app_.error_line(), "Nothing is being synced");

  // A refusal that another error has replaced does not take that one away.
  setup.local_folder = refused;
  app_.send_check_folder();
  reply(sink_.sent.size() - 1, FolderCheckResponse{problem, {}});
  // The refused folder is still remembered here, but the line now shows another text. Clearing it
  // on the folder's change alone would lose a message the user has not dealt with.
  app_.set_error_line("Could not save the rules: no folder is set up for syncing");
  setup.local_folder = "/home/ann/Vandu";
  app_.update();
  EXPECT_EQ(app_.error_line(), "Could not save the rules: no folder is set up for syncing");
}

TEST_F(FolderScreenTest, ModeChangesAndTheBackupChoiceGoIntoTheMount) {
  start(signed_in(), {"Films"});
  FolderSetup& setup = app_.folder_setup();
  set_folder_ticked(setup.unticked, "Films", false);
  // Each row holds the chosen mode and what the mount must then carry. Upload only sends the
  // backup choice and no excluded folders; the other two modes do the reverse.
  for (const auto& [mode, upload_new_only, excluded] :
       std::vector<std::tuple<SyncMode, bool, std::vector<std::string>>>{
           {SyncMode::DownloadOnly, false, {"Films"}},
           {SyncMode::BackupOnly, true, {}},
           {SyncMode::Sync, false, {"Films"}}}) {
    setup.mode = mode;
    // Set in every round, although it may reach the request only with BackupOnly. "Films" likewise
    // stays unticked throughout, so its return in the last row shows that the upload-only round
    // did not erase it.
    setup.upload_new_only = true;
    app_.send_mount(true);
    const MountRequest& mount = sink_.request<MountRequest>(sink_.sent.size() - 1);
    EXPECT_EQ(mount.mode, mode);
    EXPECT_EQ(mount.upload_new_only, upload_new_only);
    EXPECT_EQ(mount.excluded, excluded);
    // Answers this round's mount before the next one is sent.
    reply(sink_.sent.size() - 1, ErrorResponse{"no"});
  }
}

TEST_F(FolderScreenTest, TabsResetWhatTheyShowAndTheCurrentTabDoesNothing) {
  DaemonStatus status = signed_in();
  status.saved_path = "/nowhere";
  start(status, {"Photos"});
  // show() changes the screen without the resets of switch_tab(): the tree that start() listed is
  // still there afterwards.
  app_.show(Screen::Folders);
  FolderSetup& setup = app_.folder_setup();
  // Built from the current folder and mode, so it does not count as out of date and only the tab
  // can remove it.
  setup.pending_check = PendingCheck{{"w"}, setup.local_folder, setup.mode};
  setup.confirm_stop = true;
  app_.set_error_line("red");
  app_.switch_tab(Screen::Folders);
  EXPECT_EQ(app_.error_line(), "red");
  EXPECT_TRUE(setup.folder_tree);

  // Leaving clears the error line and the stop question at once, while the tree and the pending
  // check are dropped only on entering the folder tab again.
  app_.switch_tab(Screen::Account);
  EXPECT_EQ(app_.screen(), Screen::Account);
  EXPECT_FALSE(app_.error_line());
  EXPECT_FALSE(setup.confirm_stop);
  EXPECT_TRUE(setup.folder_tree);  // kept until the folder tab is opened again
  app_.switch_tab(Screen::Folders);
  EXPECT_FALSE(setup.folder_tree);
  // Has to be reset together with the tree. If it stayed set, the request below would be taken as
  // already sent and the tree would never load.
  EXPECT_FALSE(setup.root_requested);
  EXPECT_FALSE(setup.pending_check);
  const std::size_t sent = sink_.sent.size();
  app_.request_top_folders_if_missing();
  EXPECT_EQ(sink_.sent.size(), sent + 1);

  // "Cancel" and "Stop syncing".
  setup.confirm_stop = true;
  app_.cancel_folder_setup();
  EXPECT_EQ(app_.screen(), Screen::Status);
  EXPECT_FALSE(setup.confirm_stop);
  setup.confirm_stop = true;
  app_.stop_syncing();
  EXPECT_FALSE(setup.confirm_stop);
  EXPECT_TRUE(sink_.last_is<UnmountRequest>());
  // Stays busy because the unmount has not been answered.
  EXPECT_TRUE(app_.busy());
}

TEST_F(FolderScreenTest, StartSyncingResumesTheSavedFolderNotTheUnsavedEdits) {
  DaemonStatus status = signed_in();
  status.saved_path = "/home/ann/Saved";
  status.saved_mode = SyncMode::DownloadOnly;
  status.saved_excluded = {"Films"};
  start(status);
  FolderSetup& setup = app_.folder_setup();
  // Every field differs from what is saved, so any value taken from the form by mistake would show
  // in the request.
  setup.local_folder = "/home/ann/Typed";
  setup.mode = SyncMode::BackupOnly;
  setup.unticked = {"Music"};
  app_.start_syncing();
  EXPECT_EQ(sink_.request<MountRequest>(sink_.sent.size() - 1),
            (MountRequest{"/home/ann/Saved", SyncMode::DownloadOnly, {"Films"}, false, true}));
  EXPECT_TRUE(app_.busy());

  // Changes only the local copy, which is passed straight to the function. "Films" is still in
  // saved_excluded, but an upload-only mount leaves it out and carries the saved backup choice
  // instead.
  status.saved_mode = SyncMode::BackupOnly;
  status.saved_upload_new_only = true;
  EXPECT_EQ(saved_mount_request(status),
            (MountRequest{"/home/ann/Saved", SyncMode::BackupOnly, {}, true, true}));
  EXPECT_EQ(saved_mount_request(signed_in()), std::nullopt);
}

TEST_F(FolderScreenTest, TheFolderDialogFillsTheFieldOnlyWithAFolderChosen) {
  start(signed_in());
  FolderSetup& setup = app_.folder_setup();
  EXPECT_TRUE(app_.folder_dialog_available());
  app_.browse_for_folder();
  app_.browse_for_folder();  // one dialog at a time
  EXPECT_EQ(dialog_.opened, 1);
  EXPECT_TRUE(app_.folder_dialog_open());
  dialog_.answer("/media/ann/Disk/Vandu");
  // The callback only stores the answer, and the field is written by update(). The dialog counts
  // as open until then.
  EXPECT_EQ(setup.local_folder, "/home/ann/Vandu");  // at the next frame
  app_.update();
  EXPECT_EQ(setup.local_folder, "/media/ann/Disk/Vandu");
  EXPECT_FALSE(app_.folder_dialog_open());

  app_.browse_for_folder();
  dialog_.answer(std::nullopt);  // cancelled or failed
  app_.update();
  EXPECT_EQ(setup.local_folder, "/media/ann/Disk/Vandu");
  EXPECT_FALSE(app_.error_line());

  dialog_.available_ = false;
  EXPECT_FALSE(app_.folder_dialog_available());
  app_.browse_for_folder();
  // Two openings in all, the first one and the cancelled one. The repeated click and the click
  // without a dialog added none.
  EXPECT_EQ(dialog_.opened, 2);
}

class LeaveOutTest : public FolderScreenTest {
 protected:
  fs::path file() const { return synced_ / ".vanduignore"; }
  // Gives an empty string when the file is missing too, so a test that cares about the difference
  // checks exists(file()).
  std::string read_file() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The service syncs `synced_`, whose rules the screen edits.
  void start_syncing() {
    // Names both folders but creates neither. A test that wants saving to work must make `synced_`
    // first, and the failing save relies on its absence.
    DaemonStatus status = signed_in();
    status.syncing_path = synced_.string();
    status.saved_path = saved_.string();
    reply(0, status);
  }

  // Must stay above the two paths, whose initializers use it.
  platform::testing::TempFolder folder_;
  fs::path synced_ = folder_ / "synced";
  fs::path saved_ = folder_ / "saved";
};

TEST_F(LeaveOutTest, TheRulesAreThoseOfTheFolderBeingSyncedElseTheSavedOneNeverTheTypedOne) {
  fs::create_directories(synced_);
  fs::create_directories(saved_);
  // A preset is stored as its marker line, its patterns and a blank line. What follows the blank
  // line is the user's own, so this file loads as the preset "logs" plus the rule "synced/".
  std::ofstream(synced_ / ".vanduignore") << "# preset: logs\n*.log\n\nsynced/\n";
  std::ofstream(saved_ / ".vanduignore") << "saved/\n";
  std::ofstream(folder_ / ".vanduignore") << "typed/\n";
  start_syncing();
  app_.folder_setup().local_folder = folder_.path().string();  // typed, not saved
  // Left over from an earlier visit; opening the screen has to empty it.
  app_.leave_out().tester_text = "x";
  EXPECT_EQ(app_.rules_folder(), synced_.string());
  app_.switch_tab(Screen::LeaveOut);
  EXPECT_EQ(app_.screen(), Screen::LeaveOut);
  EXPECT_THAT(app_.leave_out().ticked_presets, ElementsAre("logs"));
  EXPECT_EQ(app_.leave_out().own_rules, "synced/");
  EXPECT_EQ(app_.leave_out().tester_text, "");

  DaemonStatus saved_only = signed_in();
  saved_only.saved_path = saved_.string();
  app_.poll_status();
  reply(sink_.sent.size() - 1, saved_only);
  // Called directly because the screen is already open, and switch_tab() to the current tab would
  // do nothing. With no syncing_path in the new status, the saved folder is used.
  app_.load_leave_out_rules();
  EXPECT_TRUE(app_.leave_out().ticked_presets.empty());
  EXPECT_EQ(app_.leave_out().own_rules, "saved/");

  // Unreadable or not UTF-8: an empty editor, with no message.
  std::ofstream(saved_ / ".vanduignore", std::ios::trunc) << "a\xff\n";
  // The byte 0xff never occurs in UTF-8. The old text is put in so that the empty editor below
  // must come from the load.
  app_.leave_out().own_rules = "stale";
  app_.load_leave_out_rules();
  EXPECT_EQ(app_.leave_out().own_rules, "");
  // A directory of that name exists but cannot be read as a file, which covers the unreadable case
  // without depending on permissions.
  fs::remove(saved_ / ".vanduignore");
  fs::create_directory(saved_ / ".vanduignore");
  app_.load_leave_out_rules();
  EXPECT_EQ(app_.leave_out().own_rules, "");
  EXPECT_FALSE(app_.error_line());
}

TEST_F(LeaveOutTest, SaveWritesTheRulesAsksForASyncAndReadsBackTheSame) {
  fs::create_directories(synced_);
  start_syncing();
  app_.switch_tab(Screen::LeaveOut);
  LeaveOutEditor& editor = app_.leave_out();
  editor.ticked_presets = {"logs"};
  app_.save_leave_out_rules();
  // The whole file is compared: the header, a blank line, then the preset's block with the blank
  // line that ends it. That last blank line is what separates the block from any rules after it.
  EXPECT_EQ(read_file(),
            "# Vandu ignore rules. One pattern per line: * is any run of characters, ? is one "
            "character,\n# a trailing / means folders only, a leading / means from the top "
            "folder, # starts a comment.\n\n# preset: logs\n*.log\n\n");
  EXPECT_EQ(app_.screen(), Screen::Status);
  EXPECT_TRUE(sink_.last_is<SyncNowRequest>());
  EXPECT_TRUE(app_.last_sync_now());

  app_.switch_tab(Screen::LeaveOut);
  editor.ticked_presets = {"video", "temp"};
  // The user's own text looks just like a preset's block. It must come back as own rules, with
  // "logs" not ticked, and lose only its final newline.
  editor.own_rules = "# preset: logs\n*.log\n\n*.bak\n";
  app_.save_leave_out_rules();
  // Empties App's own editor through the reference, so what is compared next can only have come
  // from the file.
  editor = {};
  app_.switch_tab(Screen::LeaveOut);
  EXPECT_THAT(editor.ticked_presets, ElementsAre("temp", "video"));
  EXPECT_EQ(editor.own_rules, "# preset: logs\n*.log\n\n*.bak");

  // Nothing left out removes the file; saving nothing again succeeds.
  editor.ticked_presets.clear();
  // Blank text counts as no rules, so together with the cleared presets nothing is left to write.
  editor.own_rules = "  \n";
  const std::size_t sent = sink_.sent.size();
  app_.save_leave_out_rules();
  EXPECT_FALSE(fs::exists(file()));
  app_.switch_tab(Screen::LeaveOut);
  // The file is already gone, and its absence must not count as a failure to remove it.
  app_.save_leave_out_rules();
  EXPECT_EQ(app_.screen(), Screen::Status);
  // One request for each of the four saves in this test, including the two that left no file. The
  // two saves since `sent` was taken account for everything sent after it.
  EXPECT_EQ(sink_.count<SyncNowRequest>(), 4u);
  EXPECT_EQ(sink_.sent.size(), sent + 2);
}

TEST_F(LeaveOutTest, ASaveThatFailsSaysWhyAndTheScreenStays) {
  start_syncing();  // the folder does not exist
  app_.switch_tab(Screen::LeaveOut);
  app_.leave_out().own_rules = "*.bak";
  const std::size_t sent = sink_.sent.size();
  app_.save_leave_out_rules();
  EXPECT_EQ(app_.screen(), Screen::LeaveOut);
  // Ends with the system's own reason: error 2 is ENOENT on Linux, here because the parent folder
  // is missing. The folder is not created for the user.
  EXPECT_EQ(app_.error_line(), "Could not save the rules: No such file or directory (os error 2)");
  EXPECT_EQ(app_.leave_out().own_rules, "*.bak");
  // No sync is asked for, since no rules were written.
  EXPECT_EQ(sink_.sent.size(), sent);

  // "Cancel" keeps the edits until the screen is opened again from its tab.
  app_.cancel_leave_out();
  EXPECT_EQ(app_.screen(), Screen::Status);
  EXPECT_FALSE(app_.error_line());
  EXPECT_EQ(app_.leave_out().own_rules, "*.bak");
  app_.switch_tab(Screen::LeaveOut);
  // Opening from the tab loads from disk again, and with no file there the unsaved "*.bak" is
  // gone.
  EXPECT_EQ(app_.leave_out().own_rules, "");
}

}  // namespace
}  // namespace vandu::ui
