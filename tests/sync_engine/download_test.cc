// Downloads against the test server into real temporary folders: the file in place with its
// time and the replaced file's mode, what happens to a local file that is there when the download
// ends (replaced, kept as a conflicted copy, sent to the Recycle Bin, a folder in the way),
// refused shapes, retries and stops on the fake clock, the free-space check, and local links
// where the remote path wants folders.
#include "core/sync_engine/download.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "core/crypto/random.h"
#include "core/crypto/sealed.h"
#include "core/session/remote_nodes.h"
#include "core/sync_engine/item_download.h"
#include "core/sync_engine/remote_signature.h"
#include "core/sync_engine/same_contents.h"
#include "core/upload/upload.h"
#include "tests/support/file_probe.h"
#include "tests/support/forwarding_root.h"
#include "tests/support/signed_in.h"
#include "tests/support/temp_folder.h"
#include "tests/sync_engine/test_pass.h"

namespace vandu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::OsError;
using Kind = SessionError::Kind;

// The plain bytes one full chunk holds: a file of this size plus one byte takes two chunks.
constexpr std::uint64_t kMiB8 = 8388608;
// The odd 123 milliseconds would be lost if a time were cut to whole seconds anywhere on the way.
constexpr std::int64_t kRemoteMtime = 1'700'000'000'123;

std::string text_of(const Bytes& bytes) {
  return to_string(bytes);
}

