// The synced folder's root handle, with openat2 and with the forced walk: nothing outside the
// root is reached through a link, whichever operation asks.
#include "platform/sync_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>

#include "tests/support/folder_identity_printer.h"
#include "tests/support/temp_folder.h"

namespace vandu::platform {

// The resolution by its name where a test's parameter is shown (the test list, a failure).
void PrintTo(Resolution resolution, std::ostream* out) {
  *out << (resolution == Resolution::Walk ? "Walk" : "Automatic");
}

namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// the next line runs.
void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so comparing with a non-empty text also
// shows that the file exists.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each TEST_P runs once per Resolution on a fresh pair of sibling folders: the root, and an
// outside folder with a file "x" and a folder "sub". Links in the tests point to the outside
// folder, so an operation that followed one would find real entries there.
class SyncRootTest : public ::testing::TestWithParam<Resolution> {
 protected:
  void SetUp() override {
    fs::create_directories(root_dir_);
    fs::create_directories(outside_ / "sub");
    write_text(outside_ / "x", "outside");
    auto opened = LocalSyncRoot::open(root_dir_, GetParam());
    // A fatal failure here keeps the test body from running, so the tests may use root_ without a
    // check.
    ASSERT_TRUE(opened) << opened.error().text();
    root_ = std::move(*opened);
  }

  fs::path in_root(const std::string& relative) const { return root_dir_ / relative; }

  // The order of the members matters: the two paths are built from temp_, and root_, declared
  // last, is destroyed first, before the folder it has open.
  TempFolder temp_;
  fs::path root_dir_ = temp_ / "root";
  fs::path outside_ = temp_ / "outside";
  std::unique_ptr<LocalSyncRoot> root_;
};

// Without this check the automatic run could fall back to the walk unnoticed, and both runs would
// test the same code.
TEST_P(SyncRootTest, ResolvesWithTheChosenMethod) {
  if (GetParam() == Resolution::Walk) {
    EXPECT_FALSE(root_->uses_openat2());
  } else {
    // Every kernel this runs on has openat2 (5.6+); the walk is the fallback only.
    EXPECT_TRUE(root_->uses_openat2());
  }
}

TEST_P(SyncRootTest, ListsEntriesWithTheirOwnMetadata) {
  fs::create_directories(in_root("docs"));
  write_text(in_root("docs/a.txt"), "hello");
  fs::create_symlink(outside_, in_root("docs/link"));
  ASSERT_EQ(::mkfifo(in_root("docs/pipe").c_str(), 0600), 0);
  // Set after the text is written, since writing changes the time. The 123 at the end shows that
  // milliseconds are kept, not just whole seconds.
  ASSERT_TRUE(root_->set_mtime("docs/a.txt", 1'700'000'000'123));

  std::map<std::string, ItemMetadata> seen;
  auto listed = root_->list_folder(
      "docs", [&](FolderEntry&& entry) { seen.emplace(entry.name, entry.metadata); });
  ASSERT_TRUE(listed) << listed.error().text();
  // Three entries also means that "." and ".." are not reported. The count comes first because
  // seen[...] below would add a missing name with default values.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen["a.txt"].kind, ItemKind::File);
  EXPECT_EQ(seen["a.txt"].size, 5u);
  EXPECT_EQ(seen["a.txt"].mtime_ms, 1'700'000'000'123);
  // The link leads to a folder, yet it is listed as a link: the metadata is that of the entry
  // itself.
  EXPECT_EQ(seen["link"].kind, ItemKind::Symlink);
  EXPECT_EQ(seen["pipe"].kind, ItemKind::Other);

  std::size_t top = 0;
  // An empty path names the root itself.
  ASSERT_TRUE(root_->list_folder("", [&](FolderEntry&& entry) {
    ++top;
    EXPECT_EQ(entry.name, "docs");
    EXPECT_EQ(entry.metadata.kind, ItemKind::Folder);
    EXPECT_FALSE(entry.metadata.mount_point);
  }));
  EXPECT_EQ(top, 1u);
}

TEST_P(SyncRootTest, TimesBefore1970AreFlooredToTheMillisecond) {
  write_text(in_root("old"), "");
  // The system keeps whole seconds and a nanosecond part that is not negative: -1500 ms is -2 s
  // plus 500,000,000 ns. Reading it back gives -2000 + 500 = -1500; a mistake in rounding or sign
  // would move it.
  ASSERT_TRUE(root_->set_mtime("old", -1500));
  auto meta = root_->metadata("old");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->mtime_ms, -1500);
}

