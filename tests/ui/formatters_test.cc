// The screens' formatters at the edges of each unit.
#include "ui/formatters.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vandu::ui {
namespace {

// Rows stand in pairs on both sides of a bound: 59 stays in seconds and 60 becomes a minute, while
// 119 is still one minute because the rest is dropped. Days have no larger unit above them.
TEST(FormatAgo, EachUnitStartsAtItsBoundAndRoundsDown) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "just now"},
      {9, "just now"},
      {10, "10 s ago"},
      {59, "59 s ago"},
      {60, "1 min ago"},
      {119, "1 min ago"},
      {3599, "59 min ago"},
      {3600, "1 h ago"},
      {86'399, "23 h ago"},
      {86'400, "1 d ago"},
      {10 * 86'400 + 5, "10 d ago"},
  };
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(format_ago(seconds), text) << seconds;
  }
  // Takes the earlier time first. The values are unsigned, so a plain subtraction in the reverse
  // order would wrap to a huge number.
  EXPECT_EQ(seconds_between(100, 160), 60u);
  EXPECT_EQ(seconds_between(160, 100), 0u);  // a time in the future counts as now
}

// The unit is chosen before rounding: one byte short of a megabyte is 1023.999 KB, which prints as
// "1024 KB" and does not move up to "1.00 MB". Past TB the number simply grows.
TEST(FormatSize, DecimalsShrinkAsTheValueGrowsAndTbIsTheLargestUnit) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {10'240, "10.0 KB"},
      {102'400, "100 KB"},
      {1024 * 1024 - 1, "1024 KB"},
      {1024 * 1024, "1.00 MB"},
      {5ull * 1024 * 1024 * 1024, "5.00 GB"},
      {1ull << 40, "1.00 TB"},
      {1ull << 50, "1024 TB"},
      {UINT64_MAX, "16777216 TB"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(format_size(bytes), text) << bytes;
  }
}

// The limit includes the three dots. What remains is halved, and an odd character goes to the
// front: 30 leaves 27, split into 14 and 13.
TEST(ShortenMiddle, KeepsBothEndsAndNeverSplitsACharacter) {
  const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  ASSERT_EQ(forty.size(), 40u);
  EXPECT_EQ(shorten_middle(forty, 30), "abcdefghijklmn...123456789ABCD");  // 14, "...", 13
  EXPECT_EQ(shorten_middle(forty, 40), forty);
  EXPECT_EQ(shorten_middle(forty, 41), forty);
  EXPECT_EQ(shorten_middle("", 5), "");

  // Counted in characters: ten two-byte letters fit in ten.
  const std::string umlauts =
      "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3\xb6"
      "\xc3\xbc\xc3\xa4";
  EXPECT_EQ(count_chars(umlauts), 10u);
  EXPECT_EQ(shorten_middle(umlauts, 10), umlauts);
  // Seven less the dots leaves four, two letters at each end, or four bytes each.
  EXPECT_EQ(shorten_middle(umlauts, 7), "\xc3\xa4\xc3\xb6...\xc3\xbc\xc3\xa4");
  // A four-byte character stays whole, and a stray byte counts as one.
  const std::string mixed = "\xf0\x9f\x93\x81photos\xff/2024/\xf0\x9f\x93\xb7.jpg";
  // One folder sign, six letters, the stray byte, six of "/2024/", one camera and four of ".jpg"
  // make 19.
  EXPECT_EQ(count_chars(mixed), 19u);
  EXPECT_EQ(shorten_middle(mixed, 13), "\xf0\x9f\x93\x81phot...\xf0\x9f\x93\xb7.jpg");
  EXPECT_EQ(last_chars(mixed, 5), "\xf0\x9f\x93\xb7.jpg");
  EXPECT_EQ(last_chars(mixed, 0), "");
  EXPECT_EQ(last_chars("abc", 5), "abc");
}

}  // namespace
}  // namespace vandu::ui