void write_local(const fs::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

// Leaves the access time alone and splits the milliseconds: 1'700'000'000'123 becomes
// 1'700'000'000 s and 123'000'000 ns. A negative value with a fraction would give negative
// nanoseconds, which the call refuses. For a link the time is set on the link itself.
void set_mtime_ms(const fs::path& path, std::int64_t ms) {
  const timespec times[2] = {{0, UTIME_OMIT}, {ms / 1000, (ms % 1000) * 1'000'000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Whole milliseconds, with the finer part of the file system's time dropped. A failed lstat is
// reported with EXPECT, because ASSERT needs a function that returns nothing.
std::int64_t mtime_ms_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return std::int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// The real root with a hook that runs right after the part file is created: the moment a local
// change can race the download.
class HookedRoot : public testing::ForwardingRoot {
 public:
  explicit HookedRoot(platform::SyncRoot& real) : ForwardingRoot(real) {}

  std::function<void()> after_create;
  // Runs once, before the first rename: a write that lands between the last check of the
  // target and the move onto it.
  std::function<void()> before_rename;

  // The hook runs after the creation and before the caller gets the file back, so its change is in
  // place before the download can write a byte.
  std::expected<platform::RootFile, OsError> create_file(std::string_view r,
                                                         std::uint32_t mode) override {
    auto file = real_.create_file(r, mode);
    if (after_create) {
      after_create();
    }
    return file;
  }
  std::expected<void, OsError> rename(std::string_view from, std::string_view to,
                                      platform::RenameMode mode) override {
    if (before_rename) {
      // The hook is emptied before it is called, so later renames of the same download pass
      // straight through and the late write happens once.
      std::exchange(before_rename, nullptr)();
    }
    return real_.rename(from, to, mode);
  }
};

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session gets the test's fake clock, so retry waits cost no real time and can be read
    // back from clock_.slept().
    session_ = testing::signed_in_session(server_, "downloader@example.com", &clock_);
    ASSERT_TRUE(session_);
    auto root = platform::LocalSyncRoot::open(local_.path());
    ASSERT_TRUE(root) << root.error().text();
    root_ = std::move(*root);
    folder_.local_path = local_.path();
  }

  // A remote file in the root with these contents; its metadata carries kRemoteMtime.
  Node upload(const Bytes& contents, const std::string& name = "upload.bin") {
    const fs::path path = source_ / name;
    write_local(path, to_string(contents));
    // The time has to be set before the upload, which takes the metadata from the file on disk.
    set_mtime_ms(path, kRemoteMtime);
    auto node = upload_file(*session_, std::nullopt, path);
    EXPECT_TRUE(node) << fmt_session_error(node.error());
    // A failed upload is reported and an empty node returned, since ASSERT cannot be used in a
    // function with a result.
    return node ? *node : Node{};
  }
  Node upload(std::string_view contents) {
    return upload(Bytes(as_bytes(contents).begin(), as_bytes(contents).end()));
  }

  // The node with its metadata sealed anew from `meta` (the download reads only the node it is
  // given, so a test can claim anything).
  Node with_meta(Node node, const Json& meta) {
    node.meta = seal_b64(session_->master_key(), as_bytes(meta.dump()));
    return node;
  }

  // Each call gets a pass of its own, with the free-space function and stop flag set just before
  // the download. Without last_seen any item at the target counts as unknown; without root the
  // real one is used.
  std::expected<Downloaded, SyncError> download(std::string_view relative, const Node& node,
                                                std::optional<LastSeen> last_seen = std::nullopt,
                                                std::shared_ptr<std::atomic<bool>> stop = nullptr,
                                                platform::SyncRoot* root = nullptr) {
    testing::TestPass pass(*session_, folder_, root ? *root : *root_);
    pass.control.free_space = free_space_;
    pass.control.stop = std::move(stop);
    return download_file(pass, relative, RemoteEntry(node, item_type(node.type == "folder")),
                         last_seen);
  }

  // The conflict a download reports, as a pass files it.
  BaseEntry note(SyncSummary& summary, std::string_view relative, Downloaded downloaded) {
    testing::TestPass pass(*session_, folder_, *root_);
    return note_changed_during_download(pass, summary, relative, std::move(downloaded));
  }

  std::expected<bool, SyncError> compare(std::string_view relative, const Node& node,
                                         const LocalItem& local) {
    testing::TestPass pass(*session_, folder_, *root_);
    return has_same_contents(pass, relative, node, local);
  }

  // Size first, then time, both as they are on disk now, so a download given this value may
  // replace the file as long as nobody touches it.
  LastSeen last_seen_of(const fs::path& path) {
    return LastSeen{static_cast<std::uint64_t>(fs::file_size(path)), mtime_ms_of(path)};
  }

  // Counts logged requests whose path begins with the prefix. The uploads that prepare a test are
  // logged too, so tests clear the log before the part they count.
  std::size_t count(std::string_view method, std::string_view path_prefix) {
    std::size_t n = 0;
    for (const Json& entry : server_.log()) {
      n += entry["method"] == method && entry["path"].get<std::string>().starts_with(path_prefix);
    }
    return n;
  }

  // Members are destroyed in reverse order: the root and the session go before the temporary
  // folders, the server and the clock they were set up with. Keep that order when adding members.
  platform::FakeClock clock_;
  testing::ScopedTestServer server_;
  platform::testing::TempFolder local_;
  platform::testing::TempFolder source_;
  SessionRef session_;
  std::unique_ptr<platform::LocalSyncRoot> root_;
  SyncFolder folder_;
  FreeSpaceFunction free_space_;
};

std::string failure_text(const std::expected<Downloaded, SyncError>& result) {
  return result ? std::string("succeeded") : fmt_sync_error(result.error());
}

TEST_F(DownloadTest, AFileOfSeveralChunksLandsInNewFoldersWithItsTime) {
  // Two full chunks and a last one of 3 bytes.
  const Bytes contents = random_bytes(2 * kMiB8 + 3);
  const Node node = upload(contents);
  auto done = download("a/b/big.bin", node);
  ASSERT_TRUE(done) << failure_text(done);

  const fs::path target = local_ / "a/b/big.bin";
  // Compared inside EXPECT_TRUE, so that a failure does not print some 16 MB of random bytes.
  EXPECT_TRUE(testing::slurp(target) == text_of(contents));
  EXPECT_EQ(mtime_ms_of(target), kRemoteMtime);
  // The target is the one name in the folder, so the part file was moved and not copied.
  EXPECT_EQ(testing::names_in(local_ / "a/b"), std::vector<std::string>{"big.bin"});
  EXPECT_FALSE(done->conflict_copy);
  EXPECT_EQ(done->entry, (BaseEntry{.node_id = node.id,
                                    .is_dir = false,
                                    .remote_seq = node.seq,
                                    .remote_sig = meta_signature(*session_, node),
                                    .local_mtime_ms = kRemoteMtime,
                                    .local_size = contents.size()}));
  // A new file takes the default mode under the umask.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(testing::mode_of(target), 0666 & ~mask);
}

TEST_F(DownloadTest, TheFileLastSeenIsReplacedAndKeepsItsMode) {
  const Node node = upload("the web's version");
  const fs::path target = local_ / "notes.txt";
  write_local(target, "the local version");
  // chmod changes neither size nor modification time, so the file still counts as last seen and is
  // replaced without a copy.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  auto done = download("notes.txt", node, last_seen_of(target));
  ASSERT_TRUE(done) << failure_text(done);
  EXPECT_EQ(testing::slurp(target), "the web's version");
  EXPECT_EQ(testing::mode_of(target), 0640u);
  EXPECT_FALSE(done->conflict_copy);
  EXPECT_EQ(testing::names_in(local_.path()), std::vector<std::string>{"notes.txt"});
}

TEST_F(DownloadTest, ALocalFileThatChangedIsKeptAsAConflictedCopyAndCounted) {
  const Node node = upload("the web's version");
  const fs::path target = local_ / "docs/notes.txt";
  fs::create_directory(local_ / "docs");
  write_local(target, "seen");
  // "seen" has 4 bytes and "edited" 6. The sizes have to differ, because both writes can fall into
  // the same millisecond and then the time alone would not show the change.
  LastSeen seen = last_seen_of(target);
  write_local(target, "edited");  // a different size

  auto done = download("docs/notes.txt", node, seen);
  ASSERT_TRUE(done) << failure_text(done);
  ASSERT_TRUE(done->conflict_copy);
  EXPECT_TRUE(done->conflict_copy->starts_with("docs/notes (conflicted copy "));
  EXPECT_TRUE(done->conflict_copy->ends_with(").txt"));
  EXPECT_EQ(testing::slurp(local_ / *done->conflict_copy), "edited");
  EXPECT_EQ(testing::slurp(target), "the web's version");

  SyncSummary summary;
  const std::string copy = *done->conflict_copy;
  // Filing the result hands back the entry unchanged. The copy adds one conflict and one activity
  // line, which names the original path and gives the copy's name in its detail.
  const BaseEntry entry = note(summary, "docs/notes.txt", *done);
  EXPECT_EQ(entry, done->entry);
  EXPECT_EQ(summary.conflicts, 1u);
  ASSERT_EQ(summary.activity.size(), 1u);
  EXPECT_EQ(summary.activity[0].kind, ActivityKind::Conflict);
  EXPECT_EQ(summary.activity[0].path, "docs/notes.txt");
  EXPECT_EQ(summary.activity[0].detail,
            "Changed here during the download; your copy is kept as " + copy);

  // Without a copy nothing is counted.
  SyncSummary quiet;
  done->conflict_copy.reset();
  note(quiet, "docs/notes.txt", *done);
  EXPECT_EQ(quiet.conflicts, 0u);
  EXPECT_TRUE(quiet.activity.empty());
}

TEST_F(DownloadTest, WithoutALastSeenStateAnyFileOrLinkThereIsKept) {
  const Node node = upload("the web's version");
  write_local(local_ / "same.txt", "the web's version");  // even identical bytes
  platform::testing::TempFolder elsewhere;
  write_local(elsewhere / "outside.txt", "outside");
  fs::create_symlink(elsewhere / "outside.txt", local_ / "link.txt");

  for (const std::string name : {"same.txt", "link.txt"}) {
    SCOPED_TRACE(name);
    // No last-seen state is passed, so the file is kept without a look at its contents; comparing
    // bytes is the work of has_same_contents, which is not called here.
    auto done = download(name, node);
    ASSERT_TRUE(done) << failure_text(done);
    ASSERT_TRUE(done->conflict_copy);
    EXPECT_EQ(testing::slurp(local_ / name), "the web's version");
    EXPECT_FALSE(fs::is_symlink(local_ / name));
  }
  // The link itself was set aside, and what it points to is untouched.
  std::size_t links = 0;
  // Counts the links still in the folder. Both targets are regular files by now, so the one link
  // found is the old "link.txt" under its conflicted name.
  for (const auto& entry : fs::directory_iterator(local_.path())) {
    links += entry.is_symlink();
  }
  EXPECT_EQ(links, 1u);
  EXPECT_EQ(testing::slurp(elsewhere / "outside.txt"), "outside");
  EXPECT_EQ(testing::names_in(elsewhere.path()), std::vector<std::string>{"outside.txt"});
}

TEST_F(DownloadTest, DownloadOnlyFoldersSendTheChangedFileToTheRecycleBin) {
  const Node node = upload("the web's version");
  const fs::path target = local_ / "notes.txt";
  write_local(target, "edited");
  platform::testing::TempFolder bin;
  std::vector<fs::path> trashed;
  folder_.mode = SyncMode::DownloadOnly;
  // Records the path it is given and really moves the file away, so the checks below can tell the
  // old file in the bin from the new one in its place.
  folder_.trash_local = [&](const fs::path& path) -> std::expected<void, OsError> {
    trashed.push_back(path);
    fs::rename(path, bin / "notes.txt");
    return {};
  };

  // A size and time of 1 do not fit the 6-byte file, so it counts as changed here. In this mode it
  // goes to the bin and the result names no conflict copy.
  auto done = download("notes.txt", node, LastSeen{1, 1});
  ASSERT_TRUE(done) << failure_text(done);
  EXPECT_FALSE(done->conflict_copy);
  EXPECT_EQ(trashed, std::vector<fs::path>{target});
  EXPECT_EQ(testing::slurp(bin / "notes.txt"), "edited");
  EXPECT_EQ(testing::slurp(target), "the web's version");
  SyncSummary summary;
  note(summary, "notes.txt", *done);
  EXPECT_EQ(summary.conflicts, 0u);
}

TEST_F(DownloadTest, ARecycleBinThatRefusesLeavesTheLocalFileAndNoPartFile) {
  const Node node = upload("the web's version");
  const fs::path target = local_ / "notes.txt";
  write_local(target, "edited");
  folder_.mode = SyncMode::DownloadOnly;
  folder_.trash_local = [](const fs::path&) -> std::expected<void, OsError> {
    return std::unexpected(OsError::from_errno(EACCES));
  };

  // The bin's error comes back as an Io error with its code. The changed file stays where it was,
  // and the finished part file is removed because it has nowhere to go.
  auto done = download("notes.txt", node, LastSeen{1, 1});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, SyncError::Kind::Io);
  EXPECT_EQ(done.error().io.code, EACCES);
  EXPECT_EQ(testing::slurp(target), "edited");
  EXPECT_EQ(testing::names_in(local_.path()), std::vector<std::string>{"notes.txt"});
}

TEST_F(DownloadTest, AWriteJustBeforeTheMoveIsKeptAsAConflictedCopy) {
  const Node node = upload("the web's version");
  const fs::path target = local_ / "notes.txt";
  write_local(target, "seen");
  const LastSeen seen = last_seen_of(target);
  HookedRoot hooked(*root_);
  // The file matches seen until this hook runs, so the download has already decided on a plain
  // replacement when the contents change. The late write must still end up in a copy, and the
  // folder then holds just the two files.
  hooked.before_rename = [&] { write_local(target, "written at the last moment"); };
  auto done = download("notes.txt", node, seen, nullptr, &hooked);
  ASSERT_TRUE(done) << failure_text(done);
  ASSERT_TRUE(done->conflict_copy);
  EXPECT_EQ(testing::slurp(local_ / *done->conflict_copy), "written at the last moment");
  EXPECT_EQ(testing::slurp(target), "the web's version");
  EXPECT_EQ(testing::names_in(local_.path()).size(), 2u);
}

TEST_F(DownloadTest, AFolderThatAppearsDuringTheDownloadIsLeftAlone) {
  const Node node = upload("the web's version");
  HookedRoot hooked(*root_);
  // The folder is made after the part file, when the target was still free. It is neither replaced
  // nor set aside, and the part file is gone afterwards.
  hooked.after_create = [&] {
    fs::create_directory(local_ / "photo.jpg");
    write_local(local_ / "photo.jpg/inside.txt", "mine");
  };
  auto done = download("photo.jpg", node, std::nullopt, nullptr, &hooked);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, SyncError::Kind::State);
  EXPECT_EQ(done.error().text,
            "photo.jpg: a folder appeared here during the download; trying again next time");
  EXPECT_EQ(testing::names_in(local_.path()), std::vector<std::string>{"photo.jpg"});
  EXPECT_EQ(testing::slurp(local_ / "photo.jpg/inside.txt"), "mine");
}

