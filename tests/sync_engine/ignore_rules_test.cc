// Reading and matching `.vanduignore` rules, the built-in names, excluded paths and the
// Windows-safe name rule, as tables.
#include "core/sync_engine/ignore_rules.h"

#include <gtest/gtest.h>

#include "core/sync_engine/safe_name.h"

namespace vandu {
namespace {

// Gives an expected rule in the form the parser should leave it: lower-cased and without its outer
// slashes, so "/Docs/" is written as U"docs", true, true. The pattern is UTF-32, where one element
// is one code point.
IgnoreRule rule(std::u32string pattern, bool dir_only, bool anchored) {
  return IgnoreRule{std::move(pattern), dir_only, anchored};
}

TEST(ParseIgnoreRules, Lines) {
  struct Case {
    std::string text;
    std::vector<IgnoreRule> rules;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"*.log", {rule(U"*.log", false, false)}},
      {"# comment\n\n   \n  *.log  \n#*.tmp", {rule(U"*.log", false, false)}},
      {"/build", {rule(U"build", false, true)}},
      {"build/", {rule(U"build", true, false)}},
      {"build///", {rule(U"build", true, false)}},
      {"/Docs/", {rule(U"docs", true, true)}},
      {"docs/*.tmp", {rule(U"docs/*.tmp", false, true)}},
      {"//a/b//", {rule(U"a/b", true, true)}},
      {"/", {}},
      {"///", {}},
      {"  //  ", {}},
      {"ÄRGER.TXT", {rule(U"ärger.txt", false, false)}},
      {"\xe2\x80\x83wide space\xe2\x80\x83", {rule(U"wide space", false, false)}},
      {" #not a comment", {}},  // trimmed first, so it is a comment
      {"a\nb", {rule(U"a", false, false), rule(U"b", false, false)}},
      // One bad byte anywhere gives no rules at all.
      {"*.log\nbad\xff\n*.txt", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_ignore_rules(c.text), c.rules);
  }
}

// The Windows text also indents one rule and adds a blank line. Neither those nor the '\r' before
// each '\n' may change a pattern or add a rule.
TEST(ParseIgnoreRules, WindowsLineEndsGiveTheSameRules) {
  const std::string clean = "# Leave these out\n*.log\n/build\ncache/\n";
  const std::string windows = "# Leave these out\r\n  *.log\r\n/build\r\n\r\ncache/\r\n";
  const auto rules = parse_ignore_rules(clean);
  // Without this count, two empty results would compare equal below and the test would pass on
  // nothing.
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(parse_ignore_rules(windows), rules);
}

// Rules go through the parser first, so each row checks both steps together. Case is folded on
// both sides, beyond ASCII too. A rule without an anchor is tried against an item deep in the
// tree, as "build/" is for the folder "src/build", while "/build" must not match there.
TEST(MatchesIgnoreRules, Table) {
  struct Case {
    std::string rules;
    std::string path;
    bool is_folder;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"", "anything", false, false},
      {"*.log", "a.log", false, true},
      {"*.log", "deep/down/A.LOG", false, true},
      {"*.log", "a.log.txt", false, false},
      {"/build", "build", true, true},
      {"/build", "Build", false, true},
      {"/build", "src/build", true, false},
      {"build/", "build", true, true},
      {"build/", "src/build", true, true},
      {"build/", "build", false, false},
      {"/Docs/", "docs", true, true},
      {"/Docs/", "DOCS", true, true},
      {"/Docs/", "docs", false, false},
      {"/Docs/", "x/docs", true, false},
      {"docs/*.tmp", "docs/a.tmp", false, true},
      {"docs/*.tmp", "docs/x/y.tmp", false, true},  // '*' crosses '/'
      {"docs/*.tmp", "other/docs/a.tmp", false, false},
      {"?.txt", "a.txt", false, true},
      {"?.txt", "ab.txt", false, false},
      {"?.txt", "ä.txt", false, true},  // '?' is one character, not one byte
      {"a*b*c", "aXbYbZc", false, true},
      {"a*b*c", "aXbYbZ", false, false},
      {"a**", "a", false, true},
      {"*", "x", false, true},
      {"ärger*", "ÄRGER.txt", false, true},
      {"*.LOG\n/keep", "keep", false, true},  // first rule misses, second matches
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules + " / " + c.path);
    const auto rules = parse_ignore_rules(c.rules);
    EXPECT_EQ(matches_ignore_rules(rules, c.path, c.is_folder), c.matches);
  }
}

// Unlike the rules, these names are compared with their case: "Thumbs.db" is ignored and
// "thumbs.db" is not. A suffix counts just at the end of the name, so "a.vandu-part.x" stays an
// ordinary file.
TEST(BuiltinIgnored, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"desktop.ini", true},   {"Desktop.ini", false},  {"Thumbs.db", true},
      {"thumbs.db", false},    {".vanduignore", true},  {"~$report.docx", true},
      {"~report.docx", false}, {".~lock.a.odt#", true}, {"a.tmp", true},
      {"a.TMP", false},        {"a.vandu-part", true},  {"a.vandu-part.x", false},
      {"ordinary.txt", false},
  };
  for (const auto& [name, ignored] : cases) {
    EXPECT_EQ(is_builtin_ignored(name), ignored) << name;
  }
}

// An excluded path covers itself and what lies below it, compared by whole names from the top and
// with case. "Work/Old" therefore takes "Work/Old/x" but neither "Work/Older" nor its parent
// "Work".
TEST(IsExcluded, Table) {
  const std::vector<std::string> excluded = {"Photos", "Work/Old"};
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Photos", true},      {"Photos/2024", true}, {"Photos/2024/a.jpg", true},
      {"Photos2024", false}, {"photos", false},     {"Work", false},
      {"Work/Old", true},    {"Work/Older", false}, {"Work/Old/x", true},
      {"X/Photos", false},
  };
  for (const auto& [path, result] : cases) {
    EXPECT_EQ(is_excluded(excluded, path), result) << path;
  }
  EXPECT_FALSE(is_excluded({}, "Photos"));
}

// Each forbidden character, and each dot or space at the end, becomes one '_', so "name. " turns
// into "name__". A device name gets its '_' before the first dot, whatever its case: "Nul.tar.gz"
// becomes "Nul_.tar.gz". COM0 and COM10 are left as they are.
TEST(WindowsSafeName, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.pdf", "report.pdf"},
      {"report?.pdf", "report_.pdf"},
      {"a<b>c:d\"e/f\\g|h*i", "a_b_c_d_e_f_g_h_i"},
      {"tab\there", "tab_here"},
      {"name.", "name_"},
      {"name ", "name_"},
      {"name. ", "name__"},
      {"...", "___"},
      {"a.b.", "a.b_"},
      {"aux.log", "aux_.log"},
      {"con.txt", "con_.txt"},
      {"CON", "CON_"},
      {"Nul.tar.gz", "Nul_.tar.gz"},
      {"LPT1", "LPT1_"},
      {"com9.x", "com9_.x"},
      {"COM10", "COM10"},
      {"COM0", "COM0"},
      {"COM", "COM"},
      {"console", "console"},
      {"ärger.txt", "ärger.txt"},
  };
  for (const auto& [name, safe] : cases) {
    EXPECT_EQ(windows_safe_name(name), safe) << name;
  }
}

}  // namespace
}  // namespace vandu
