// The window's layout of `.vanduignore`: the file it builds, reading it back into the editor
// (every text the editor can hold comes back as it was, and the engine reads the rules that were
// ticked and typed), files written by hand, and the tester's answers.
#include "ui/ignore_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/sync_engine/ignore_rules.h"
#include "ui/ignore_tester.h"

namespace vandu::ui {
namespace {

using ::testing::ElementsAre;

// The expected start of a built file, spelled out here so that a change of wording in the builder
// fails these tests. Adjacent literals join, so "starts a " and "comment." are one line of the
// file. The empty line at the end belongs to the header: with nothing ticked or typed, the built
// file equals this text exactly.
constexpr std::string_view kHeader =
    "# Vandu ignore rules. One pattern per line: * is any run of characters, ? is one character,\n"
    "# a trailing / means folders only, a leading / means from the top folder, # starts a "
    "comment.\n"
    "\n";

// The ticks go into a set, so the order in which a test lists keys carries no meaning; the order
// of the blocks has to come from the preset table.
IgnoreChoices choices(std::set<std::string> ticked, std::string own = "") {
  return {std::move(ticked), std::move(own)};
}

TEST(IgnoreFileTest, ThePresetsInTheirOrderWithTheirPatterns) {
  std::vector<std::string> keys;
  // ElementsAre checks order and count as well as names, so adding, moving or renaming a preset
  // shows up here. The fixed indexes 0, 3 and 5 further down rely on this order: temp, archives
  // and dev.
  for (const IgnorePreset& preset : ignore_presets()) {
    keys.emplace_back(preset.key);
  }
  EXPECT_THAT(keys, ElementsAre("temp", "logs", "video", "archives", "programs", "dev"));
  const IgnorePreset& temp = ignore_presets()[0];
  EXPECT_EQ(temp.label, "Temporary and system files");
  EXPECT_THAT(temp.patterns,
              ElementsAre("*.tmp", "*.temp", "~$*", ".~lock.*", "Thumbs.db", ".DS_Store"));
  EXPECT_EQ(ignore_presets()[3].label, "Archives and disk images");
  EXPECT_THAT(ignore_presets()[5].patterns, ElementsAre("node_modules/", ".git/", "target/",
                                                        "__pycache__/", ".venv/", ".gradle/"));
}

TEST(IgnoreFileTest, TheFileHasTheHeaderThePresetBlocksInTableOrderAndTheOwnRules) {
  // A block is its marker line, its patterns and an empty line, and that empty line is written
  // even when no own rules follow.
  EXPECT_EQ(build_ignore_file(choices({"logs"})),
            std::string(kHeader) + "# preset: logs\n*.log\n\n");
  // Own rules are tidied at their end: "Secret folder/" loses its two trailing blanks, the extra
  // empty line goes, and one newline closes the file.
  EXPECT_EQ(build_ignore_file(choices({"programs", "logs"}, "*.bak\nSecret folder/  \n\n")),
            std::string(kHeader) +
                "# preset: logs\n*.log\n\n# preset: programs\n*.exe\n*.msi\n\n"
                "*.bak\nSecret folder/\n");
  // Windows line ends become plain newlines and the leading empty line is dropped, while a comment
  // the user typed stays.
  EXPECT_EQ(build_ignore_file(choices({}, "\r\n/build\r\n# keep\r\n")),
            std::string(kHeader) + "/build\n# keep\n");
  // A key that names no preset is not written.
  EXPECT_EQ(build_ignore_file(choices({"music"})), kHeader);
  // Blank text does not count as a rule, but a single character or a single tick does.
  EXPECT_FALSE(has_rules(choices({}, " \n\t\n")));
  EXPECT_TRUE(has_rules(choices({}, "x")));
  EXPECT_TRUE(has_rules(choices({"dev"})));
}

TEST(IgnoreFileTest, WhatTheEditorHoldsComesBackFromTheFileItWrote) {
  // No own text here begins with an empty line or ends in blanks, because the builder trims those
  // and the strict comparison below would fail. Blanks inside the text, as in "a  \n  b", must
  // survive.
  const std::vector<IgnoreChoices> cases = {
      choices({}),
      choices({"temp", "logs", "video", "archives", "programs", "dev"}),
      choices({"video"}, "*.bak\n\n# my comment\nSecret folder/\n/build"),
      // Own rules that look like a preset block, or like the window's own lines.
      choices({}, "# preset: logs\n*.log"),
      choices({"logs"}, "# preset: logs\n*.log\n\n*.bak"),
      choices({"temp"}, "# preset: dev"),
      choices({}, "  # preset: video  \n*.mp4\n*.mov\n*.mkv\n*.avi\n*.wmv\n*.m4v\n*.webm\n\nx"),
      choices({}, "# Your own rules:\n*.bak"),
      choices({}, "# Your own rules:\n# Your own rules:"),
      choices({}, "# Vandu ignore rules. mine\n# a trailing / mine"),
      choices({"logs"}, "# preset: nothing\n*.foo"),
      choices({}, "a  \n  b"),
  };
  for (const IgnoreChoices& c : cases) {
    SCOPED_TRACE(c.own_rules);
    const std::string file = build_ignore_file(c);
    // The hard cases are own rules with the same lines as a ticked block: "# preset: logs" and
    // "*.log" typed by the user must come back as own text with nothing ticked, not as a tick on
    // logs.
    EXPECT_EQ(read_ignore_choices(file), c) << file;
    // The rules the engine reads are those the user wrote and ticked, with nothing extra.
    std::string plain;
    for (const IgnorePreset& preset : ignore_presets()) {
      if (c.ticked_presets.contains(std::string(preset.key))) {
        for (std::string_view pattern : preset.patterns) {
          plain += std::string(pattern) + "\n";
        }
      }
    }
    // Parsed rules are compared, not text, so the header, the markers and any line the builder
    // adds must produce no rule. The plain list is put together in table order with the own rules
    // last, as in the built file.
    EXPECT_EQ(parse_ignore_rules(file), parse_ignore_rules(plain + c.own_rules));
  }
}

TEST(IgnoreFileTest, FilesWrittenByHandKeepEveryRuleTheEngineWouldApply) {
  struct Case {
    const char* name;
    std::string text;
    IgnoreChoices read;
  };
  // A block becomes a tick only when it is exactly the preset's. With "*.foo" added to logs, a
  // tick would lose that rule on the next save; with "*.msi" missing from programs, a tick would
  // add it. Such blocks stay own rules, marker line included. So does a complete block that
  // follows own rules.
  const std::vector<Case> cases = {
      {"no file text", "", choices({})},
      {"Windows line ends and the header",
       std::string(kHeader) + "# preset: logs\r\n*.log\r\n\r\n*.bak\r\n",
       choices({"logs"}, "*.bak")},
      {"a block without its final empty line", "# preset: logs\n*.log", choices({"logs"})},
      {"a rule added inside a block", "# preset: logs\n*.log\n*.foo\n",
       choices({}, "# preset: logs\n*.log\n*.foo")},
      {"a block missing a pattern", "# preset: programs\n*.exe\n\n",
       choices({}, "# preset: programs\n*.exe")},
      {"a block of a key the window does not know", "# preset: music\n*.mp3\n",
       choices({}, "# preset: music\n*.mp3")},
      {"a block after the own rules", "*.bak\n# preset: logs\n*.log\n",
       choices({}, "*.bak\n# preset: logs\n*.log")},
      {"blank lines around the own rules", "\n\n  \n*.bak\n\n\n", choices({}, "*.bak")},
      {"not UTF-8", "*.bak\n\xff\n", choices({})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_ignore_choices(c.text), c.read) << c.name;
  }
}

struct TesterCase {
  std::string typed;
  TesterVerdict verdict;
};

void expect_verdicts(const IgnoreChoices& rules, const std::vector<TesterCase>& cases) {
  for (const TesterCase& c : cases) {
    // The quotes make blank input visible in a failure, and the built file shows the rules in
    // force.
    EXPECT_EQ(test_ignore_rules(rules, c.typed), c.verdict)
        << "'" << c.typed << "' under " << build_ignore_file(rules);
  }
}

TEST(IgnoreTesterTest, TheTesterAnswersAsTheEngineSkipsPathsAndEverythingBelowAMatchedFolder) {
  using enum TesterVerdict;
  // Case is ignored in matching. Blank text or a lone slash names no item, so the answer is
  // Nothing rather than Syncs.
  expect_verdicts(choices({"video"}), {{"Photos/holiday.mov", LeftOut},
                                       {"Photos/HOLIDAY.MOV", LeftOut},
                                       {"Photos/holiday.jpg", Syncs},
                                       {"   ", Nothing},
                                       {"", Nothing},
                                       {"/", Nothing}});
  // A trailing slash in the typed path marks a folder, so "build" is a file here and the folder
  // rule passes it by. In "build/app.o" the first part must be a folder, so it matches.
  // Backslashes separate folders too.
  expect_verdicts(choices({}, "build/"), {{"build", Syncs},
                                          {"build/", LeftOut},
                                          {"src/build/", LeftOut},
                                          // Below a folder that is left out, everything is.
                                          {"build/app.o", LeftOut},
                                          {"src/build/deep/x.c", LeftOut},
                                          {"src\\build\\x.c", LeftOut},
                                          {"rebuild/x.c", Syncs}});
  // The leading slash ties the rule to the top folder, so "src/build" syncs; without a trailing
  // slash it matches files and folders alike.
  expect_verdicts(choices({}, "/build"), {{"build", LeftOut},
                                          {"build/", LeftOut},
                                          {"/build", LeftOut},
                                          {"build/x", LeftOut},
                                          {"src/build", Syncs},
                                          {"src/build/x", Syncs}});
  expect_verdicts(choices({}, "build"), {{"src/build", LeftOut}, {"src/build/x", LeftOut}});
  // A slash inside a pattern ties it to the top as well, which is why "other/docs/a.tmp2" syncs.
  // The star crosses slashes: for "docs/x/y.tmp2" it stands for "x/y".
  expect_verdicts(
      choices({}, "docs/*.tmp2"),
      {{"docs/a.tmp2", LeftOut}, {"docs/x/y.tmp2", LeftOut}, {"other/docs/a.tmp2", Syncs}});
  expect_verdicts(choices({"dev"}), {{"app/node_modules/left-pad/index.js", LeftOut},
                                     {"app/node_modules", Syncs},  // a file of that name
                                     {".git/", LeftOut}});
  // The names the engine never syncs are outside the tester's knowledge.
  expect_verdicts(choices({}), {{"desktop.ini", Syncs}, {"Photos/a.jpg", Syncs}});
}

}  // namespace
}  // namespace vandu::ui
