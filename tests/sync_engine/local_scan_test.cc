// The local scan over a real temporary folder, with listing failures injected through a
// wrapper of the real root (tests run as root, where permissions prove nothing).
#include "core/sync_engine/local_scan.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/forwarding_root.h"
#include "tests/support/temp_folder.h"
#include "tests/sync_engine/engine_printers.h"

namespace vandu {
namespace {

namespace fs = std::filesystem;
using platform::FolderEntry;
using platform::OsError;
using platform::SyncRoot;

// Creates missing parents and replaces earlier contents. Adding a new file also changes the
// modification time of the folder it goes into, which matters where a test expects exact folder
// times.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The real root, except that listing a chosen folder fails, at once or after some entries.
class FaultyRoot : public testing::ForwardingRoot {
 public:
  explicit FaultyRoot(SyncRoot& real) : ForwardingRoot(real) {}

  // With `after_entries` at 0 the listing fails before it gives an entry. A second call for the
  // same folder replaces the first fault.
  void fail_listing(std::string relative, std::size_t after_entries, int code) {
    faults_[std::move(relative)] = {after_entries, code};
  }

  // Passes on the first `limit` entries and only then reports the failure, so the scan has already
  // received entries by the time it learns that the listing is incomplete. The key is the path
  // relative to the root, with "" for the root itself.
  std::expected<void, OsError> list_folder(
      std::string_view relative, const std::function<void(FolderEntry&&)>& each) override {
    auto fault = faults_.find(std::string(relative));
    if (fault == faults_.end()) {
      return real_.list_folder(relative, each);
    }
    std::size_t given = 0;
    const auto [limit, code] = fault->second;
    auto listed = real_.list_folder(relative, [&](FolderEntry&& entry) {
      // The callback has no way to stop the real listing, so entries past the limit are dropped
      // while it runs to its end.
      if (given < limit) {
        ++given;
        each(std::move(entry));
      }
    });
    // A genuine failure of the real folder is reported as it is, ahead of the injected one.
    if (!listed) {
      return listed;
    }
    return std::unexpected(OsError::from_errno(code));
  }

 private:
  // For each folder, how many entries to give before failing, and the errno to fail with.
  std::map<std::string, std::pair<std::size_t, int>> faults_;
};

// Sets up the synced folder beside a second one, `outside_`, in the same temporary folder. What
// lies in `outside_` can be reached from the root only through links, so it shows whether the scan
// follows them.
class LocalScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_dir_);
    fs::create_directories(outside_);
    write_text(outside_ / "secret.txt", "outside");
    auto opened = platform::LocalSyncRoot::open(root_dir_);
    ASSERT_TRUE(opened) << opened.error().text();
    real_ = std::move(*opened);
  }

  fs::path at(const std::string& relative) const { return root_dir_ / relative; }

  // Sets the time after writing, since the write itself would change it. The fixed default lets
  // tests compare exact values. A failed assertion in here leaves just this helper, and the test
  // goes on.
  void file(const std::string& relative, std::string_view text = "x",
            std::int64_t mtime_ms = 1'700'000'000'000) {
    write_text(at(relative), text);
    ASSERT_TRUE(real_->set_mtime(relative, mtime_ms));
  }

  // Call it once the folder's contents are in place: an entry added later moves the folder's time
  // again.
  void folder(const std::string& relative, std::int64_t mtime_ms = 1'600'000'000'000) {
    fs::create_directories(at(relative));
    ASSERT_TRUE(real_->set_mtime(relative, mtime_ms));
  }

  // Reads the rules through the same root that is scanned, so a test sets rules by writing
  // `.vanduignore`. A rules file that is refused makes value() throw, which fails the test. A
  // failed scan is recorded as a failure and gives an empty result.
  ScanResult scan(SyncRoot& root, const std::vector<std::string>& excluded = {},
                  const std::atomic<bool>* stop = nullptr) {
    const auto rules = read_ignore_rules(root).value();
    auto scanned = scan_local_folder(root, "", ScanFilters{excluded, rules}, stop);
    EXPECT_TRUE(scanned);
    return scanned ? std::move(*scanned) : ScanResult{};
  }
  ScanResult scan(const std::vector<std::string>& excluded = {}) { return scan(*real_, excluded); }

  // The order of these members matters. The two paths are built from `temp_`, so it must come
  // first, and `real_` comes last so that the open root is released before the temporary folder's
  // object goes.
  platform::testing::TempFolder temp_;
  fs::path root_dir_ = temp_ / "root";
  fs::path outside_ = temp_ / "outside";
  std::unique_ptr<platform::LocalSyncRoot> real_;
};