TEST_F(DownloadTest, ShapesThatDoNotAddUpAreRefusedAndTheTargetKept) {
  const Node real = upload("ten bytes!");
  ASSERT_EQ(real.chunk_count, 1u);
  Node no_chunks = real;
  no_chunks.chunk_count = 0;
  Node two_chunks = real;
  two_chunks.chunk_count = 2;
  // Ten bytes need exactly one chunk, so counts of 0 and 2 are refused. Sizes of 5 and 20 also fit
  // one chunk and pass that check; the mismatch shows when the chunk's ten bytes are held against
  // the claimed size.
  const struct {
    const char* what;
    Node node;
    const char* text;
  } cases[] = {
      {"no chunks for ten bytes", no_chunks, "the file's chunk count does not fit its size"},
      {"two chunks for ten bytes", two_chunks, "the file's chunk count does not fit its size"},
      {"metadata claims fewer bytes",
       with_meta(real, {{"name", "x"}, {"size", 5}, {"mtime", kRemoteMtime}}),
       "the downloaded file does not add up to its size"},
      {"metadata claims more bytes",
       with_meta(real, {{"name", "x"}, {"size", 20}, {"mtime", kRemoteMtime}}),
       "the downloaded file does not add up to its size"},
  };
  const fs::path target = local_ / "kept.txt";
  write_local(target, "local");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The target matches its last-seen state, so a download that went through would replace it.
    // That it still holds "local" shows that the checks come before the move.
    auto done = download("kept.txt", c.node, last_seen_of(target));
    ASSERT_FALSE(done);
    ASSERT_EQ(done.error().kind, SyncError::Kind::Session);
    ASSERT_EQ(done.error().session.kind, Kind::Api);
    EXPECT_EQ(done.error().session.api.kind, ApiError::Kind::BadShape);
    EXPECT_EQ(fmt_sync_error(done.error()).find(c.text) != std::string::npos, true)
        << fmt_sync_error(done.error());
    EXPECT_EQ(testing::slurp(target), "local");
    EXPECT_EQ(testing::names_in(local_.path()), std::vector<std::string>{"kept.txt"});
  }
}

