/*
 * Checks which folders are chosen from the environment and what is demanded of them before use.
 * The choosing functions get a FakeEnvironment, so the real variables play no part, while the
 * folders are real ones with the modes, owners and kinds a case needs. Two standards recur: a
 * private folder must be a real folder of the user's own that others cannot access, and a folder
 * holding one must not let others remove or replace what is in it. Many refusals are compared by
 * their full text, so a change of wording has to be made here too.
 */
#include "platform/folders.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "tests/support/file_probe.h"
#include "tests/support/temp_folder.h"

namespace vandu::platform {
namespace {

using vandu::testing::mode_of;

using testing::TempFolder;

struct Var {
  std::string name;
  std::string value;
};

FakeEnvironment make_env(const std::vector<Var>& vars,
                         std::optional<std::string> passwd_home = std::nullopt) {
  FakeEnvironment env;
  for (const auto& var : vars) {
    env.set(var.name, var.value);
  }
  // Set even when it is nullopt. Otherwise the fake would report the process's own passwd home,
  // and the cases without any home would depend on who runs the tests.
  env.set_passwd_home(std::move(passwd_home));
  return env;
}

// Uses the process's user id, which is also what a FakeEnvironment reports unless it is given
// another.
std::string tmp_base() {
  return fmt::format("/tmp/vandu-{}", getuid());
}

struct DataFolderCase {
  std::string label;
  std::vector<Var> vars;
  std::optional<std::string> passwd_home;
  std::string expected;
};

TEST(FoldersTest, DataFolderPathRule) {
  // The order is LOCALAPPDATA, an absolute XDG_DATA_HOME, HOME, the passwd home, then the folder
  // in /tmp. An empty value counts as unset. Only a path is worked out, so none of these folders
  // need exist: HOME=/h alone gives /h/.local/share/Vandu.
  const std::vector<DataFolderCase> cases = {
      {"LOCALAPPDATA wins",
       {{"LOCALAPPDATA", "/l"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}},
       "/p",
       "/l/Vandu"},
      {"empty LOCALAPPDATA is unset",
       {{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}},
       "/p",
       "/x/Vandu"},
      {"XDG_DATA_HOME", {{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/p", "/x/Vandu"},
      {"empty XDG_DATA_HOME",
       {{"XDG_DATA_HOME", ""}, {"HOME", "/h"}},
       "/p",
       "/h/.local/share/Vandu"},
      {"relative XDG_DATA_HOME is ignored",
       {{"XDG_DATA_HOME", "x"}, {"HOME", "/h"}},
       "/p",
       "/h/.local/share/Vandu"},
      {"only HOME", {{"HOME", "/h"}}, std::nullopt, "/h/.local/share/Vandu"},
      {"HOME unset", {}, "/p", "/p/.local/share/Vandu"},
      {"HOME empty", {{"HOME", ""}}, "/p", "/p/.local/share/Vandu"},
      {"no home at all", {}, std::nullopt, tmp_base() + "/Vandu"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(data_folder_path(make_env(c.vars, c.passwd_home)), c.expected) << c.label;
  }
}

TEST(FoldersTest, UserProfileRule) {
  EXPECT_EQ(user_profile_folder(make_env({{"USERPROFILE", "/u"}, {"HOME", "/h"}}, "/p")), "/u");
  EXPECT_EQ(user_profile_folder(make_env({{"USERPROFILE", ""}, {"HOME", "/h"}}, "/p")), "/h");
  EXPECT_EQ(user_profile_folder(make_env({}, "/p")), "/p");
  // Unlike the data folder, the profile folder has no fallback in /tmp.
  EXPECT_EQ(user_profile_folder(make_env({}, std::nullopt)), std::nullopt);
}

TEST(FoldersTest, APrivateTemporaryFolderFromTheEnvironmentIsUsedAsIs) {
  TempFolder dir;  // private, as mkdtemp makes it
  // TMPDIR comes first, so the runtime folder that does not exist must do no harm.
  auto from_tmpdir = user_temp_folder(
      make_env({{"TMPDIR", dir.path().string()}, {"XDG_RUNTIME_DIR", "/nonexistent/r"}}));
  ASSERT_TRUE(from_tmpdir) << from_tmpdir.error().text();
  EXPECT_EQ(*from_tmpdir, dir.path());

  auto from_runtime =
      user_temp_folder(make_env({{"TMPDIR", ""}, {"XDG_RUNTIME_DIR", dir.path().string()}}));
  ASSERT_TRUE(from_runtime) << from_runtime.error().text();
  EXPECT_EQ(*from_runtime, dir.path());
  // Used as is means that no vandu folder of our own is added inside, in contrast to the shared
  // folder in the next test.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// TMPDIR=/tmp is common: a folder shared with every user, where anyone may plant a file or a
// link under a name we would use. What we keep there goes into a private folder of our own.
TEST(FoldersTest, ASharedTemporaryFolderHoldsAPrivateFolderOfOurs) {
  TempFolder dir;
  const std::filesystem::path shared = dir / "shared";
  std::filesystem::create_directory(shared);
  // A separate chmod, since the umask would cut the mode given at creation. The leading 1 is the
  // sticky bit: everyone may add entries, but other ordinary users cannot remove or rename ours,
  // which makes the folder acceptable as a parent.
  chmod(shared.c_str(), 01777);
  FakeEnvironment env = make_env({{"TMPDIR", shared.string()}});
  const std::filesystem::path ours = shared / fmt::format("vandu-{}", getuid());

  auto first = user_temp_folder(env);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, ours);
  EXPECT_EQ(mode_of(ours), 0700u);
  // The second call meets the folder made by the first and has to accept it.
  auto again = user_temp_folder(env);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, ours);

  // A folder planted under our name is refused, never used.
  std::filesystem::remove(ours);
  std::filesystem::create_directory(dir / "theirs");
  std::filesystem::create_directory_symlink(dir / "theirs", ours);
  auto linked = user_temp_folder(env);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text(),
            ours.string() + " is not a private folder: it is a symbolic link");
  std::filesystem::remove(ours);
  std::filesystem::create_directory(ours);
  // The owner is right this time and only the mode is wrong, so this reaches the check on access.
  chmod(ours.c_str(), 0777);
  auto open = user_temp_folder(env);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().text(), ours.string() + " is not a private folder: others can access it");
}

TEST(FoldersTest, ATemporaryFolderThatCannotHoldAPrivateOneIsRefused) {
  TempFolder dir;
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    std::string text;  // after the path
  };
  // Each case puts one kind of trouble at the path, or nothing for "missing". Write access for the
  // group alone (0770) is refused like write access for all, because without the sticky bit either
  // lets others swap our folder for theirs.
  const std::vector<Case> cases = {
      {"missing", [](const std::filesystem::path&) {}, ": No such file or directory (os error 2)"},
      {"file", [](const std::filesystem::path& p) { std::ofstream(p) << "x"; },
       " is not a safe place for a private folder: it is not a folder"},
      {"writable by all, not sticky",
       [](const std::filesystem::path& p) {
         std::filesystem::create_directory(p);
         chmod(p.c_str(), 0777);
       },
       " is not a safe place for a private folder: others can remove or replace what is in it"},
      {"writable by the group, not sticky",
       [](const std::filesystem::path& p) {
         std::filesystem::create_directory(p);
         chmod(p.c_str(), 0770);
       },
       " is not a safe place for a private folder: others can remove or replace what is in it"},
  };
  for (const Case& c : cases) {
    const std::filesystem::path path = dir / c.name;
    c.make(path);
    auto refused = user_temp_folder(make_env({{"TMPDIR", path.string()}}));
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().text(), path.string() + c.text) << c.name;
    // The refusal has to come before anything is created. The missing path and the plain file have
    // no contents to look at.
    if (std::filesystem::is_directory(path)) {
      EXPECT_TRUE(std::filesystem::is_empty(path)) << c.name;
    }
  }