TEST_F(LocalScanTest, GivesEveryItemThatTakesPart) {
  file("a.txt", "hello", 1'700'000'000'123);
  folder("docs/inner");
  file("docs/inner/b.bin", "12345678");
  // Writing b.bin has just changed this folder's time, so it is set again. "docs" follows for the
  // same reason, as creating "inner" changed it.
  ASSERT_TRUE(real_->set_mtime("docs/inner", 1'600'000'000'000));
  folder("docs");
  folder("empty");
  file("old.txt", "", -5000);  // before 1970

  const auto result = scan();
  // Folders are given size 0, and a time before 1970 becomes 0: -5000 ms for old.txt is expected
  // as 0.
  const LocalScan expected = {
      {"a.txt", {1'700'000'000'123, 5, false}},
      {"docs", {1'600'000'000'000, 0, true}},
      {"docs/inner", {1'600'000'000'000, 0, true}},
      {"docs/inner/b.bin", {1'700'000'000'000, 8, false}},
      {"empty", {1'600'000'000'000, 0, true}},
      {"old.txt", {0, 0, false}},
  };
  EXPECT_EQ(result.items, expected);
  EXPECT_TRUE(result.problems.empty());
  EXPECT_TRUE(result.part_files.empty());
}

// Covers links to a folder and a file outside, a link to a synced file inside, and a pipe. They
// are left out silently, without a problem, and even the link whose target is synced gets no entry
// of its own.
TEST_F(LocalScanTest, LinksAndOtherKindsAreNeitherSyncedNorFollowed) {
  file("kept.txt");
  fs::create_symlink(outside_, at("outside-folder"));
  fs::create_symlink(outside_ / "secret.txt", at("outside-file"));
  fs::create_symlink("kept.txt", at("inner-link"));
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);

  const auto result = scan();
  ASSERT_EQ(result.items.size(), 1u);
  EXPECT_TRUE(result.items.contains("kept.txt"));
  EXPECT_TRUE(result.problems.empty());
}

TEST_F(LocalScanTest, MountPointBelowTheRootIsNotFollowed) {
  folder("mnt");
  // Mounting needs privileges that a test run may lack; the test is then skipped, not failed.
  if (::mount("tmpfs", at("mnt").c_str(), "tmpfs", 0, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  // The destructor unmounts even when an assertion returns early, and it runs before the fixture's
  // members are destroyed. MNT_DETACH takes the mount out of the tree at once, even if something
  // still has it open.
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{at("mnt")};
  write_text(at("mnt/inside.txt"), "x");
  file("kept.txt");
  const auto result = scan();
  // A count of one means that the mount point itself is missing too, not just the file inside it.
  ASSERT_EQ(result.items.size(), 1u);
  EXPECT_TRUE(result.items.contains("kept.txt"));
}

TEST_F(LocalScanTest, FiltersBuiltinNamesExcludedPathsAndRules) {
  // Line ends, indentation and the capital in "/Build/" are deliberately untidy: the rule must
  // still catch the folder "build", and "*.log" must catch "deep/b.LOG".
  write_text(at(".vanduignore"), "# rules\r\n  *.log\r\n/Build/\r\ncache/\r\n\r\ndocs/*.bak\r\n");
  file("Thumbs.db");
  file("thumbs.db");
  file("desktop.ini");
  file("~$report.docx");
  file("notes.tmp");
  file("a.log");
  file("deep/b.LOG");
  folder("build");
  file("build/inside.txt");
  file("sub/build");  // only the top-level folder named build is ignored
  folder("x/cache");
  file("x/cache/c.txt");
  file("docs/a.bak");
  file("docs/y/z.bak");
  file("docs/keep.txt");
  folder("Photos");
  file("Photos/2024/p.jpg");
  file("Photos2024/q.jpg");

  const auto result = scan({"Photos"});
  std::vector<std::string> paths;
  for (const auto& [path, item] : result.items) {
    paths.emplace_back(path);
  }
  // A folder stays even when everything in it was filtered out: "x" lost its cache folder and
  // "docs/y" lost z.bak, yet both are listed. "Photos2024" shows that excluding "Photos" is no
  // prefix match. Paths come in byte order, so the capital P sorts first.
  const std::vector<std::string> expected = {
      "Photos2024", "Photos2024/q.jpg", "deep",      "docs", "docs/keep.txt", "docs/y",
      "sub",        "sub/build",        "thumbs.db", "x"};
  EXPECT_EQ(paths, expected);
  EXPECT_TRUE(result.problems.empty());
}

// The unreadable folder is missing from the items along with all below it, and the problem alone
// stands for it. Its siblings are scanned as usual.
TEST_F(LocalScanTest, UnreadableSubFolderBecomesAProblemWithNothingBelowIt) {
  file("top.txt");
  file("docs/a.txt");
  file("docs/deeper/b.txt");
  file("other/c.txt");
  FaultyRoot faulty(*real_);
  faulty.fail_listing("docs", 0, EACCES);

  const auto result = scan(faulty);
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(result.problems[0].path, "docs");
  EXPECT_EQ(result.problems[0].kind, LocalProblemKind::UnreadableFolder);
  EXPECT_EQ(result.problems[0].text,
            std::string(kUnreadableFolderText) + OsError::from_errno(EACCES).text());
  for (const auto& [path, item] : result.items) {
    EXPECT_FALSE(path == "docs" || path.starts_with("docs/")) << path;
  }
  EXPECT_TRUE(result.items.contains("top.txt"));
  EXPECT_TRUE(result.items.contains("other/c.txt"));
}

// "docs" has seven entries, of which three arrive before the failure. Which three depends on the
// file system, so the test asks that none survive: no file, no subfolder and no part file. The
// scan must hold entries back until the listing has succeeded.
TEST_F(LocalScanTest, ListingThatFailsMidwayKeepsNoneOfItsEntries) {
  for (int i = 0; i < 5; ++i) {
    file("docs/f" + std::to_string(i));
  }
  file("docs/sub/g");
  file("docs/x.vandu-part");
  FaultyRoot faulty(*real_);
  faulty.fail_listing("docs", 3, EIO);

  const auto result = scan(faulty);
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(result.problems[0].path, "docs");
  EXPECT_EQ(result.problems[0].kind, LocalProblemKind::UnreadableFolder);
  EXPECT_TRUE(result.items.empty());
  EXPECT_TRUE(result.part_files.empty());
}

// Were this filed as a problem with no items, a caller could mistake the folder for one whose
// files are all gone. The scan returns an error instead and keeps the errno.
TEST_F(LocalScanTest, UnreadableTopIsAnErrorNeverAnEmptyFolder) {
  file("a.txt");
  FaultyRoot faulty(*real_);
  faulty.fail_listing("", 0, EIO);
  auto scanned = scan_local_folder(faulty, "", {}, nullptr);
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error().kind, ScanError::Kind::Unreadable);
  EXPECT_EQ(scanned.error().io.code, EIO);
}

// The flag is already set when the scan starts. The caller gets Cancelled, not a partial result
// that could pass for a full one.
TEST_F(LocalScanTest, StopFlagEndsTheScan) {
  file("a/b.txt");
  std::atomic<bool> stop{true};
  auto scanned = scan_local_folder(*real_, "", {}, &stop);
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error().kind, ScanError::Kind::Cancelled);
}