TEST_F(DownloadTest, AChunkUnderAnotherFilesKeyIsACryptoFailure) {
  const Node node = upload("ten bytes!");
  Node wrong = node;
  // The key comes from another upload of the same session: it belongs to the account but does not
  // open this file's chunk. That is reported as a crypto failure, and no part file is left.
  wrong.wrapped_key = upload("other file").wrapped_key;
  auto done = download("f.txt", wrong);
  ASSERT_FALSE(done);
  ASSERT_EQ(done.error().kind, SyncError::Kind::Session);
  EXPECT_EQ(done.error().session.kind, Kind::Crypto);
  EXPECT_TRUE(testing::names_in(local_.path()).empty());

  Node unreadable = node;
  unreadable.meta = "not sealed";
  done = download("f.txt", unreadable);
  ASSERT_FALSE(done);
  ASSERT_EQ(done.error().kind, SyncError::Kind::Session);
  EXPECT_EQ(done.error().session.kind, Kind::Crypto);
}

TEST_F(DownloadTest, AnEmptyFileHasNoChunksAndBecomesAnEmptyFile) {
  const Node node = upload(Bytes{});
  ASSERT_EQ(node.chunk_count, 0u);
  // Clears the requests made by the upload, so that the count below shows that an empty file is
  // made without asking the server for anything.
  ASSERT_TRUE(server_.clear_log());
  auto done = download("empty.txt", node);
  ASSERT_TRUE(done) << failure_text(done);
  EXPECT_EQ(fs::file_size(local_ / "empty.txt"), 0u);
  EXPECT_EQ(done->entry.local_size, 0u);
  EXPECT_EQ(count("GET", "/"), 0u);
}