  // A shared folder that belongs to another user (not the system): its owner may remove what
  // is in it, sticky or not.
  const std::filesystem::path foreign = dir / "foreign";
  std::filesystem::create_directory(foreign);
  chmod(foreign.c_str(), 01777);
  FakeEnvironment env = make_env({{"TMPDIR", foreign.string()}});
  // Root's folders count as the system's, so when the test runs as root the folder is given to
  // another id; a gid of -1 leaves the group alone. Other users cannot give folders away, and
  // there the pretended user id below makes their own folder foreign.
  if (getuid() == 0) {
    ASSERT_EQ(chown(foreign.c_str(), 4321, static_cast<gid_t>(-1)), 0);
  }
  env.set_user_id(4322);
  auto refused = user_temp_folder(env);
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().text(),
      foreign.string() + " is not a safe place for a private folder: it belongs to another user");
  EXPECT_TRUE(std::filesystem::is_empty(foreign));
}

// The fallbacks live at a fixed place in /tmp, which every run of the programs shares; the test
// uses it as they do and leaves it in place.
TEST(FoldersTest, FallbacksUnderTmpAreCreatedPrivate) {
  FakeEnvironment env;
  auto temp = user_temp_folder(env);
  ASSERT_TRUE(temp) << temp.error().text();
  EXPECT_EQ(*temp, tmp_base());
  EXPECT_EQ(mode_of(*temp), 0700u);

  auto runtime = runtime_folder(env);
  ASSERT_TRUE(runtime) << runtime.error().text();
  // Without XDG_RUNTIME_DIR the runtime folder lies inside the private temporary one: user id 1000
  // gets /tmp/vandu-1000/run.
  EXPECT_EQ(*runtime, tmp_base() + "/run");
  EXPECT_EQ(mode_of(*runtime), 0700u);
}

