// The renames that the folder watcher notes for the next pass: kept per folder in their order
// until taken, emptied by a flood, and followed from a synced file's name to its last one
// through chains, renames back and editors' saves that replace a file.
#include "core/sync_engine/local_renames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vandu {
namespace {

const std::filesystem::path kFolder = "/home/u/Sync";

using Moved = std::map<std::string, std::string, std::less<>>;

TEST(LocalRenames, AFileFollowsItsRenamesToItsLastName) {
  struct Case {
    const char* what;
    RenameLog log;
    Moved moved;
  };
  // "a", "c" and "x" are synced files; "tmp" and "new" are not.
  const Case cases[] = {
      {"one rename", {{"a", "b"}}, {{"a", "b"}}},
      {"a chain", {{"a", "b"}, {"b", "sub/c"}}, {{"a", "sub/c"}}},
      {"renamed back", {{"a", "b"}, {"b", "a"}}, {}},
      {"the same name", {{"a", "a"}}, {}},
      {"two files", {{"a", "b"}, {"c", "d"}}, {{"a", "b"}, {"c", "d"}}},
      {"a file that is not synced", {{"new", "b"}}, {}},
      {"saved by an editor, then renamed", {{"tmp", "a"}, {"a", "b"}}, {{"a", "b"}}},
      {"renamed, then saved by an editor", {{"a", "b"}, {"tmp", "b"}}, {{"a", "b"}}},
      {"a stranger in the first name's place",
       {{"a", "b"}, {"new", "a"}, {"a", "c2"}},
       {{"a", "b"}}},
      {"renamed over another synced file", {{"a", "x"}}, {{"a", "x"}}},
      {"two synced files swapped", {{"a", "t"}, {"c", "a"}, {"t", "c"}}, {{"a", "c"}, {"c", "a"}}},
  };
  const std::set<std::string, std::less<>> synced = {"a", "c", "x"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(follow_renames(c.log, [&](std::string_view path) { return synced.contains(path); }),
              c.moved);
  }
}

TEST(LocalRenames, FoldersAreKeptApartInOrderAndAFloodEmptiesOne) {
  LocalRenames table;
  table.note(kFolder, "a", "b");
  table.note("/home/u/Other", "a", "c");
  table.note(kFolder, "b", "d");
  table.note(kFolder, "e", "e");
  EXPECT_EQ(table.take("/home/u/Other"), (RenameLog{{"a", "c"}}));
  EXPECT_EQ(table.take(kFolder), (RenameLog{{"a", "b"}, {"b", "d"}}));
  EXPECT_TRUE(table.take(kFolder).empty());

  for (std::size_t i = 0; i <= kRenamesKept; ++i) {
    table.note(kFolder, "from" + std::to_string(i), "to" + std::to_string(i));
  }
  EXPECT_TRUE(table.take(kFolder).empty());
}

}  // namespace
}  // namespace vandu