TEST_P(SyncRootTest, LinkOnTheWayIsRefusedForEveryOperation) {
  fs::create_directories(in_root("real"));
  write_text(in_root("real/a"), "a");
  fs::create_symlink(outside_, in_root("link"));
  fs::create_symlink(outside_, in_root("real/deep"));
  // A link that stays inside the root is refused too: no link is followed at all.
  fs::create_directories(in_root("real/sub"));
  // With "x" and "sub" here as in the outside folder, the paths used below would exist behind all
  // three links, so a refusal comes from the link and not from a missing entry.
  write_text(in_root("real/x"), "inside");
  fs::create_symlink("real", in_root("inside"));
  const auto outside_mtime = fs::last_write_time(outside_ / "x");

  for (const std::string base : {"link", "real/deep", "inside"}) {
    SCOPED_TRACE(base);
    // The number is compared too: ENOENT or another error would mean that the path failed for some
    // other reason.
    const auto refused = [](const auto& result) { return !result && result.error().code == EIO; };
    EXPECT_TRUE(refused(root_->list_folder(base + "/sub", [](FolderEntry&&) {})));
    EXPECT_TRUE(refused(root_->metadata(base + "/x")));
    EXPECT_TRUE(refused(root_->open_for_reading(base + "/x")));
    EXPECT_TRUE(refused(root_->create_file(base + "/new", 0644)));
    EXPECT_TRUE(refused(root_->create_folder(base + "/newdir", 0755)));
    EXPECT_TRUE(refused(root_->set_mtime(base + "/x", 0)));
    EXPECT_TRUE(refused(root_->sync_folder(base + "/sub")));
    // Both ends of a rename are tried: here the source lies behind the link, in the next line the
    // destination.
    EXPECT_TRUE(refused(root_->rename(base + "/x", "stolen", RenameMode::Replace)));
    EXPECT_TRUE(refused(root_->rename("real/a", base + "/a", RenameMode::NoReplace)));
    EXPECT_TRUE(refused(root_->remove_file(base + "/x")));
    EXPECT_TRUE(refused(root_->remove_folder(base + "/sub")));
    // The link as the final name: folders and files behind it are not opened either.
    EXPECT_TRUE(refused(root_->list_folder(base, [](FolderEntry&&) {})));
    EXPECT_TRUE(refused(root_->sync_folder(base)));
  }

  // An error alone does not prove that nothing happened, so both places are looked at again: the
  // outside folder for "link" and "real/deep", the folder "real" for "inside".
  EXPECT_EQ(read_text(outside_ / "x"), "outside");
  // set_mtime above asked for time 0, which would show here had it gone through the link.
  EXPECT_EQ(fs::last_write_time(outside_ / "x"), outside_mtime);
  EXPECT_TRUE(fs::is_directory(outside_ / "sub"));
  EXPECT_FALSE(fs::exists(outside_ / "new"));
  EXPECT_FALSE(fs::exists(outside_ / "newdir"));
  EXPECT_FALSE(fs::exists(outside_ / "a"));
  EXPECT_FALSE(fs::exists(in_root("stolen")));
  EXPECT_TRUE(fs::exists(in_root("real/a")));
  EXPECT_EQ(read_text(in_root("real/x")), "inside");
  EXPECT_TRUE(fs::is_directory(in_root("real/sub")));
  EXPECT_FALSE(fs::exists(in_root("real/new")));
}

TEST_P(SyncRootTest, FinalLinkIsDescribedOrActedOnItselfNeverFollowed) {
  fs::create_symlink(outside_ / "x", in_root("file-link"));
  fs::create_symlink(outside_ / "gone", in_root("dangling"));

  auto meta = root_->metadata("file-link");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->kind, ItemKind::Symlink);
  auto opened = root_->open_for_reading("file-link");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, EIO);
  // Creating a file through a dangling link would make its target, outside the root. EEXIST shows
  // that the link itself counts as the name being taken.
  auto created = root_->create_file("dangling", 0644);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().code, EEXIST);
  EXPECT_FALSE(fs::exists(outside_ / "gone"));

  // Removal acts on the link; the file it pointed to keeps its contents.
  ASSERT_TRUE(root_->remove_file("file-link"));
  EXPECT_FALSE(fs::is_symlink(in_root("file-link")));
  EXPECT_EQ(read_text(outside_ / "x"), "outside");
}