TEST_F(DownloadTest, RemoteTimesThatCannotBeUsedLeaveTheTimeOfWriting) {
  const Node real = upload("ten bytes!");
  const struct {
    const char* what;
    std::int64_t mtime;
  } cases[] = {
      {"zero", 0}, {"negative", -5000}, {"too large", std::numeric_limits<std::int64_t>::max()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Node node = with_meta(real, {{"name", "x"}, {"size", 10}, {"mtime", c.mtime}});
    // A minute is taken off the folder's own time as slack between the clock and the file system.
    // A file dated zero or before 1970 would fall below this mark.
    const std::int64_t before = mtime_ms_of(local_.path()) - 60'000;
    auto done = download("timed.txt", node, LastSeen{0, 0});
    ASSERT_TRUE(done) << failure_text(done);
    EXPECT_EQ(testing::slurp(local_ / "timed.txt"), "ten bytes!");
    // The entry has to carry the time the file really has on disk, or the next scan would take the
    // file for a changed one.
    EXPECT_EQ(done->entry.local_mtime_ms, mtime_ms_of(local_ / "timed.txt"));
    if (c.mtime <= 0) {
      EXPECT_GT(done->entry.local_mtime_ms, before);
    }
    // The next round needs the name free: its last-seen value does not fit this file, so the file
    // would be kept as a conflicted copy.
    ASSERT_TRUE(fs::remove(local_ / "timed.txt"));
  }
}

TEST_F(DownloadTest, FiveTransientFailuresAreWaitedOutButASixthOrA404IsNot) {
  const Node node = upload("ten bytes!");

  // The file has one chunk, so each attempt is one request. Five failures are followed by waits of
  // 1, 2, 4, 8 and 16 seconds, 31 in all, and the sixth request succeeds.
  ASSERT_TRUE(
      server_.add_fault({{"method", "GET"}, {"path", "/t/*"}, {"status", 503}, {"times", 5}}));
  ASSERT_TRUE(server_.clear_log());
  auto done = download("retried.txt", node);
  ASSERT_TRUE(done) << failure_text(done);
  EXPECT_EQ(testing::slurp(local_ / "retried.txt"), "ten bytes!");
  EXPECT_EQ(clock_.slept(), 31s);
  EXPECT_EQ(count("GET", "/t/"), 6u);

  ASSERT_TRUE(
      server_.add_fault({{"method", "GET"}, {"path", "/t/*"}, {"status", 503}, {"times", 6}}));
  ASSERT_TRUE(server_.clear_log());
  done = download("six.txt", node);
  ASSERT_FALSE(done);
  ASSERT_EQ(done.error().kind, SyncError::Kind::Session);
  ASSERT_EQ(done.error().session.kind, Kind::Api);
  EXPECT_EQ(done.error().session.api.status, 503);
  // slept() adds up over the whole test: another 31 seconds make 62. The sixth failure ends the
  // download without a further wait.
  EXPECT_EQ(clock_.slept(), 62s);
  EXPECT_EQ(count("GET", "/t/"), 6u);

  ASSERT_TRUE(server_.add_fault({{"method", "GET"}, {"path", "/t/*"}, {"status", 404}}));
  ASSERT_TRUE(server_.clear_log());
  done = download("gone.txt", node);
  ASSERT_FALSE(done);
  ASSERT_EQ(done.error().session.kind, Kind::Api);
  EXPECT_EQ(done.error().session.api.status, 404);
  // A 404 is final: one request and no wait, so the sum stays at 62 seconds.
  EXPECT_EQ(clock_.slept(), 62s);
  EXPECT_EQ(count("GET", "/t/"), 1u);
  EXPECT_EQ(testing::names_in(local_.path()), std::vector<std::string>{"retried.txt"});
}

TEST_F(DownloadTest, WithoutBatchesChunksComeThroughTheBlobRequest) {
  // One byte more than a full chunk gives two chunks, hence the two blob requests counted below.
  const Bytes contents = random_bytes(kMiB8 + 1);
  const Node node = upload(contents);
  ASSERT_TRUE(server_.set_batching_off(true));
  ASSERT_TRUE(server_.clear_log());
  auto done = download("blob.bin", node);
  ASSERT_TRUE(done) << failure_text(done);
  EXPECT_TRUE(testing::slurp(local_ / "blob.bin") == text_of(contents));
  EXPECT_EQ(count("GET", "/api/v1/blobs/" + node.id + "/"), 2u);
}

TEST_F(DownloadTest, AStopDuringARetryWaitCancelsAndRemovesThePartFile) {
  const Node node = upload(random_bytes(kMiB8 + 1));
  // The first request passes and the ones after it fail without end, so a part of the file has
  // arrived when the first wait begins.
  ASSERT_TRUE(server_.add_fault(
      {{"method", "GET"}, {"path", "/t/*"}, {"status", 503}, {"skip", 1}, {"times", -1}}));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The stop is set from within the first sleep. At most 100 ms slept shows that the wait is cut
  // into short pieces with a look at the flag between them; a full first wait would take a second.
  clock_.on_sleep([&] { stop->store(true); });
  auto done = download("stopped.bin", node, std::nullopt, stop);
  ASSERT_FALSE(done);
  EXPECT_TRUE(is_cancellation(done.error()));
  EXPECT_LE(clock_.slept(), 100ms);
  EXPECT_TRUE(testing::names_in(local_.path()).empty());
}

// Several chunks in flight (the client's default). The blob request names its chunk in the
// path, so with batching off a fault hits one chunk whichever worker fetches it.
class SeveralChunksTest : public DownloadTest {
 protected:
  // At most ten chunks keep the index to one digit. With more, the prefix for chunk 1 would also
  // match chunk 10 in count().
  static constexpr std::uint64_t kChunks = 5;

  void SetUp() override {
    DownloadTest::SetUp();
    // The tests below need at least two chunks in flight; with one at a time they would say
    // nothing about chunks that overtake each other.
    ASSERT_GE(kChunksInFlight, 2u);
    // Four full chunks and a fifth of 3 bytes. The size tests depend on that short last chunk.
    contents_ = random_bytes((kChunks - 1) * kMiB8 + 3);
    node_ = upload(contents_);
    ASSERT_EQ(node_.chunk_count, kChunks);
    // Batching goes off and the log is cleared after the upload, so what the tests see is the
    // download alone.
    ASSERT_TRUE(server_.set_batching_off(true));
    ASSERT_TRUE(server_.clear_log());
  }

  std::string blob_path(std::uint64_t index) const {
    return fmt::format("/api/v1/blobs/{}/{}", node_.id, index);
  }

  Bytes contents_;
  Node node_;
};

TEST_F(SeveralChunksTest, EachChunkKeepsItsOwnRetriesAndTheFileIsWrittenInOrder) {
  // The first chunk arrives last, and the second needs two retries.
  ASSERT_TRUE(server_.add_fault({{"method", "GET"}, {"path", blob_path(0)}, {"delay_ms", 300}}));
  ASSERT_TRUE(server_.add_fault(
      {{"method", "GET"}, {"path", blob_path(1)}, {"status", 503}, {"times", 2}}));
  // The upload has transfers of its own, which would otherwise count towards the peak.
  ASSERT_TRUE(server_.clear_transfer_peak());
  auto done = download("several.bin", node_);
  ASSERT_TRUE(done) << failure_text(done);
  EXPECT_TRUE(testing::slurp(local_ / "several.bin") == text_of(contents_));
  EXPECT_EQ(done->entry.local_size, contents_.size());
  EXPECT_GE(server_.transfer_peak(), 2);
  EXPECT_LE(server_.transfer_peak(), static_cast<int>(kChunksInFlight));
  // Two retries of one chunk wait 1 and 2 seconds. The other chunks are asked for once each, so a
  // failure of one does not repeat its neighbours.
  EXPECT_EQ(clock_.slept(), 3s);
  for (std::uint64_t i = 0; i < kChunks; ++i) {
    EXPECT_EQ(count("GET", blob_path(i)), i == 1 ? 3u : 1u) << i;
  }
}

TEST_F(SeveralChunksTest, AChunkThatFailsForGoodEndsTheWholeFileAtOnce) {
  // One byte more than a sealed chunk may have. The limit in the message, 8388636, is 28 bytes
  // above the 8388608 plain bytes of a full chunk.
  const std::string too_long(kMaxSealedChunkBytes + 1, 'x');
  const struct {
    const char* what;
    Json fault;
    Kind kind;
    const char* text;
  } cases[] = {
      {"gone", {{"status", 404}, {"path", blob_path(2)}}, Kind::Api, "server error 404"},
      {"a reply longer than a sealed chunk",
       {{"status", 200}, {"body", too_long}, {"path", blob_path(3)}},
       Kind::Api,
       "the reply is longer than the 8388636 bytes it may have"},
      {"a reply too short to be sealed",
       {{"status", 200}, {"body", "short"}, {"path", blob_path(1)}},
       Kind::Crypto,
       ""},
  };
  const fs::path target = local_ / "kept.bin";
  write_local(target, "local");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json fault = c.fault;
    fault["method"] = "GET";
    ASSERT_TRUE(server_.add_fault(fault));
    auto done = download("kept.bin", node_, last_seen_of(target));
    ASSERT_FALSE(done);
    ASSERT_EQ(done.error().kind, SyncError::Kind::Session);
    EXPECT_EQ(done.error().session.kind, c.kind);
    EXPECT_NE(fmt_sync_error(done.error()).find(c.text), std::string::npos)
        << fmt_sync_error(done.error());
    // No wait at all: none of these failures is tried again, even though other chunks were still
    // on their way.
    EXPECT_EQ(clock_.slept(), 0s);
    EXPECT_EQ(testing::slurp(target), "local");
    EXPECT_EQ(testing::names_in(local_.path()), std::vector<std::string>{"kept.bin"});
    // The download may end before a fault has been used up, and what is left would hit the next
    // case.
    ASSERT_TRUE(server_.clear_faults());
  }
}