TEST(FoldersTest, RuntimeFolderUnderXdgRuntimeDir) {
  TempFolder dir;
  FakeEnvironment env = make_env({{"XDG_RUNTIME_DIR", dir.path().string()}});
  auto first = runtime_folder(env);
  ASSERT_TRUE(first) << first.error().text();
  // The runtime folder is a subfolder even when XDG_RUNTIME_DIR is itself private, whereas
  // user_temp_folder returns such a folder unchanged.
  EXPECT_EQ(*first, dir / "vandu");
  EXPECT_EQ(mode_of(*first), 0700u);
  auto again = runtime_folder(env);
  ASSERT_TRUE(again) << again.error().text();

  std::filesystem::remove(dir / "vandu");
  std::filesystem::create_directory(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "vandu");
  auto refused = runtime_folder(env);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EPERM);

  // The link goes first, so that the next refusal can come only from the mode of the parent.
  std::filesystem::remove(dir / "vandu");
  chmod(dir.path().c_str(), 0777);
  auto unsafe = runtime_folder(env);
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().text(), dir.path().string() +
                                       " is not a safe place for a private folder: others can "
                                       "remove or replace what is in it");
  EXPECT_FALSE(std::filesystem::exists(dir / "vandu"));
}

TEST(FoldersTest, DataFolderIsCreatedWithItsParents) {
  TempFolder dir;
  std::filesystem::create_directory(dir / "shared");
  chmod((dir / "shared").c_str(), 0755);  // a parent open to others is not our business
  // Two levels, a and b, are missing below the existing folder.
  FakeEnvironment env = make_env({{"LOCALAPPDATA", (dir / "shared/a/b").string()}});

  auto folder = ensure_data_folder(env);
  ASSERT_TRUE(folder) << folder.error().text();
  EXPECT_EQ(*folder, dir / "shared/a/b/Vandu");
  EXPECT_EQ(mode_of(*folder), 0700u);
  // Parents created on the way are private as well, while the one that was already there keeps its
  // 0755.
  EXPECT_EQ(mode_of(dir / "shared/a"), 0700u);
  EXPECT_EQ(mode_of(dir / "shared/a/b"), 0700u);
  EXPECT_EQ(mode_of(dir / "shared"), 0755u);

  auto again = ensure_data_folder(env);
  ASSERT_TRUE(again) << again.error().text();

  // Opened to others, it is no longer used.
  chmod(folder->c_str(), 0755);
  auto opened = ensure_data_folder(env);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(),
            folder->string() + " is not a private folder: others can access it");
}

