// Path order and rebasing: the order folders-before-contents, parent and last segment, and
// carrying a sub-tree of a map to another place without touching its neighbours (names that
// merely begin with the same letters, such as "a b" or "a.txt" beside "a").
#include "core/sync_engine/path_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vandu {
namespace {

// The number of segments decides first, then plain bytes: "Z" (0x5A) comes before "a" (0x61), "a
// b" (space, 0x20) before "a!" (0x21), and the two-byte letter, starting with 0xC3, after the
// ASCII names of its depth.
TEST(PathOrder, FoldersComeBeforeTheirContentsThenByteOrder) {
  std::vector<std::string> paths = {"b/c", "a/b/c", "b", "a b", "a", "a/b", "\xc3\xa9", "Z", "a!"};
  std::sort(paths.begin(), paths.end(), compare_by_depth);
  const std::vector<std::string> expected = {"Z",        "a",   "a b", "a!",   "b",
                                             "\xc3\xa9", "a/b", "b/c", "a/b/c"};
  EXPECT_EQ(paths, expected);
  // std::sort needs a strict order: an item that came before itself would make its behaviour
  // undefined.
  EXPECT_FALSE(compare_by_depth("a", "a"));
}

TEST(PathOrder, AtOrBelowParentAndLastSegment) {
  struct Case {
    std::string path, folder;
    bool at_or_below;
  };
  // "ab" and "a b/c" begin with "a" but lack the '/' after it, so they are outside. An empty
  // folder holds nothing here; it does not stand for the top.
  for (const Case& c : std::vector<Case>{{"a", "a", true},
                                         {"a/b", "a", true},
                                         {"a/b/c", "a/b", true},
                                         {"ab", "a", false},
                                         {"a b/c", "a", false},
                                         {"a", "a/b", false},
                                         {"x", "", false}}) {
    EXPECT_EQ(is_at_or_below(c.path, c.folder), c.at_or_below) << c.path << " in " << c.folder;
  }
  EXPECT_EQ(parent_path("a/b/c.txt"), "a/b");
  EXPECT_EQ(parent_path("c.txt"), "");
  EXPECT_EQ(last_segment("a/b/c.txt"), "c.txt");
  EXPECT_EQ(last_segment("c.txt"), "c.txt");
}

// What follows the old path is kept: "a/b/c" moved from "a" to "x/y" gives "x/y/b/c". A path that
// is not at or below the old one gives nullopt, which differs from an unchanged path.
TEST(PathOrder, RebasePath) {
  struct Case {
    std::string path, old_path, replacement;
    std::optional<std::string> rebased;
  };
  for (const Case& c : std::vector<Case>{{"a", "a", "z", "z"},
                                         {"a/b/c", "a", "x/y", "x/y/b/c"},
                                         {"a/b", "a/b", "b", "b"},
                                         {"ab", "a", "z", std::nullopt},
                                         {"b", "a", "z", std::nullopt},
                                         {"a", "a/b", "z", std::nullopt}}) {
    EXPECT_EQ(rebase_path(c.path, c.old_path, c.replacement), c.rebased) << c.path;
  }
}

TEST(PathOrder, RebaseEntriesMovesTheSubTreeAndReplacesWhatWasThere) {
  // In byte order "a b" and "a.txt" sort between "a" and "a/x", since space and '.' come before
  // '/'. A walk that stopped at the first key outside the sub-tree would therefore miss its
  // contents.
  std::map<std::string, int> map = {{"a", 1},     {"a/x", 2}, {"a/y/z", 3}, {"a b", 4},
                                    {"a.txt", 5}, {"b", 6},   {"c", 7},     {"c/x", 8}};
  // The old "c" and "c/x" (7 and 8) must go: "c/x" ends as 2, carried over from "a/x".
  rebase_entries(map, "a", "c");
  const std::map<std::string, int> expected = {{"a b", 4}, {"a.txt", 5}, {"b", 6},
                                               {"c", 1},   {"c/x", 2},   {"c/y/z", 3}};
  EXPECT_EQ(map, expected);

  // Into its own sub-tree, and a path that is not there at all.
  rebase_entries(map, "c", "c/c");
  // Nothing lies at the source, so the entry at the target must survive: "b" keeps its 6.
  rebase_entries(map, "nothing", "b");
  const std::map<std::string, int> deeper = {{"a b", 4}, {"a.txt", 5}, {"b", 6},
                                             {"c/c", 1}, {"c/c/x", 2}, {"c/c/y/z", 3}};
  EXPECT_EQ(map, deeper);
}

}  // namespace
}  // namespace vandu