TEST_F(SeveralChunksTest, ChunksThatDoNotAddUpToTheSizeAreRefused) {
  // The last chunk has 3 bytes. Two bytes less or more still make five chunks, so the chunk count
  // fits and the fault shows when the bytes are added up.
  const struct {
    const char* what;
    std::int64_t size_change;
  } cases[] = {{"the last chunk runs past the size", -2}, {"the chunks end short of it", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Node node =
        with_meta(node_, {{"name", "x"},
                          {"size", static_cast<std::int64_t>(contents_.size()) + c.size_change},
                          {"mtime", kRemoteMtime}});
    auto done = download("short.bin", node);
    ASSERT_FALSE(done);
    EXPECT_NE(fmt_sync_error(done.error()).find("the downloaded file does not add up to its size"),
              std::string::npos)
        << fmt_sync_error(done.error());
    EXPECT_TRUE(testing::names_in(local_.path()).empty());
  }
}

TEST_F(SeveralChunksTest, AStopWhileOneChunkWaitsToRetryEndsTheOthersToo) {
  ASSERT_TRUE(server_.add_fault(
      {{"method", "GET"}, {"path", blob_path(1)}, {"status", 503}, {"times", -1}}));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Chunk 1 fails without end, so it is the one that waits. The stop set during its sleep has to
  // end the whole download, and the single request counted for it shows that no retry followed.
  clock_.on_sleep([&] { stop->store(true); });
  auto done = download("stopped.bin", node_, std::nullopt, stop);
  ASSERT_FALSE(done);
  EXPECT_TRUE(is_cancellation(done.error())) << failure_text(done);
  EXPECT_LE(clock_.slept(), 100ms);
  EXPECT_EQ(count("GET", blob_path(1)), 1u);
  EXPECT_TRUE(testing::names_in(local_.path()).empty());
}

TEST_F(DownloadTest, TheFreeSpaceCheckNeedsTheSizePlusTheMargin) {
  const Node node = upload("ten bytes!");
  // The exact need. One byte less is refused and this value itself is enough, which pins the
  // comparison at its boundary.
  const std::uint64_t needed = 10 + kFreeSpaceMargin;
  std::vector<fs::path> asked;
  std::optional<std::uint64_t> free;
  // Reads free through the reference, so each step below changes the answer by assigning to it,
  // and notes which folder was asked about.
  free_space_ = [&](const fs::path& path) {
    asked.push_back(path);
    return free;
  };

  free = needed - 1;
  auto done = download("sub/f.txt", node);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, SyncError::Kind::DiskFull);
  // Both figures read 210 MB, since the one missing byte disappears in the rounding.
  EXPECT_EQ(done.error().text,
            "Not enough free space on this computer's disk to download it (210 MB needed, 210 MB "
            "free)");
  EXPECT_FALSE(fs::exists(local_ / "sub/f.txt"));

  free = needed;
  done = download("sub/f.txt", node);
  ASSERT_TRUE(done) << failure_text(done);
  free = std::nullopt;  // unknown: go ahead
  done = download("g.txt", node);
  ASSERT_TRUE(done) << failure_text(done);
  // One question for each of the three downloads, about the folder the file goes into and not
  // about the file itself.
  EXPECT_EQ(asked, (std::vector<fs::path>{local_ / "sub", local_ / "sub", local_.path()}));

  // The sum saturates instead of wrapping round to a small need.
  free = 1;
  // The node still has a single chunk, which does not fit this size. The error is DiskFull all the
  // same, so the space check comes before the check of the chunk count.
  done =
      download("huge.txt", with_meta(node, {{"name", "x"},
                                            {"size", std::numeric_limits<std::uint64_t>::max() - 5},
                                            {"mtime", 0}}));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, SyncError::Kind::DiskFull);
}