// Two kinds of name are refused: those that are not portable by themselves, and those that differ
// from a sibling only by case. Among case twins the first in byte order is synced and the others
// become problems, so REPORT.TXT wins over Report.txt and report.txt.
TEST_F(LocalScanTest, NamesThatCannotBeUsedEverywhereAreProblems) {
  const std::vector<std::string> unportable = {
      "trailing.",   "trailing ",   "con.txt",    "LPT1",       "a:b",
      "back\\slash", "bad\xff.txt", "Report.txt", "report.txt",  // "REPORT.TXT" sorts before both
      "ärger.txt",                                               // "ÄRGER.TXT" sorts first
      "docs",  // a folder twin of "Docs": not descended into
      "aux",   // an unportable folder
  };
  // The two folders get a file inside. It must appear neither as an item nor as a problem, because
  // the scan does not enter a refused folder.
  for (const std::string& name : unportable) {
    if (name == "docs" || name == "aux") {
      folder(name);
      file(name + "/inside.txt");
    } else {
      file(name);
    }
  }
  // The twins that should win are created last, so being created first cannot be what decides.
  file("REPORT.TXT");
  file("ÄRGER.TXT");
  folder("Docs");
  file("Docs/fine.txt");
  // Near misses that must pass: COM10 is no device name, and a dot is refused only at the end of a
  // name.
  file("COM10");
  file("trailing.x");

  const auto result = scan();
  std::vector<std::string> problems;
  for (const LocalProblem& problem : result.problems) {
    EXPECT_EQ(problem.text, kUnportableNameText);
    EXPECT_EQ(problem.kind, LocalProblemKind::UnportableName);
    problems.push_back(problem.path);
  }
  // The order of problems is not part of the check, so both lists are sorted.
  std::sort(problems.begin(), problems.end());
  std::vector<std::string> expected = unportable;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(problems, expected);

  std::vector<std::string> paths;
  for (const auto& [path, item] : result.items) {
    paths.emplace_back(path);
  }
  // "ÄRGER.TXT" comes last because its first UTF-8 byte is above all of ASCII.
  const std::vector<std::string> synced = {"COM10",      "Docs",       "Docs/fine.txt",
                                           "REPORT.TXT", "trailing.x", "ÄRGER.TXT"};
  EXPECT_EQ(paths, synced);
}