TEST_P(SyncRootTest, MalformedRelativePathsAreRefused) {
  // A real file one step above the root, so that "../escape" would find something if it were let
  // through.
  write_text(temp_ / "escape", "x");
  // The last path is built with its length, 3, since a plain literal would end at the zero byte
  // and leave a valid "a".
  const std::vector<std::string> malformed = {
      "../escape", "a/../../escape", "/etc/passwd", "a//b", "./a", "a/", std::string("a\0b", 3)};
  for (const std::string& path : malformed) {
    SCOPED_TRACE(path);
    auto meta = root_->metadata(path);
    ASSERT_FALSE(meta);
    // There is no "a" in the root, so a lookup would give ENOENT; EINVAL shows that the form of
    // the path was refused.
    EXPECT_EQ(meta.error().code, EINVAL);
    auto removed = root_->remove_file(path);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().code, EINVAL);
  }
  EXPECT_TRUE(fs::exists(temp_ / "escape"));
  // The root itself has no name to remove, rename or create.
  EXPECT_FALSE(root_->remove_folder(""));
  EXPECT_FALSE(root_->create_file("", 0644));
  EXPECT_FALSE(root_->rename("", "x", RenameMode::Replace));
}

// One file goes the whole way: created under a temporary name, written, synced, moved over the old
// one, read back and removed. The steps build on each other, so a change to one affects the checks
// after it.
TEST_P(SyncRootTest, WritesAFileAndMovesItIntoPlace) {
  ASSERT_TRUE(root_->create_folder("dir", 0755));
  auto created = root_->create_folder("dir", 0755);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().code, EEXIST);

  auto file = root_->create_file("dir/f.vandu-part", 0640);
  ASSERT_TRUE(file) << file.error().text();
  const std::string body = "contents";
  ASSERT_TRUE(file->write(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(body.data()), body.size())));
  // After the write, which would otherwise set the time anew. The check below shows that the
  // rename keeps it.
  ASSERT_TRUE(file->set_mtime(1'600'000'000'500));
  ASSERT_TRUE(file->sync());
  ASSERT_TRUE(file->close());
  // Creation is exclusive: a part file that exists is reported, not emptied or reused.
  auto again = root_->create_file("dir/f.vandu-part", 0640);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, EEXIST);

  write_text(in_root("dir/f"), "old");
  write_text(in_root("dir/other"), "other");
  auto refused = root_->rename("dir/f.vandu-part", "dir/f", RenameMode::NoReplace);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EEXIST);
  // The refused rename must leave the target as it was; the source is still there for the next
  // one.
  EXPECT_EQ(read_text(in_root("dir/f")), "old");

  ASSERT_TRUE(root_->rename("dir/f.vandu-part", "dir/f", RenameMode::Replace));
  ASSERT_TRUE(root_->sync_folder("dir"));
  EXPECT_EQ(read_text(in_root("dir/f")), "contents");
  EXPECT_FALSE(fs::exists(in_root("dir/f.vandu-part")));
  auto meta = root_->metadata("dir/f");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->mtime_ms, 1'600'000'000'500);
  // The umask can be read just by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The requested mode passes through the umask: 0640 stays 0640 under 022 and becomes 0600 under
  // 077.
  EXPECT_EQ(meta->mode, 0640u & ~static_cast<unsigned>(mask));

  // A move from a folder to the root itself, with a free name, so NoReplace lets it pass.
  ASSERT_TRUE(root_->rename("dir/other", "moved", RenameMode::NoReplace));
  EXPECT_EQ(read_text(in_root("moved")), "other");

  auto read = root_->open_for_reading("dir/f");
  ASSERT_TRUE(read);
  std::uint8_t buffer[4];
  // Offset 4 of "contents" is the second "e", and the four bytes from there are "ents".
  auto n = read->read_at(4, buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), *n), "ents");
  // The whole file comes back although a part was read before: read_at does not move where
  // read_all starts.
  auto all = read->read_all();
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, "contents");

  // "dir" still holds "f" at this point, so the folder has to be refused until the file is gone.
  auto not_empty = root_->remove_folder("dir");
  ASSERT_FALSE(not_empty);
  EXPECT_EQ(not_empty.error().code, ENOTEMPTY);
  auto is_folder = root_->remove_file("dir");
  EXPECT_FALSE(is_folder);
  ASSERT_TRUE(root_->remove_file("dir/f"));
  ASSERT_TRUE(root_->remove_folder("dir"));
  EXPECT_FALSE(fs::exists(in_root("dir")));
}

