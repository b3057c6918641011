// The table of renames that the folder watcher notes for the next pass: chains keep their first
// and last names, a file renamed back or renamed over is forgotten, a taken folder starts
// afresh, and a flood empties it.
#include "core/sync_engine/local_renames.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vandu {
namespace {

const std::filesystem::path kFolder = "/home/u/Sync";

TEST(LocalRenames, ChainsKeepTheirFirstAndLastNames) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> renames;
    RenamedFiles noted;
  };
  const Case cases[] = {
      {"one rename", {{"a", "b"}}, {{"a", "b"}}},
      {"a chain", {{"a", "b"}, {"b", "sub/c"}}, {{"a", "sub/c"}}},
      {"renamed back", {{"a", "b"}, {"b", "a"}}, {}},
      {"renamed over", {{"a", "b"}, {"c", "b"}}, {{"c", "b"}}},
      {"a new file in the first name's place", {{"a", "b"}, {"a", "c"}}, {{"a", "b"}}},
      {"two files", {{"a", "b"}, {"c", "d"}}, {{"a", "b"}, {"c", "d"}}},
      {"the same name", {{"a", "a"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LocalRenames table;
    for (const auto& [from, to] : c.renames) {
      table.note(kFolder, from, to);
    }
    EXPECT_EQ(table.take(kFolder), c.noted);
    EXPECT_TRUE(table.take(kFolder).empty());
  }
}

TEST(LocalRenames, FoldersAreKeptApartAndAFloodEmptiesOne) {
  LocalRenames table;
  table.note(kFolder, "a", "b");
  table.note("/home/u/Other", "a", "c");
  EXPECT_EQ(table.take("/home/u/Other"), (RenamedFiles{{"a", "c"}}));
  EXPECT_EQ(table.take(kFolder), (RenamedFiles{{"a", "b"}}));

  for (std::size_t i = 0; i <= kRenamesKept; ++i) {
    table.note(kFolder, "from" + std::to_string(i), "to" + std::to_string(i));
  }
  EXPECT_TRUE(table.take(kFolder).empty());
}

}  // namespace
}  // namespace vandu