// Both ignored names, "Thumbs.db" and "Cache", sort before their twins. If ignored siblings
// counted, they would take the place and the lower-case files would be reported as problems.
TEST_F(LocalScanTest, CaseTwinIsJudgedAgainstSyncedSiblingsOnly) {
  file("Thumbs.db");  // never synced, so it does not make thumbs.db a twin
  file("thumbs.db");
  folder("Cache");  // a folder, ignored by the rule below
  file("cache");    // a file, which the rule leaves alone
  write_text(at(".vanduignore"), "cache/\n");
  const auto result = scan();
  EXPECT_TRUE(result.problems.empty());
  EXPECT_TRUE(result.items.contains("thumbs.db"));
  EXPECT_TRUE(result.items.contains("cache"));
  EXPECT_FALSE(result.items.contains("Cache"));
}

// The name alone decides what is collected, so a folder and a link with the suffix are in the list
// too. Removal is stricter: it also looks at the kind of item and its age.
TEST_F(LocalScanTest, PartFilesAreCollectedAndOnlyStaleRegularOnesRemoved) {
  // A fixed time handed to the cleaning step makes ages exact: old.jpg is one second past the
  // limit, young.jpg one second short of it, and future.jpg has a negative age, which must not
  // count as stale.
  const std::int64_t now = 1'700'000'000'000;
  file("old.jpg.vandu-part", "partial", now - kStalePartFileMs - 1000);
  file("young.jpg.vandu-part", "partial", now - kStalePartFileMs + 1000);
  file("future.jpg.vandu-part", "partial", now + 60'000);
  file("sub/deep.vandu-part", "partial", now - 10 * kStalePartFileMs);
  folder("dir.vandu-part", now - 10 * kStalePartFileMs);
  file("dir.vandu-part/inside.txt");
  fs::create_symlink(outside_ / "secret.txt", at("link.vandu-part"));
  ASSERT_TRUE(real_->set_mtime("link.vandu-part", now - 10 * kStalePartFileMs));

  auto result = scan();
  std::sort(result.part_files.begin(), result.part_files.end());
  const std::vector<std::string> expected = {"dir.vandu-part",      "future.jpg.vandu-part",
                                             "link.vandu-part",     "old.jpg.vandu-part",
                                             "sub/deep.vandu-part", "young.jpg.vandu-part"};
  EXPECT_EQ(result.part_files, expected);
  // This covers inside.txt as well: its path contains the folder's suffix, so a scan that entered
  // "dir.vandu-part" would fail here.
  for (const auto& [path, item] : result.items) {
    EXPECT_FALSE(path.find(".vandu-part") != std::string::npos) << path;
  }

  clean_part_files(*real_, result.part_files, now);
  EXPECT_FALSE(fs::exists(at("old.jpg.vandu-part")));
  EXPECT_FALSE(fs::exists(at("sub/deep.vandu-part")));
  EXPECT_TRUE(fs::exists(at("young.jpg.vandu-part")));
  EXPECT_TRUE(fs::exists(at("future.jpg.vandu-part")));
  EXPECT_TRUE(fs::is_directory(at("dir.vandu-part")));
  EXPECT_TRUE(fs::exists(at("dir.vandu-part/inside.txt")));
  EXPECT_TRUE(fs::is_symlink(at("link.vandu-part")));
  // Cleaning must not reach through the link to the file it points at.
  EXPECT_TRUE(fs::exists(outside_ / "secret.txt"));
}

// Three outcomes are kept apart. No file means no rules; a link is refused even though its target
// holds a valid rule; text that is not UTF-8 is refused with a reason, so a caller can tell a
// damaged file from an empty one.
TEST_F(LocalScanTest, AMissingRulesFileGivesNoRulesAndABadOneIsRefused) {
  write_text(at("target"), "*.log\n");
  fs::create_symlink("target", at(".vanduignore"));
  EXPECT_FALSE(read_ignore_rules(*real_));
  // Removes the link, not its target. Left in place, the next write would go through it into
  // "target".
  fs::remove(at(".vanduignore"));
  // The byte 0xC3 opens a two-byte character, and '(' cannot continue it. The valid first line
  // does not save the file.
  write_text(at(".vanduignore"), "*.log\n\xc3(\n");
  auto bad = read_ignore_rules(*real_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "it is not valid UTF-8 text");
  fs::remove(at(".vanduignore"));
  auto none = read_ignore_rules(*real_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace vandu
