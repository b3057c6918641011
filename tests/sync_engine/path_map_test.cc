// The path map reads and changes as a std::map of the same entries would, whatever order they
// were built in, and its keys stay valid however it grows, moves or is copied.
#include "core/sync_engine/path_map.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/sync_engine/path_order.h"

namespace vandu {
namespace {

using Model = std::map<std::string, int>;

std::vector<std::pair<std::string, int>> entries_of(const PathMap<int>& map) {
  std::vector<std::pair<std::string, int>> entries;
  for (const auto& [path, value] : map) {
    entries.emplace_back(path, value);
  }
  return entries;
}

std::vector<std::pair<std::string, int>> entries_of(const Model& model) {
  return {model.begin(), model.end()};
}

// Paths that sort around each other: a folder, its contents, and names that fall between them
// ("a b", "a.txt", "a-z" sort after "a" but before "a/x").
const std::vector<std::string> kPaths = {
    "a", "a b", "a b/x", "a.txt", "a-z", "a/x", "a/x/y", "a/y", "ab",
    "b", "b/a", "b/a b", "b/a/c", "c",   "é",   "z/",    "",    std::string(20000, 'l'),
};

TEST(PathMapTest, ReadsAndChangesAsAMapWould) {
  std::mt19937 random(11);
  PathMap<int> map;
  Model model;
  for (int step = 0; step < 3000; ++step) {
    const std::string& path = kPaths[random() % kPaths.size()];
    const int value = static_cast<int>(random() % 1000);
    switch (random() % 5) {
      case 0:
        map.insert_or_assign(path, value);
        model.insert_or_assign(path, value);
        break;
      case 1:
        EXPECT_EQ(map.emplace(path, value).second, model.emplace(path, value).second);
        break;
      case 2:
        EXPECT_EQ(map.erase(path), model.erase(path));
        break;
      case 3: {
        const std::string& to = kPaths[random() % kPaths.size()];
        if (!is_at_or_below(to, path)) {
          map.rebase(path, to);
          rebase_entries(model, path, to);
        }
        break;
      }
      default:
        map[path] += value;
        model[path] += value;
        break;
    }
    if (entries_of(map) != entries_of(model)) {
      std::string shown;
      for (const auto& [path, value] : entries_of(map)) {
        shown += "[" + path.substr(0, 12) + "=" + std::to_string(value) + "] ";
      }
      shown += " vs ";
      for (const auto& [path, value] : entries_of(model)) {
        shown += "[" + path.substr(0, 12) + "=" + std::to_string(value) + "] ";
      }
      FAIL() << step << ": " << shown;
    }
    for (const std::string& probe : kPaths) {
      ASSERT_EQ(map.contains(probe), model.contains(probe));
      const auto lower = map.lower_bound(probe);
      const auto expected = model.lower_bound(probe);
      ASSERT_EQ(lower == map.end(), expected == model.end());
      if (lower != map.end()) {
        EXPECT_EQ(lower->first, expected->first);
      }
    }
  }
}

// Built in any order, a path given twice keeps its last value; a copy holds keys of its own, and
// a moved map keeps the keys it had.
TEST(PathMapTest, BuiltInAnyOrderCopiedAndMoved) {
  PathMap<int>::Builder builder;
  Model model;
  for (int i = 0; i < 20000; ++i) {
    const std::string path = "folder-" + std::to_string(i % 97) + "/item-" + std::to_string(i);
    builder.add(path, i);
    model[path] = i;
  }
  builder.add("folder-3/item-3", -1);
  model["folder-3/item-3"] = -1;
  PathMap<int> map = std::move(builder).build();
  EXPECT_EQ(entries_of(map), entries_of(model));
  PathMap<int> copy = map;
  PathMap<int> moved = std::move(map);
  map = PathMap<int>();
  map.insert_or_assign("other", 1);
  EXPECT_EQ(entries_of(copy), entries_of(model));
  EXPECT_EQ(entries_of(moved), entries_of(model));
  EXPECT_EQ(copy, moved);
  EXPECT_EQ(moved.at("folder-3/item-3"), -1);
  EXPECT_THROW((void)moved.at("nowhere"), std::out_of_range);
}

// Two maps that share the text of their common paths keep it however either changes or goes.
TEST(PathMapTest, SharedPathsOutliveEitherMap) {
  auto first = std::make_unique<PathMap<int>>(PathMap<int>{{"a", 1}, {"b", 2}, {"c/d", 3}});
  PathMap<std::string> second{{"b", "x"}, {"c/d", "y"}, {"e", "z"}};
  second.share_paths_with(*first);
  first->insert_or_assign("f", 4);
  first->rebase("c", "g");
  PathMap<std::string> third = second;
  first.reset();
  EXPECT_EQ(second, (PathMap<std::string>{{"b", "x"}, {"c/d", "y"}, {"e", "z"}}));
  EXPECT_EQ(third, second);
  PathMap<int> fourth{{"b", 5}, {"e", 6}};
  fourth.share_paths_with(second);
  second = PathMap<std::string>();
  EXPECT_EQ(fourth, (PathMap<int>{{"b", 5}, {"e", 6}}));
}

}  // namespace
}  // namespace vandu