// Less than a kilobyte shows as 1 KB, even zero. The unit is chosen before rounding, so 999'999
// gives "1000 KB" and not "1 MB". From a billion bytes on there is one decimal.
TEST(SizeText, DecimalUnits) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "1 KB"},
      {400, "1 KB"},
      {999'999, "1000 KB"},
      {1'000'000, "1 MB"},
      {2'600'000, "3 MB"},
      {999'999'999, "1000 MB"},
      {1'000'000'000, "1.0 GB"},
      {1'500'000'000, "1.5 GB"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073.7 GB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
  }
}

TEST(MatchesLastSeen, OnlyTheSameRegularFile) {
  using platform::ItemKind;
  // The size and time of this item are 10 and 5000, and the cases move one of them by a single
  // unit. The kind is checked as well: a folder or link with the same numbers does not match.
  const platform::ItemMetadata file{ItemKind::File, 10, 5000, 0644, false};
  EXPECT_TRUE(matches_last_seen(LastSeen{10, 5000}, file));
  EXPECT_FALSE(matches_last_seen(std::nullopt, file));
  EXPECT_FALSE(matches_last_seen(LastSeen{11, 5000}, file));
  EXPECT_FALSE(matches_last_seen(LastSeen{10, 5001}, file));
  for (const ItemKind kind : {ItemKind::Folder, ItemKind::Symlink, ItemKind::Other}) {
    EXPECT_FALSE(matches_last_seen(LastSeen{10, 5000}, {kind, 10, 5000, 0644, false}));
  }
}

TEST_F(DownloadTest, AFolderIsCreatedWithItsAncestors) {
  // The node comes from the server as a folder, and the helper passes that type on, so the same
  // call makes a directory and fetches no contents.
  auto made = create_folder(*session_, std::nullopt, "Pictures");
  ASSERT_TRUE(made) << fmt_session_error(made.error());
  auto done = download("one/two/Pictures", *made);
  ASSERT_TRUE(done) << failure_text(done);
  EXPECT_TRUE(fs::is_directory(local_ / "one/two/Pictures"));
  EXPECT_TRUE(done->entry.is_dir);
  EXPECT_EQ(done->entry.local_size, 0u);
  EXPECT_EQ(done->entry.local_mtime_ms, mtime_ms_of(local_ / "one/two/Pictures"));
  EXPECT_EQ(done->entry.node_id, made->id);

  // Again over the existing folder: nothing to do, no error.
  EXPECT_TRUE(download("one/two/Pictures", *made));
}

TEST_F(DownloadTest, LinksAndFilesWhereFoldersShouldBeAreRefused) {
  const Node node = upload("ten bytes!");
  platform::testing::TempFolder elsewhere;
  fs::create_directory_symlink(elsewhere.path(), local_ / "link");
  write_local(local_ / "plain", "a file");
  // A link on the way gives EIO even though it leads to a real folder, and a plain file gives
  // ENOTDIR. Were the link followed, the download would land in elsewhere, outside the synced
  // folder.
  const struct {
    const char* relative;
    int code;
  } cases[] = {{"link/f.txt", EIO}, {"link/deeper/f.txt", EIO}, {"plain/f.txt", ENOTDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    auto done = download(c.relative, node);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, SyncError::Kind::Io);
    EXPECT_EQ(done.error().io.code, c.code);
  }
  EXPECT_TRUE(testing::names_in(elsewhere.path()).empty());
  EXPECT_EQ(testing::slurp(local_ / "plain"), "a file");

  auto folder = create_folder(*session_, std::nullopt, "f");
  ASSERT_TRUE(folder);
  // Creating a folder goes through the same check, so it does not pass through the link either.
  auto done = download("link/f", *folder);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, SyncError::Kind::Io);
  EXPECT_TRUE(testing::names_in(elsewhere.path()).empty());
}

