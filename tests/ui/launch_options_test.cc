/*
 * Checks the two text parsers of the window: the one for its command line and the one for its test
 * input scripts. Both return either a value or an error text, so the tests first assert which of
 * the two came back and only then read it. Accepted input is compared field by field. Refused
 * input is kept in tables, with exact messages for scripts but only a non-empty message for
 * options.
 */
#include "ui/launch_options.h"

#include <gtest/gtest.h>

#include <vector>

#include "ui/test_input.h"

namespace vandu::ui {
namespace {

std::expected<LaunchOptions, std::string> parse(std::vector<const char*> args) {
  return parse_launch_options(args);
}

TEST(LaunchOptionsTest, TheWindowReadsNoArgumentsButTheScreenshotOnes) {
  // Unknown arguments are ignored, not refused. The first element spells out its type because the
  // bare braces after it give the loop nothing to deduce from.
  for (const auto& args : {std::vector<const char*>{}, {"--help"}, {"-psn_0_1", "x"}}) {
    const auto options = parse(args);
    ASSERT_TRUE(options.has_value());
    EXPECT_FALSE(options->screenshot.has_value());
  }
  const auto shot = parse({"--screenshot", "out.png"});
  ASSERT_TRUE(shot.has_value());
  ASSERT_TRUE(shot->screenshot.has_value());
  EXPECT_EQ(shot->screenshot->file, "out.png");
  EXPECT_EQ(shot->screenshot->frames, 3);

  // The options may come in either order, and a path with a space stays one argument.
  const auto counted = parse({"--frames", "12", "--screenshot", "/tmp/a b.png"});
  ASSERT_TRUE(counted.has_value());
  EXPECT_EQ(counted->screenshot->file, "/tmp/a b.png");
  EXPECT_EQ(counted->screenshot->frames, 12);
  EXPECT_FALSE(counted->input);

  const auto played = parse({"--input", "steps.txt", "--screenshot", "out.png"});
  ASSERT_TRUE(played.has_value());
  EXPECT_EQ(played->input, "steps.txt");
}

TEST(LaunchOptionsTest, MalformedScreenshotOptionsAreRefused) {
  // A frame count is refused at 0, below 0, with trailing letters and at 100001. It is also
  // refused without a screenshot to apply to.
  const std::vector<std::vector<const char*>> refused{
      {"--screenshot"},
      {"--screenshot", ""},
      {"--screenshot", "a.png", "--frames"},
      {"--screenshot", "a.png", "--frames", "0"},
      {"--screenshot", "a.png", "--frames", "-3"},
      {"--screenshot", "a.png", "--frames", "3x"},
      {"--screenshot", "a.png", "--frames", "100001"},
      {"--frames", "4"},
      {"--input"},
      {"--input", ""},
  };
  for (const auto& args : refused) {
    const auto options = parse(args);
    EXPECT_FALSE(options.has_value()) << args.size();
    if (!options) {
      EXPECT_FALSE(options.error().empty());
    }
  }
}

TEST(LaunchOptionsTest, ATestInputScriptIsReadStepByStepOrRefusedByItsLine) {
  // The comment and the blank line yield no step, so five lines give three steps. The space after
  // "a b" survives because typed text is taken as it stands.
  const auto steps = parse_test_input("# sign in\r\nclick Sign in\n\ntype a b \nkey Tab\n");
  ASSERT_TRUE(steps.has_value()) << steps.error();
  ASSERT_EQ(steps->size(), 3u);
  EXPECT_EQ((*steps)[0], (InputStep{InputStep::Kind::Click, "Sign in"}));
  EXPECT_EQ((*steps)[1], (InputStep{InputStep::Kind::Type, "a b "}));
  EXPECT_EQ((*steps)[2], (InputStep{InputStep::Kind::Key, "", InputKey::Tab}));

  const std::vector<std::pair<const char*, const char*>> refused = {
      {"click", "line 1: click needs a text after it"},
      {"click a\ntype ", "line 2: type needs a text after it"},
      {"key F1", "line 1: no key is called \"F1\""},
      {"\npress x", "line 2: \"press\" is not a step (click, type or key)"},
  };
  for (const auto& [script, error] : refused) {
    const auto parsed = parse_test_input(script);
    ASSERT_FALSE(parsed.has_value()) << script;
    EXPECT_EQ(parsed.error(), error);
  }
}

}  // namespace
}  // namespace vandu::ui
