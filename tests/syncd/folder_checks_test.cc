// The folder checks on real folders: every refusal with its text, in the order in which they
// are tried; the warnings for another sync app's folder, for the files a new folder holds (the
// number texts, links and other mounts left out, the time limit looked at every entry) and for
// a folder last synced with another account.
#include "syncd/folder_checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "core/sync_engine/base_state.h"
#include "core/sync_engine/paths.h"
#include "platform/path_info.h"
#include "syncd/existing_files.h"
#include "syncd/state_file_path.h"
#include "tests/support/temp_folder.h"

namespace vandu {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Missing parents are created first, so a case can name a nested file in one call. An existing
// file is emptied before the write, which lets a test replace a saved state file with broken text.
void write_file(const fs::path& path, const std::string& text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The files are empty and named 0 to count - 1. The stream is a temporary, so each file is created
// and closed within its own line. The folder is made even for a count of 0.
void write_files(const fs::path& folder, int count) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i) {
    std::ofstream(folder / std::to_string(i));
  }
}

// A home folder and a data folder of the test's own, in a temporary folder.
class FolderChecksTest : public ::testing::Test {
 protected:
  // The members below are already built when this body runs. Only the home folder is made on disk;
  // the data folder stays a mere path until something writes to it. Both variables point into the
  // temporary folder, so the real home and settings of whoever runs the test are not used through
  // this environment.
  FolderChecksTest() {
    fs::create_directories(home_);
    env_.set("HOME", home_.native()).set("LOCALAPPDATA", (temp_ / "appdata").native());
  }

  // Must stay the first member: the two paths below are built from it, and members are initialised
  // in the order of their declaration.
  platform::testing::TempFolder temp_;
  const fs::path home_ = temp_ / "home";
  const fs::path data_ = temp_ / "appdata" / "Vandu";
  platform::FakeEnvironment env_;
};

// The tests compare these texts whole, so a change of wording in the folder checks has to be made
// here as well.
constexpr const char* kFirst = "Choose a folder first.";
constexpr const char* kFullPath = "Enter the full path of a folder, for example /home/you/Vandu.";
constexpr const char* kNetwork =
    "That folder is on a network drive. Choose a folder on this computer or on a drive plugged "
    "into it.";
constexpr const char* kOptical = "That folder is on a CD/DVD drive, which can't be synced.";
constexpr const char* kIsFile = "That is a file, not a folder.";
constexpr const char* kWholeDrive =
    "A whole drive can't be synced. Choose (or create) a folder on it, for example a \"Vandu\" "
    "folder.";
constexpr const char* kUserFolder =
    "Your whole user folder can't be synced (it holds program settings and caches that change "
    "all the time). Choose a folder inside it, for example Documents or a new \"Vandu\" folder.";
constexpr const char* kHoldsUsers =
    "This folder holds whole user folders. Choose a folder inside your own user folder instead.";
constexpr const char* kProgram =
    "This folder holds the Vandu program itself. Choose another folder.";

// `folder` is the path as the refusal names it, which after a link is the link's target:
// home/etc-link/x, with etc-link leading to /etc, is refused as /etc/x.
std::string system_text(const std::string& folder) {
  return folder + " is a system or program folder and can't be synced. Choose another folder.";
}

