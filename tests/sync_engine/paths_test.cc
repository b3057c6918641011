// Path keys, containment, relative paths and the data folder.
#include "core/sync_engine/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/sync_engine/data_folder.h"
#include "platform/environment.h"
#include "tests/support/temp_folder.h"

namespace vandu {
namespace {

using std::filesystem::path;

// The UNC form turns into two backslashes, the plain form loses its four characters. A text that
// stops short of the last backslash is no prefix and stays whole, and no check is made that a real
// path remains: the bare prefix gives an empty text.
TEST(PathsTest, VerbatimPrefixIsStrippedAsText) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(\\?\UNC\server\share)", R"(\\server\share)"},
      {R"(\\?\UNC\)", R"(\\)"},
      {R"(\\?\C:\Data\)", R"(C:\Data\)"},
      {R"(\\?\)", ""},
      {R"(\\?\/home/ann)", "/home/ann"},
      {R"(\\?)", R"(\\?)"},
      {R"(\\server\share)", R"(\\server\share)"},
      {"/home/ann", "/home/ann"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(strip_verbatim_prefix(input), expected) << input;
  }
}

// A ".." with nothing left to remove is dropped. In "a/../../b" the first one removes "a", the
// second finds nothing, and "b" remains; "a/.." leaves an empty path, not ".".
TEST(PathsTest, NormalizingIsLexicalAndNeverClimbsAboveTheStart) {
  const std::pair<std::string, std::string> cases[] = {
      {"../x", "x"},
      {"/../x", "/x"},
      {"a/..", ""},
      {"a/../../b", "b"},
      {"/Data/./x/..", "/Data"},
      {"//a///b/./", "/a/b"},
      {"/", "/"},
      {"./.", ""},
      {R"(a\..\b)", R"(a\..\b)"},  // '\' is an ordinary character
      {"/A/b/../C", "/A/C"},       // case is kept
  };
  for (const auto& [input, expected] : cases) {
    // The native text is compared because two path objects are equal when their elements are,
    // which would hide a doubled separator in the result.
    EXPECT_EQ(normalize_path(input).native(), expected) << input;
  }
}

TEST(PathsTest, KeysIgnoreCaseDotsAndTrailingSeparators) {
  const std::pair<std::string, std::string> cases[] = {
      {"/Data", "/data"},        {"/DATA/", "/data"}, {"/Data//", "/data"},
      {"/Data/./x/..", "/data"}, {"/", ""},           {"/ÄRGER/Straße/İ", "/ärger/straße/i̇"},
      {R"(/A\B)", R"(/a\b)"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(path_key(input), expected) << input;
  }
}

// An empty base is the key of the root, so it holds "/a" and itself, but not the relative "a",
// which has no separator at the start.
TEST(PathsTest, ContainmentNeedsASeparatorAfterTheBase) {
  struct Case {
    std::string key, base;
    bool inside;
  };
  const Case cases[] = {
      {"/a/b", "/a", true},   {"/ab", "/a", false},  {"/a", "/a", true},
      {"/a/b", "/a/b", true}, {"/a", "/a/b", false}, {"/users/ann2", "/users/ann", false},
      {"/a", "", true},       {"", "", true},        {"a", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_same_or_inside(c.key, c.base), c.inside) << c.key << " in " << c.base;
  }
}

// Gives each test a real folder "me/Existing", a link to "me" and a link whose target does not
// exist.
class PathsOnDiskTest : public ::testing::Test {
 protected:
  PathsOnDiskTest() {
    std::filesystem::create_directories(temp_ / "me" / "Existing");
    // The temporary folder may itself be reached through a link, so results of canonical_path must
    // be compared with this resolved form, not with temp_.
    real_ = std::filesystem::canonical(temp_.path());
    EXPECT_EQ(symlink((temp_ / "me").c_str(), (temp_ / "link").c_str()), 0);
    EXPECT_EQ(symlink((temp_ / "nowhere").c_str(), (temp_ / "dangling").c_str()), 0);
  }

  platform::testing::TempFolder temp_;
  path real_;  // the temporary folder with its own links resolved
};

// "New" does not exist, but "New/.." is cancelled before the disk is asked, so the second case
// still finds "Existing". The dangling link counts as existing even though its target does not. A
// relative path of which nothing exists has no answer.
TEST_F(PathsOnDiskTest, NearestExistingAncestor) {
  EXPECT_EQ(nearest_existing_ancestor(temp_ / "me/Existing/New/Deeper"), temp_ / "me/Existing");
  EXPECT_EQ(nearest_existing_ancestor(temp_ / "me/New/../Existing"), temp_ / "me/Existing");
  EXPECT_EQ(nearest_existing_ancestor(temp_ / "dangling/x"), temp_ / "dangling");
  EXPECT_EQ(nearest_existing_ancestor("/"), path("/"));
  EXPECT_EQ(nearest_existing_ancestor("no-such-vandu-folder/x"), std::nullopt);
}

// The part that exists is resolved through links, and the missing rest is appended with its letter
// case kept. A verbatim prefix and a trailing separator do not reach the result.
TEST_F(PathsOnDiskTest, CanonicalPathResolvesTheExistingPartAndKeepsTheRest) {
  EXPECT_EQ(canonical_path(temp_ / "me/Existing/New/Deeper"), real_ / "me/Existing/New/Deeper");
  EXPECT_EQ(canonical_path(temp_ / "link/Existing/new"), real_ / "me/Existing/new");
  EXPECT_EQ(canonical_path(temp_ / "link"), real_ / "me");
  EXPECT_EQ(canonical_path(R"(\\?\)" + (temp_ / "me/").native()), real_ / "me");
  EXPECT_EQ(canonical_path(temp_ / "me/Existing/New/.."), real_ / "me/Existing");
  // A dangling link exists but cannot be resolved: the normalised path is the answer.
  EXPECT_EQ(canonical_path(temp_ / "dangling/./x"), temp_ / "dangling/x");
  // Nothing of a relative path exists: it stays as given, normalised.
  EXPECT_EQ(canonical_path("no-such-vandu-folder/a/../b"), path("no-such-vandu-folder/b"));
}

TEST_F(PathsOnDiskTest, VerbatimAndPlainFormsOfAFolderShareOneKey) {
  const std::string key = path_key(real_ / "me");
  EXPECT_EQ(path_key(canonical_path(R"(\\?\)" + (temp_ / "me").native() + "/")), key);
  EXPECT_EQ(path_key(canonical_path(temp_ / "link")), key);
  EXPECT_EQ(path_key(canonical_path(temp_ / "ME")), key);  // missing, compared without case
}

// Both sides are resolved before they are compared, so a target given through the link is found
// under the real folder. An empty text means the same folder, nullopt means outside: "me2/x"
// shares only the first letters with "me".
TEST_F(PathsOnDiskTest, RelativePathUnder) {
  struct Case {
    path target, base;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {temp_ / "me/AppData/Local/Vandu", temp_ / "me", "AppData/Local/Vandu"},
      {temp_ / "me", temp_ / "me/AppData/Local/Vandu", std::nullopt},
      {temp_ / "me", temp_ / "me", ""},
      {temp_ / "me/", temp_ / "link", ""},
      {temp_ / "link/Existing/Sub", temp_ / "me", "Existing/Sub"},
      {temp_ / "ME/Sub", temp_ / "me", "Sub"},  // the keys ignore case, the result keeps it
      {temp_ / "me2/x", temp_ / "me", std::nullopt},
      {temp_ / "me/x", "/", (real_ / "me/x").native().substr(1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(relative_path_under(c.target, c.base), c.expected) << c.target << " under " << c.base;
  }
}

// An empty LOCALAPPDATA counts as unset and falls through to XDG_DATA_HOME, and without that to
// the folder under HOME. The variables live in a fake environment, so the test neither reads nor
// changes those of the process.
TEST(DataFolderTest, LocalAppDataWhenSetAndNotEmptyElseTheXdgRule) {
  platform::FakeEnvironment env;
  env.set("HOME", "/home/ann").set("XDG_DATA_HOME", "/xdg");
  env.set("LOCALAPPDATA", "/local");
  EXPECT_EQ(data_folder(env), path("/local/Vandu"));
  env.set("LOCALAPPDATA", "");
  EXPECT_EQ(data_folder(env), path("/xdg/Vandu"));
  env.unset("LOCALAPPDATA");
  EXPECT_EQ(data_folder(env), path("/xdg/Vandu"));
  env.unset("XDG_DATA_HOME");
  EXPECT_EQ(data_folder(env), path("/home/ann/.local/share/Vandu"));
}

}  // namespace
}  // namespace vandu
