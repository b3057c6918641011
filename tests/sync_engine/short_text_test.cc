// A short text holds any text, inside itself or on the heap, and copies, moves, compares and
// prints as the text it holds.
#include "core/sync_engine/short_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vandu {
namespace {

TEST(ShortTextTest, HoldsAnyTextAndBehavesAsIt) {
  using Text = ShortText<23>;
  const std::vector<std::string> texts = {"",
                                          "v2:0123456789abcdef",
                                          std::string(23, 'x'),
                                          std::string(24, 'y'),
                                          std::string(1000, 'z'),
                                          std::string("with\0nul", 8)};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    Text held(text);
    EXPECT_EQ(held.view(), text);
    EXPECT_EQ(held, text);
    EXPECT_EQ(held.size(), text.size());
    EXPECT_EQ(held.empty(), text.empty());
    Text copy = held;
    EXPECT_EQ(copy, held);
    Text moved = std::move(copy);
    EXPECT_EQ(moved, text);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved text is empty
    for (const std::string& other : texts) {
      Text assigned = other;
      assigned = held;
      EXPECT_EQ(assigned, text);
      assigned = std::move(moved);
      EXPECT_EQ(assigned, text);
      moved = assigned;
      EXPECT_EQ(held < Text(other), text < other);
    }
    std::ostringstream printed;
    printed << held;
    EXPECT_EQ(printed.str(), text);
    EXPECT_EQ(fmt::format("[{}]", held), "[" + text + "]");
  }
}

// A text given a part of itself, inside it or on the heap, holds that part.
TEST(ShortTextTest, TakesAPartOfItself) {
  using Text = ShortText<23>;
  const std::string long_text = std::string(30, 'a') + std::string(30, 'b');
  const std::pair<std::size_t, std::size_t> parts[] = {{0, 60}, {0, 10}, {20, 30}, {50, 10}};
  for (const auto& [from, count] : parts) {
    SCOPED_TRACE(from);
    Text held(long_text);
    held = held.view().substr(from, count);
    EXPECT_EQ(held, long_text.substr(from, count));
  }
  Text inside("0123456789");
  inside = inside.view().substr(3);
  EXPECT_EQ(inside, "3456789");
}

}  // namespace
}  // namespace vandu