// Starts from the protected folders of the fake environment and replaces the parts that would
// depend on the computer: the program folder, the mount points and the drive lookup. Paths such as
// /net/share need not exist, since the lookup answers by prefix.
TEST_F(FolderChecksTest, EveryRefusalWithItsText) {
  write_file(home_ / "notes.txt");
  fs::create_directories(temp_ / "program");
  fs::create_directories(temp_ / "stick");
  fs::create_directory_symlink("/etc", home_ / "etc-link");

  ProtectedFolders folders = protected_folders(env_);
  folders.program_folder = temp_ / "program";
  // The stick is an ordinary folder inside the temporary one, made a drive by this list alone. The
  // folder itself is then refused as a whole drive, while stick/Vandu below it is accepted.
  folders.drive_mount_points = {"/", temp_ / "stick"};
  folders.drive_info = [](const fs::path& path) -> platform::DriveInfo {
    const std::string text = path.native();
    if (text.starts_with("/net/")) {
      return {platform::DriveKind::Network, "/net/share"};
    }
    if (text.starts_with("/cdrom/")) {
      return {platform::DriveKind::CdDvd, "/cdrom"};
    }
    // The root given back here ends up in the refusal: /media/you/Gone/Sync gives "The drive
    // /media/you/Gone is not available."
    if (text.starts_with("/media/you/Gone")) {
      return {platform::DriveKind::NoSuchRoot, "/media/you/Gone"};
    }
    // All other paths count as lying on a fixed drive, so the drive check lets them through and a
    // later check decides.
    return {platform::DriveKind::Fixed, "/"};
  };
  const std::string data_text = "This folder holds Vandu's own data and logs (" + data_.native() +
                                "), which change all the time. Choose another folder.";

  // A `problem` of nullopt means that the folder is accepted. With `drive_required` false, a drive
  // that is not there is no longer a refusal, but a network drive still is.
  struct Case {
    std::string path;
    std::optional<std::string> problem;
    bool drive_required = true;
  };
  // Several rows fit more than one refusal and so pin the order of the checks. The temporary
  // folder holds the home, the data and the program folder, yet is refused for the home. "/" is
  // refused as a whole drive although it holds all of them. The data folder is refused from both
  // sides: for data/state inside it and for appdata above it. System folders match without regard
  // to case, but the text keeps the spelling given, as in /ETC/Sync. The /lib64 row computes its
  // text because /lib64 is a link on some systems.
  const std::vector<Case> cases = {
      {"", kFirst},
      {" \t\u00a0 ", kFirst},
      {"Sync", kFullPath},
      {"~/Vandu", kFullPath},
      {"\\\\server\\share\\x", kFullPath},
      {"/net/share/Sync", kNetwork},
      {"/net/share/Sync", kNetwork, false},
      {"/cdrom/photos", kOptical},
      {"/media/you/Gone/Sync", "The drive /media/you/Gone is not available."},
      {"/media/you/Gone/Sync", std::nullopt, false},
      {(home_ / "notes.txt").native(), kIsFile},
      {(home_ / "notes.txt" / "sub").native(),
       (home_ / "notes.txt").native() + " is a file, not a folder."},
      {"/", kWholeDrive},
      {"/./", kWholeDrive},
      {(temp_ / "stick").native(), kWholeDrive},
      {(temp_ / "stick" / "Vandu").native(), std::nullopt},
      {home_.native(), kUserFolder},
      {"  " + home_.native() + "/  ", kUserFolder},
      {temp_.path().native(), kHoldsUsers},
      {(home_ / "Vandu").native(), std::nullopt},
      {(data_ / "state").native(), data_text},
      {(temp_ / "appdata").native(), data_text},
      {(temp_ / "program" / "x").native(), kProgram},
      {"/etc/x", system_text("/etc/x")},
      {"/ETC/Sync", system_text("/ETC/Sync")},
      {(home_ / "etc-link" / "x").native(), system_text("/etc/x")},
      {"/run/user/9999/Sync", system_text("/run/user/9999/Sync")},
      {"/run/media/you/Stick/Sync", std::nullopt},
      {"/srv/Vandu", system_text("/srv/Vandu")},
      {"/opt", system_text("/opt")},
      {"/lib64/x", system_text(canonical_path("/lib64/x").native())},
      {"/libx32/x", system_text("/libx32/x")},
      {"/tmp/x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validate_sync_folder(c.path, folders, c.drive_required), c.problem)
        << "'" << c.path << "'" << (c.drive_required ? "" : " (drive not required)");
  }
}

constexpr const char* kInvalidPath = "That is not a valid folder path.";
constexpr const char* kEveryoneWrites =
    "Everyone on this computer may add and remove files in this folder: what they put in it "
    "would go to your Vandu drive, and they could remove what Vandu brings down. Choose a folder "
    "of your own.";
constexpr const char* kAnotherOwner =
    "This folder belongs to another user of this computer: what they put in it would go to your "
    "Vandu drive, and they could remove what Vandu brings down. Choose a folder of your own.";

// The mode is set with chmod after the folder is made, because folders are created through the
// umask: with the common 022, a requested 0777 would end up as 0755 and the open folders would not
// be open.
fs::path folder_with_mode(const fs::path& path, mode_t mode) {
  fs::create_directories(path);
  EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
  return path;
}

TEST_F(FolderChecksTest, AFolderThatOthersCanChangeIsRefused) {
  // The test's own folders lie in /tmp, which would hold them: only the user is asked about.
  ProtectedFolders folders;
  // A data folder that neither holds nor lies in a tested path, so that its check stays silent.
  // The system folders, mount points and drive lookup are left as a default-built ProtectedFolders
  // has them.
  folders.data_folder = "/nonexistent/Vandu";
  folders.user_id = env_.user_id();
  const fs::path open_to_all = folder_with_mode(temp_ / "open", 0777);
  // The sticky bit keeps others from removing files that are not theirs, but they can still add
  // some, so this folder is refused like the one without it.
  const fs::path sticky = folder_with_mode(temp_ / "sticky", 01777);
  // Write access for the group alone is accepted, with mode 0770 as with 0775; what counts is the
  // last digit, the access of everyone else.
  const fs::path group = folder_with_mode(home_ / "Team", 0770);
  const fs::path group_read = folder_with_mode(home_ / "Shared", 0775);
  const fs::path own = folder_with_mode(home_ / "Vandu", 0700);
  fs::create_directory_symlink(open_to_all, home_ / "open-link");
  struct Case {
    std::string path;
    std::optional<std::string> problem;
  };
  std::vector<Case> cases = {
      {open_to_all.native(), kEveryoneWrites},
      {sticky.native(), kEveryoneWrites},
      {(home_ / "open-link").native(), kEveryoneWrites},
      {group.native(), std::nullopt},
      {group_read.native(), std::nullopt},
      {own.native(), std::nullopt},
  };
  // Whether /tmp is open to everyone depends on the computer, so its rows are added only where it
  // is. The second row shows that a trailing slash changes nothing.
  if (auto tmp = platform::ownership("/tmp"); tmp && tmp->everyone_may_write) {
    cases.push_back({"/tmp", kEveryoneWrites});
    cases.push_back({"/tmp/", kEveryoneWrites});
  }
  // Who may write to a folder has nothing to do with its drive, so both values of the last
  // argument must give the same answer.
  for (const Case& c : cases) {
    EXPECT_EQ(validate_sync_folder(c.path, folders, true), c.problem) << c.path;
    EXPECT_EQ(validate_sync_folder(c.path, folders, false), c.problem) << c.path;
  }

  // The check's user is someone else: every folder of the test's is another user's.
  folders.user_id = env_.user_id() + 1;
  // The private folder, accepted above, is now refused for its owner alone. The open one fits both
  // refusals and gets the text about everyone, so that check comes before the owner's.
  EXPECT_EQ(validate_sync_folder(own.native(), folders, true), kAnotherOwner);
  EXPECT_EQ(validate_sync_folder(open_to_all.native(), folders, true), kEveryoneWrites);
}

// Changing a folder's owner takes root's rights, so there are two ways to get one: root makes it,
// any other user looks for one that the system already has.
TEST_F(FolderChecksTest, AFolderOfAnotherUserOfThisComputerIsRefused) {
  const ProtectedFolders folders = protected_folders(env_);
  fs::path theirs;
  if (::geteuid() == 0) {
    // Run as root: a folder handed to another user (nobody) shows what another owner is.
    theirs = folder_with_mode(home_ / "Theirs", 0755);
    // Mode 0755 above leaves others no write access, so the owner is the one thing left to refuse.
    // ASSERT ends the test here, since without the new owner the checks below would mean nothing.
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  } else {
    // A folder of root's that no other check refuses.
    for (const char* candidate : {"/mnt", "/media", "/root"}) {
      // The refusal itself is part of the search: on some computers a candidate is missing, is a
      // drive of its own or is refused for another reason, and then the next one is tried.
      auto owned = platform::ownership(candidate);
      if (owned && owned->owner == 0 && !owned->everyone_may_write &&
          validate_sync_folder(candidate, folders, true) == kAnotherOwner) {
        theirs = candidate;
        break;
      }
    }
    if (theirs.empty()) {
      // Skipping also returns from the test, so the checks below never run with an empty path.
      GTEST_SKIP() << "no folder of root's on this computer that only its owner refuses";
    }
  }
  EXPECT_EQ(validate_sync_folder(theirs.native(), folders, true), kAnotherOwner);
  EXPECT_EQ(check_sync_folder(theirs.native(), SyncMode::Sync, env_).problem, kAnotherOwner);
}

TEST_F(FolderChecksTest, APathHoldingANulIsRefusedNeverCut) {
  const ProtectedFolders folders = protected_folders(env_);
  fs::create_directories(home_ / "Vandu");
  // Built by length, because a literal "\0" turned into a std::string would be empty. Joining
  // std::string values keeps the NUL and what follows it.
  const std::string nul(1, '\0');
  for (const std::string& path :
       {(home_ / "Vandu").native() + nul, (home_ / "Vandu").native() + nul + "/../../etc",
        data_.native() + nul + "x", nul, " " + nul + " ", "/tmp/a" + nul + "b"}) {
    // The NUL is looked for before the other checks can answer: a lone NUL is not "choose a folder
    // first", and the data folder with a NUL behind it is not refused as the data folder. The
    // message gives the length, as the path itself can't be printed usefully.
    EXPECT_EQ(validate_sync_folder(path, folders, true), kInvalidPath) << path.size();
    EXPECT_EQ(validate_sync_folder(path, folders, false), kInvalidPath) << path.size();
    EXPECT_EQ(check_sync_folder(path, SyncMode::Sync, env_).problem, kInvalidPath);
  }
  // The system is never asked about the part before the NUL.
  const fs::path cut = (home_ / "Vandu").native() + nul + "/x";
  EXPECT_FALSE(platform::path_entry_exists(home_.native() + nul));
  EXPECT_FALSE(platform::is_folder(cut));
  const auto refused = [](const auto& result) { return !result && result.error().code == EINVAL; };
  EXPECT_TRUE(refused(platform::entry_kind(cut)));
  EXPECT_TRUE(refused(platform::resolve_path(cut)));
  EXPECT_TRUE(refused(platform::ownership(cut)));
}

TEST_F(FolderChecksTest, AHomeInsideASystemFolderKeepsItsFolders) {
  // /home is /var/home on some systems: the user's folders are the user's all the same.
  const fs::path system = temp_ / "var";
  fs::create_directories(system / "home" / "you");
  ProtectedFolders folders;
  folders.data_folder = data_;
  folders.system_folders = {system};
  folders.user_folder = system / "home" / "you";
  // Three places below one system folder: inside the home is accepted, beside it is refused as a
  // system folder, and the parent of the home is refused for holding users, which is therefore
  // checked before the system folders.
  EXPECT_EQ(validate_sync_folder((system / "home" / "you" / "Vandu").native(), folders, true),
            std::nullopt);
  EXPECT_EQ(validate_sync_folder((system / "lib" / "x").native(), folders, true),
            system_text((system / "lib" / "x").native()));
  EXPECT_EQ(validate_sync_folder((system / "home").native(), folders, true), kHoldsUsers);

  // A home at the top of the file system makes nothing the user's.
  folders.system_folders = {"/etc"};
  // Every absolute path lies below "/". If such a home exempted what is inside it, /etc/x would be
  // accepted.
  folders.user_folder = "/";
  EXPECT_EQ(validate_sync_folder("/etc/x", folders, true), system_text("/etc/x"));
}

// The list may hold more than the names asked for here. /tmp and /root are left out on purpose of
// the test: the table above accepts /tmp/x, and /root is one of the candidates for the owner's
// check.
TEST_F(FolderChecksTest, TheSystemFoldersOfThisComputer) {
  const ProtectedFolders folders = protected_folders(env_);
  std::vector<std::string> names;
  for (const fs::path& folder : folders.system_folders) {
    names.push_back(folder.native());
  }
  for (const char* expected :
       {"/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/opt", "/proc",
        "/run", "/sbin", "/srv", "/sys", "/usr", "/var"}) {
    EXPECT_THAT(names, ::testing::Contains(expected));
  }
  EXPECT_THAT(names, ::testing::Not(::testing::Contains("/tmp")));
  EXPECT_THAT(names, ::testing::Not(::testing::Contains("/root")));
  EXPECT_EQ(folders.system_folder_exceptions, std::vector<fs::path>{"/run/media"});
  EXPECT_EQ(folders.data_folder, data_);
  EXPECT_EQ(folders.user_folder, home_);
  EXPECT_FALSE(folders.drive_info);

  platform::FakeEnvironment profile = env_;
  // HOME is still set in this copy, so the result shows that USERPROFILE goes before it. The
  // OneDrive variable that is set but empty adds no folder: an empty path must not end up in the
  // list.
  profile.set("USERPROFILE", (temp_ / "profile").native()).set("OneDrive", "/x/OneDrive");
  profile.set("OneDriveConsumer", "").set("OneDriveCommercial", "/x/Work");
  const ProtectedFolders chosen = protected_folders(profile);
  EXPECT_EQ(chosen.user_folder, temp_ / "profile");
  EXPECT_EQ(chosen.onedrive_folders, (std::vector<fs::path>{"/x/OneDrive", "/x/Work"}));
}

std::string other_app(const std::string& app) {
  return "This folder is part of " + app +
         ". Files that are only online there would be downloaded when Vandu reads them, and two "
         "sync apps on one folder can undo each other's changes. A folder of its own is safer.";
}

TEST_F(FolderChecksTest, AnotherSyncAppsFolderIsNamed) {
  // The variable names Cloud/Business, so that folder counts as OneDrive's whatever it is called.
  // Cloud is reported too because it holds it, while "OneDrive - Contoso" is known by its name.
  env_.set("OneDrive", (home_ / "Cloud" / "Business").native());
  struct Case {
    const char* relative;
    std::optional<std::string> app;
  };
  // A name must match as a whole or go on the way "Dropbox (Team)" does: "Dropboxes" and "MyDrive"
  // are nobody's. Dropbox/My Drive fits two apps but is told once, as Dropbox. The folders hold no
  // files, so the warning about existing files can't join in.
  for (const Case& c : {
           Case{"Cloud", "OneDrive"},
           Case{"Cloud/Business/Sync", "OneDrive"},
           Case{"OneDrive - Contoso/Sync", "OneDrive"},
           Case{"My Drive", "Google Drive"},
           Case{"stuff/GoogleDrive", "Google Drive"},
           Case{"google drive/x", "Google Drive"},
           Case{"Dropbox (Team)/x", "Dropbox"},
           Case{"DROPBOX", "Dropbox"},
           Case{"Dropbox/My Drive", "Dropbox"},
           Case{"iCloud Drive", "iCloud Drive"},
           Case{"iCloudDrive/x", "iCloud Drive"},
           Case{"Dropboxes", std::nullopt},
           Case{"MyDrive", std::nullopt},
       }) {
    const fs::path folder = home_ / c.relative;
    fs::create_directories(folder);
    const FolderCheck check = check_sync_folder(folder.native(), SyncMode::Sync, env_);
    EXPECT_EQ(check.problem, std::nullopt) << c.relative;
    if (c.app) {
      EXPECT_THAT(check.warnings, ElementsAre(other_app(*c.app))) << c.relative;
    } else {
      EXPECT_THAT(check.warnings, IsEmpty()) << c.relative;
    }
  }
}

TEST_F(FolderChecksTest, FilesInANewFolderAreCountedAndTold) {
  const std::string upload = "They will all be uploaded to your Vandu drive.";
  const std::string stay =
      "They stay on this computer and are not uploaded; your Vandu files are added next to them.";
  struct Case {
    const char* name;
    // Gets a folder that does not exist yet and has to create it; the helpers do so on the way.
    std::function<void(const fs::path&)> fill;
    SyncMode mode;
    std::optional<std::string> warning;
  };
  const std::vector<Case> cases = {
      {"one", [](const fs::path& f) { write_file(f / "a" / "b" / "only.txt"); }, SyncMode::Sync,
       "This folder already has 1 file. " + upload},
      {"two-download", [](const fs::path& f) { write_files(f / "x", 2); }, SyncMode::DownloadOnly,
       "This folder already has 2 files. " + stay},
      {"backup", [](const fs::path& f) { write_files(f, 3); }, SyncMode::BackupOnly,
       "This folder already has 3 files. " + upload},
      {"empty-folders", [](const fs::path& f) { fs::create_directories(f / "a" / "b"); },
       SyncMode::Sync, std::nullopt},
      {"links",
       [this](const fs::path& f) {
         // The five files lie outside the tested folder. Following the links would count 5 through
         // the folder link and 1 through the file link on top of real.txt, 7 in all; the expected
         // text says 1.
         write_files(temp_ / "elsewhere", 5);
         fs::create_directories(f);
         fs::create_directory_symlink(temp_ / "elsewhere", f / "folder-link");
         fs::create_symlink(temp_ / "elsewhere" / "0", f / "file-link");
         write_file(f / "real.txt");
       },
       SyncMode::Sync, "This folder already has 1 file. " + upload},
      {"ten-thousand", [](const fs::path& f) { write_files(f, 10000); }, SyncMode::Sync,
       "This folder already has 10,000 files. " + upload},
      {"over", [](const fs::path& f) { write_files(f / "many", 10001); }, SyncMode::Sync,
       "This folder already has more than 10,000 files. " + upload},
  };
  for (const Case& c : cases) {
    const fs::path folder = home_ / c.name;
    c.fill(folder);
    const FolderCheck check = check_sync_folder(folder.native(), c.mode, env_);
    EXPECT_EQ(check.problem, std::nullopt) << c.name;
    if (c.warning) {
      EXPECT_THAT(check.warnings, ElementsAre(*c.warning)) << c.name;
    } else {
      EXPECT_THAT(check.warnings, IsEmpty()) << c.name;
    }
  }
}

// Saving even an empty state makes the folder one that was synced before: the text about its files
// goes, the one about the other app stays. The state file has to be saved under the same folder
// text and environment that the check uses to find it.
TEST_F(FolderChecksTest, WarningsComeInTheirOrderAndOnlyForANewFolder) {
  const fs::path folder = home_ / "Dropbox";
  write_files(folder, 2);
  EXPECT_THAT(check_sync_folder(folder.native(), SyncMode::Sync, env_).warnings,
              ElementsAre(other_app("Dropbox"),
                          "This folder already has 2 files. They will all be uploaded to your "
                          "Vandu drive."));

  ASSERT_TRUE(save_base_state(state_file_path(folder.native(), env_), BaseState{}).has_value());
  EXPECT_THAT(check_sync_folder(folder.native(), SyncMode::Sync, env_).warnings,
              ElementsAre(other_app("Dropbox")));

  // A refused folder gets its problem alone.
  const FolderCheck refused = check_sync_folder(home_.native(), SyncMode::Sync, env_);
  EXPECT_EQ(refused.problem, kUserFolder);
  EXPECT_THAT(refused.warnings, IsEmpty());
}

// A clock whose every reading is one second later than the one before.
class TickingClock : public platform::FakeClock {
 public:
  // The first reading is the fake time itself, the next one a second later, and so on. Time passes
  // by being asked for, so a limit is reached after a fixed number of readings, however fast the
  // computer is. The counter is mutable because the overridden method is const.
  platform::MonoTime monotonic_now() const override {
    const platform::MonoTime now = platform::FakeClock::monotonic_now() + ticks_;
    ticks_ += std::chrono::seconds(1);
    return now;
  }

 private:
  mutable std::chrono::seconds ticks_{0};
};

TEST_F(FolderChecksTest, TheCountsTimeLimitHoldsInATreeOfFoldersAlone) {
  // Folders nested deep with one file at the bottom: the limit is reached on the way down,
  // before any file has been counted, so the count ends there and nothing is told.
  const fs::path folder = home_ / "deep";
  fs::path bottom = folder;
  // The levels only have to outnumber the readings that the limit allows. Reading the clock more
  // or less often in the count, or changing the limit, moves the point where it stops and may call
  // for another depth here.
  for (int i = 0; i < 6; ++i) {
    bottom /= "level";
  }
  write_file(bottom / "file.txt");
  const FileCount count = count_existing_files(folder, TickingClock());
  EXPECT_TRUE(count.stopped_early);
  EXPECT_EQ(count.files, 0u);
  // A new clock for each call, as one that was used before would start with its ticks already
  // spent.
  EXPECT_THAT(check_sync_folder(folder.native(), SyncMode::Sync, env_, TickingClock()).warnings,
              IsEmpty());

  // Stopped by the time after two files: told as a count that may be far from whole.
  write_files(home_ / "slow", 5);
  EXPECT_THAT(
      check_sync_folder((home_ / "slow").native(), SyncMode::Sync, env_, TickingClock()).warnings,
      ElementsAre("This folder already has more than 10,000 files. They will all be uploaded to "
                  "your Vandu drive."));
}

TEST_F(FolderChecksTest, TheOwnerWarningNamesBothAccounts) {
  const fs::path folder = home_ / "Vandu";
  fs::create_directories(folder);
  // Each call saves over the state before it, so the checks below build on the latest account. The
  // ASSERT leaves only this lambda, which must return nothing for it to compile.
  const auto owned_by = [&](const std::string& account) {
    BaseState state;
    state.account = account;
    ASSERT_TRUE(save_base_state(state_file_path(folder.native(), env_), state).has_value());
  };
  // No state has been saved yet: a folder that was never synced has no owner to warn about.
  EXPECT_EQ(check_folder_owner(folder.native(), "ann@example.com", env_), std::nullopt);

  owned_by("bob@example.com");
  // The spaces around the path are dropped before the state file is looked up; otherwise no state
  // would be found and no warning given.
  EXPECT_EQ(check_folder_owner(" " + folder.native() + " ", "ann@example.com", env_),
            "This folder was last synced with another Vandu account (bob@example.com). Syncing "
            "it now copies its files into ann@example.com's drive.");
  owned_by("Ann@Example.COM");
  EXPECT_EQ(check_folder_owner(folder.native(), "ann@example.com", env_), std::nullopt);
  // Only ASCII letters are compared without their case.
  owned_by("\u00c4nn@example.com");
  EXPECT_NE(check_folder_owner(folder.native(), "\u00e4nn@example.com", env_), std::nullopt);
  // A state without an account says nothing about whose it was, so it gives no warning, just like
  // the unreadable one below.
  owned_by("");
  EXPECT_EQ(check_folder_owner(folder.native(), "ann@example.com", env_), std::nullopt);

  write_file(state_file_path(folder.native(), env_), "{not json");
  EXPECT_EQ(check_folder_owner(folder.native(), "ann@example.com", env_), std::nullopt);
}

// The edges are 999, which gets no comma, and 1000, the first to get one. The last value is the
// largest of 64 bits: its 20 digits leave a first group of two.
TEST(GroupThousands, CommasBetweenGroupsOfThree) {
  EXPECT_EQ(group_thousands(0), "0");
  EXPECT_EQ(group_thousands(999), "999");
  EXPECT_EQ(group_thousands(1000), "1,000");
  EXPECT_EQ(group_thousands(10000), "10,000");
  EXPECT_EQ(group_thousands(1234567), "1,234,567");
  EXPECT_EQ(group_thousands(18446744073709551615u), "18,446,744,073,709,551,615");
}

}  // namespace
}  // namespace vandu
