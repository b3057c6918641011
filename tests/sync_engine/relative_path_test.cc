// Joining relative paths to the synced folder: every unsafe segment is refused with its text.
#include "core/sync_engine/relative_path.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vandu {
namespace {

TEST(JoinRelativePath, SafePathsJoinAndUnsafeSegmentsAreRefused) {
  EXPECT_EQ(*join_relative_path("/sync", "a/b c/d.txt"),
            std::filesystem::path("/sync/a/b c/d.txt"));
  // A backslash is an ordinary character in a name here: only the slash separates segments, so
  // this path has one.
  EXPECT_EQ(*join_relative_path("/sync", "back\\slash"),
            std::filesystem::path("/sync/back\\slash"));
  // Each path is paired with the segment it is refused for. Empty segments count: "a//b" has one
  // between its slashes, "a/" one after the slash, and "" is itself one.
  const std::pair<const char*, const char*> refused[] = {
      {"../etc", ".."}, {"a/./b", "."}, {"a//b", ""}, {"", ""}, {"a/", ""}, {"/abs", ""}};
  for (const auto& [path, segment] : refused) {
    auto joined = join_relative_path("/sync", path);
    ASSERT_FALSE(joined) << path;
    EXPECT_EQ(fmt_sync_error(joined.error()),
              fmt::format("state file error: refusing to sync {}: the path segment {} could "
                          "escape the sync folder",
                          path, segment));
  }
}

}  // namespace
}  // namespace vandu