// Each kind has its own error, so a caller can tell a folder, a special file and a missing name
// apart.
TEST_P(SyncRootTest, OpenForReadingRefusesWhatIsNotARegularFile) {
  fs::create_directories(in_root("folder"));
  ASSERT_EQ(::mkfifo(in_root("pipe").c_str(), 0600), 0);
  auto folder = root_->open_for_reading("folder");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, EISDIR);
  auto pipe = root_->open_for_reading("pipe");  // must not wait for a writer
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().code, EINVAL);
  auto missing = root_->open_for_reading("missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

// The names become part of the test names, where GoogleTest takes letters, digits and underscores
// and wants each to be unique.
INSTANTIATE_TEST_SUITE_P(Resolutions, SyncRootTest,
                         ::testing::Values(Resolution::Automatic, Resolution::Walk),
                         [](const auto& info) {
                           return info.param == Resolution::Walk ? "Walk" : "Openat2";
                         });

// Plain TESTs from here on: they open their own roots with the default resolution and need no
// fixture.
TEST(SyncRootOpen, RefusesWhatIsNotAFolder) {
  TempFolder temp;
  write_text(temp / "file", "x");
  auto opened = LocalSyncRoot::open(temp / "file");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, ENOTDIR);
  EXPECT_FALSE(LocalSyncRoot::open(temp / "missing"));
}

TEST(SyncRootOpen, NeverFollowsALinkInTheFoldersPlaceButFollowsOnesOnTheWay) {
  TempFolder temp;
  fs::create_directories(temp / "real" / "Synced");
  fs::create_directory_symlink(temp / "real" / "Synced", temp / "link");
  fs::create_directory_symlink(temp / "nowhere", temp / "dangling");
  fs::create_directory_symlink(temp / "real", temp / "way");
  for (const char* name : {"link", "dangling"}) {
    SCOPED_TRACE(name);
    auto opened = LocalSyncRoot::open(temp / name);
    ASSERT_FALSE(opened);
    // ELOOP for the dangling link as well, where following it would give ENOENT. A link in place
    // of the root differs from one met inside it, which gives EIO.
    EXPECT_EQ(opened.error().code, ELOOP);
  }
  auto through = LocalSyncRoot::open(temp / "way" / "Synced");
  ASSERT_TRUE(through) << through.error().text();
  auto identity = (*through)->identity();
  ASSERT_TRUE(identity) << identity.error().text();
  // The handle opened by way of the link must name the same folder as its direct path.
  EXPECT_EQ(*identity, folder_identity(temp / "real" / "Synced"));
}

}  // namespace
}  // namespace vandu::platform

namespace vandu::platform {
namespace {

// The helpers above can be used here because an unnamed namespace opened again in the same source
// file is the same namespace.
TEST(OpenRegularFile, OpensAFileByItsPathAndRefusesEverythingElse) {
  TempFolder temp;
  write_text(temp / "file", "contents");
  fs::create_directories(temp / "folder");
  fs::create_symlink(temp / "file", temp / "link");
  ASSERT_EQ(::mkfifo((temp / "pipe").c_str(), 0600), 0);

  auto file = open_regular_file(temp / "file");
  ASSERT_TRUE(file) << file.error().text();
  auto all = file->read_all();
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, "contents");

  // Here a link gives ELOOP, while open_for_reading on a root gives EIO for one; the other three
  // errors are the same in both.
  const std::map<std::string, int> refused = {
      {"link", ELOOP}, {"folder", EISDIR}, {"pipe", EINVAL}, {"missing", ENOENT}};
  for (const auto& [name, code] : refused) {
    SCOPED_TRACE(name);
    auto opened = open_regular_file(temp / name);  // the pipe must not wait for a writer
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, code);
  }
}

}  // namespace
}  // namespace vandu::platform
