// A synced folder that something else takes the place of after it was synced: a link to another
// folder, or another folder under the same name. The pass changes nothing on either side and
// says so; the folder itself, however reached before, is still synced.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/sync_engine/sync_pass.h"
#include "tests/support/file_probe.h"
#include "tests/support/folder_identity_printer.h"
#include "tests/sync_engine/pass_fixture.h"

namespace vandu {
namespace {

namespace fs = std::filesystem;

class ReplacedFolderTest : public testing::PassFixture {
 protected:
  // A folder of someone else's files, as /etc/apt was when the fault was found.
  fs::path other_folder() {
    const fs::path other = synced_.path() / "Other";
    fs::create_directories(other / "sub");
    std::ofstream(other / "sources.list") << "not yours";
    std::ofstream(other / "sub" / "keys") << "not yours either";
    return other;
  }

  // The synced folder's state file and remote cache, byte for byte.
  std::string saved_state() {
    return testing::slurp(folder_.state_path) + "|" +
           testing::slurp(fs::path(folder_.state_path.string() + ".remote.json"));
  }

  enum class Replacement { LinkToAnotherFolder, LinkToNowhere, AnotherFolder };

  // The synced folder moves to `away`, and something else takes its name.
  void replace(Replacement replacement, const fs::path& away) {
    fs::rename(folder_.local_path, away);
    switch (replacement) {
      case Replacement::LinkToAnotherFolder:
        fs::create_directory_symlink(other_folder(), folder_.local_path);
        break;
      case Replacement::LinkToNowhere:
        fs::create_directory_symlink(away / "gone", folder_.local_path);
        break;
      case Replacement::AnotherFolder:
        fs::create_directory(folder_.local_path);
        std::ofstream(folder_.local_path / "stranger.txt") << "new";
        break;
    }
  }

  std::string replaced_text() const {
    return "state file error: the synced folder " + folder_.local_path.string() +
           " was replaced; choose it again";
  }

  // A pass that must refuse the folder without a request that changes the web.
  void expect_refused() {
    const std::string state = saved_state();
    ASSERT_TRUE(server_.clear_log());
    auto refused = run_sync_pass(*session_, folder_, control_, nullptr, env());
    ASSERT_FALSE(refused) << "the pass synced what is there now";
    EXPECT_EQ(fmt_sync_error(refused.error()), replaced_text());
    EXPECT_EQ(server_.log().size(), 0u) << server_.log().dump();
    EXPECT_EQ(saved_state(), state);
  }
};

TEST_F(ReplacedFolderTest, ALinkOrAnotherFolderInItsPlaceChangesNothingOnEitherSide) {
  const struct {
    const char* label;
    Replacement replacement;
    bool identity_known;  // false: recorded by nothing yet, as for a folder chosen long ago
  } cases[] = {
      {"a link to another folder", Replacement::LinkToAnotherFolder, true},
      {"a link with no identity recorded", Replacement::LinkToAnotherFolder, false},
      {"a link to nowhere", Replacement::LinkToNowhere, true},
      {"another folder under the same name", Replacement::AnotherFolder, true},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    folder_.local_path = synced_.path() / ("Synced" + std::to_string(++round));
    folder_.state_path = data_.path() / ("state" + std::to_string(round) + ".json");
    folder_.root_identity.reset();
    fs::create_directories(folder_.local_path);
    write("notes.txt", "mine");
    const SyncSummary first = pass();
    ASSERT_TRUE(first.root_identity);
    EXPECT_EQ(first.root_identity, platform::folder_identity(folder_.local_path));
    ASSERT_TRUE(web().contains("notes.txt"));
    if (c.identity_known) {
      folder_.root_identity = first.root_identity;
    }

    const fs::path away = synced_.path() / ("Away" + std::to_string(round));
    replace(c.replacement, away);
    expect_refused();
    EXPECT_EQ(web_contents("notes.txt"), "mine");
    EXPECT_FALSE(web().contains("sources.list"));
    EXPECT_FALSE(web().contains("stranger.txt"));

    // The folder put back is the folder synced before.
    fs::remove_all(folder_.local_path);
    fs::rename(away, folder_.local_path);
    expect_quiet();
    fs::remove_all(synced_.path() / "Other");
    web_trash("notes.txt");
    pass();
  }
}

TEST_F(ReplacedFolderTest, AFolderMadeByThePassTakesThePlaceOfTheOneRecorded) {
  write("notes.txt", "mine");
  folder_.root_identity = pass().root_identity;
  // Gone with its state as well: the pass makes the folder again and brings the web down.
  const auto recorded = folder_.root_identity;
  fs::rename(folder_.local_path, synced_.path() / "Away");
  fs::remove(folder_.state_path);
  const SyncSummary again = pass();
  EXPECT_EQ(read("notes.txt"), "mine");
  ASSERT_TRUE(again.root_identity);
  EXPECT_FALSE(platform::is_same_folder(*recorded, *again.root_identity));
  EXPECT_EQ(again.root_identity, platform::folder_identity(folder_.local_path));
}

}  // namespace
}  // namespace vandu