TEST(FoldersTest, DataFolderThatIsALinkOrAFileIsRefused) {
  TempFolder dir;
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_directory(dir / "linked");
  // The link leads to a real folder, so the refusal shows that the name itself is examined and not
  // what it points to.
  std::filesystem::create_directory_symlink(dir / "real", dir / "linked/Vandu");
  auto linked = ensure_data_folder(make_env({{"LOCALAPPDATA", (dir / "linked").string()}}));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text(),
            (dir / "linked/Vandu").string() + " is not a private folder: it is a symbolic link");

  std::filesystem::create_directory(dir / "filed");
  std::ofstream(dir / "filed/Vandu") << "x";
  auto filed = ensure_data_folder(make_env({{"LOCALAPPDATA", (dir / "filed").string()}}));
  ASSERT_FALSE(filed);
  EXPECT_EQ(filed.error().text(),
            (dir / "filed/Vandu").string() + " is not a private folder: it is not a folder");
}

TEST(RemoveTreeTest, RemovesEverythingInsideButNeverFollowsALink) {
  TempFolder dir;
  std::filesystem::create_directories(dir / "outside/kept");
  std::ofstream(dir / "outside/kept/file") << "x";
  std::filesystem::create_directories(dir / "Vandu/cli");
  std::ofstream(dir / "Vandu/settings.json") << "{}";
  std::ofstream(dir / "Vandu/cli/state") << "x";
  // Placed below the top level, so that it is met during the descent: the link has to go while the
  // folder it points to keeps its contents.
  std::filesystem::create_directory_symlink(dir / "outside", dir / "Vandu/cli/link");

  ASSERT_TRUE(remove_tree(dir / "Vandu"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Vandu"));
  EXPECT_TRUE(std::filesystem::exists(dir / "outside/kept/file"));
  // A path that is already gone counts as removed.
  EXPECT_TRUE(remove_tree(dir / "Vandu"));
}

TEST(PrivateFolderTest, MissingFolderIsCreated0700) {
  TempFolder dir;
  ASSERT_TRUE(ensure_private_folder(dir / "new", getuid()));
  EXPECT_EQ(mode_of(dir / "new"), 0700u);
  // An existing private folder is reused.
  EXPECT_TRUE(ensure_private_folder(dir / "new", getuid()));
}

TEST(PrivateFolderTest, MissingParentIsAnError) {
  TempFolder dir;
  // Just the last folder is ever created here; making missing parents is left to
  // ensure_data_folder.
  auto result = ensure_private_folder(dir / "missing/new", getuid());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, ENOENT);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(PrivateFolderTest, UnsafeFoldersAreRefused) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> plant;
    // The owner to insist on. Asking for an id other than one's own makes a folder foreign without
    // needing root to change its owner.
    unsigned uid;
    std::string reason;
  };
  const unsigned me = getuid();
  const std::vector<Case> cases = {
      {"link",
       [](const std::filesystem::path& p) {
         std::filesystem::create_directory(p.string() + "-target");
         // The target would pass on its own, with the right owner and mode 0700, which leaves the
         // link as the only reason to refuse.
         chmod((p.string() + "-target").c_str(), 0700);
         std::filesystem::create_directory_symlink(p.string() + "-target", p);
       },
       me, "it is a symbolic link"},
      {"file", [](const std::filesystem::path& p) { std::ofstream(p) << "x"; }, me,
       "it is not a folder"},
      {"open",
       [](const std::filesystem::path& p) {
         std::filesystem::create_directory(p);
         chmod(p.c_str(), 0755);
       },
       me, "others can access it"},
      {"group",
       [](const std::filesystem::path& p) {
         std::filesystem::create_directory(p);
         // The group may only pass through, neither list nor write, and even that counts as
         // access.
         chmod(p.c_str(), 0710);
       },
       me, "others can access it"},
      {"foreign",
       [](const std::filesystem::path& p) {
         std::filesystem::create_directory(p);
         // Private in its mode, so only the owner can be the reason.
         chmod(p.c_str(), 0700);
       },
       me + 1, "it belongs to another user"},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    std::filesystem::path path = dir / c.name;
    c.plant(path);
    auto result = ensure_private_folder(path, c.uid);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().code, EPERM) << c.name;
    EXPECT_EQ(result.error().text(), path.string() + " is not a private folder: " + c.reason);
  }
}

}  // namespace
}  // namespace vandu::platform