TEST_F(DownloadTest, APartFileIsWrittenBesideTheTargetAndALeftoverOneReplaced) {
  const Node node = upload("ten bytes!");
  fs::create_directory(local_ / "dir");
  write_local(local_ / "dir/f.txt", "target");
  // Longer than the ten new bytes, so its tail would show if the part file were overwritten
  // without being emptied first.
  write_local(local_ / "dir/f.txt.vandu-part", "a leftover from a crash, longer than the file");

  // This step alone leaves the target untouched. The part file already has its final contents and
  // time, so what remains is the move onto the target.
  auto part = download_to_part_file(*session_, *root_, node, "dir/f.txt", nullptr);
  ASSERT_TRUE(part) << fmt_session_error(part.error());
  EXPECT_EQ(*part, "dir/f.txt.vandu-part");
  EXPECT_EQ(testing::slurp(local_ / *part), "ten bytes!");
  EXPECT_EQ(mtime_ms_of(local_ / *part), kRemoteMtime);
  EXPECT_EQ(testing::slurp(local_ / "dir/f.txt"), "target");

  // A folder of the part file's name is not removed, and the download fails.
  ASSERT_TRUE(fs::remove(local_ / *part));
  // A folder under the part file's name takes away the place to write. It may hold someone's
  // files, so the download gives up and leaves both it and the target as they are.
  fs::create_directory(local_ / *part);
  part = download_to_part_file(*session_, *root_, node, "dir/f.txt", nullptr);
  ASSERT_FALSE(part);
  EXPECT_EQ(part.error().kind, Kind::Io);
  EXPECT_TRUE(fs::is_directory(local_ / "dir/f.txt.vandu-part"));
  auto done = download("dir/f.txt", node);
  ASSERT_FALSE(done);
  // A failure of the part-file step is of kind Session here, while trouble with the target, as in
  // the tests above, is of kind Io or State.
  EXPECT_EQ(done.error().kind, SyncError::Kind::Session);
  EXPECT_EQ(testing::slurp(local_ / "dir/f.txt"), "target");
}

TEST_F(DownloadTest, AnUnsafeRelativePathIsRefusedBeforeAnything) {
  const Node node = upload("ten bytes!");
  // An empty path, a step to the parent, an empty segment and a dot segment. The folder stays
  // empty, so nothing was created before the path was refused.
  for (const char* relative : {"", "../f.txt", "a//f.txt", "a/./f.txt"}) {
    SCOPED_TRACE(relative);
    auto done = download(relative, node);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, SyncError::Kind::State);
  }
  EXPECT_TRUE(testing::names_in(local_.path()).empty());
}

}  // namespace
}  // namespace vandu

namespace vandu {
namespace {

// The comparison that spares a conflicted copy: equal only when every byte is, and only for a
// local file still as the scan saw it; a difference in the last chunk counts as well.
TEST_F(DownloadTest, SameContentsAreTheSameBytesOfTheFileAsScanned) {
  // Two chunks, the second of 10 bytes, so a difference in the last byte is found only if the
  // comparison goes on past the first chunk.
  const Bytes contents = random_bytes(kMiB8 + 10);
  const Node node = upload(contents);
  Bytes last_byte_differs = contents;
  // Flips one bit, so the byte differs whatever the random value was.
  last_byte_differs.back() ^= 1;
  struct Case {
    const char* what;
    Bytes local;
    bool touched_after_scan;
    bool same;
  };
  const Case cases[] = {{"the same bytes", contents, false, true},
                        {"the last byte differs", last_byte_differs, false, false},
                        {"shorter", Bytes(contents.begin(), contents.end() - 1), false, false},
                        {"written after the scan", contents, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_local(local_ / "file.bin", text_of(c.local));
    const fs::path path = local_ / "file.bin";
    // Taken from the file just written, as a scan would see it: time, size, not a folder.
    const LocalItem scanned{mtime_ms_of(path), static_cast<std::uint64_t>(fs::file_size(path)),
                            false};
    if (c.touched_after_scan) {
      // Moves the time on by 5 seconds with the bytes left equal. The answer is still no, because
      // the file is not the one the scan saw.
      set_mtime_ms(path, scanned.mtime_ms + 5000);
    }
    auto same = compare("file.bin", node, scanned);
    ASSERT_TRUE(same) << fmt_sync_error(same.error());
    EXPECT_EQ(*same, c.same);
  }

  // Too large to compare: nothing is fetched.
  write_local(local_ / "file.bin", text_of(contents));
  // The size is a claim one byte over the limit; the file on disk is small. The empty log below
  // shows that the scanned size alone decides.
  const LocalItem huge{mtime_ms_of(local_ / "file.bin"), kSameContentsLimit + 1, false};
  ASSERT_TRUE(server_.clear_log());
  // The result is compared as a whole with false, so an error would fail this line too.
  EXPECT_EQ(compare("file.bin", node, huge), false);
  EXPECT_EQ(server_.log().size(), 0u);

  // A chunk that cannot be fetched is an error, not a difference.
  const LocalItem scanned{mtime_ms_of(local_ / "file.bin"), contents.size(), false};
  // The local file matches the scan again and its size fits, so the comparison gets as far as
  // asking for a chunk. The failure must come back as an error, since a plain no would lead to a
  // needless conflicted copy.
  ASSERT_TRUE(server_.add_fault({{"method", "GET"}, {"path", "/t/*"}, {"status", 404}}));
  auto failed = compare("file.bin", node, scanned);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, SyncError::Kind::Session);
}

}  // namespace
}  // namespace vandu
