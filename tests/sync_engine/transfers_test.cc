// The transfer workers against the test server: how many run, the phase they report, what a
// lost sign-in, a full storage and a stop do to the jobs not yet started, and the checkpoint
// of the base state during a long phase.
#include "core/sync_engine/transfers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/sync_engine/base_state.h"
#include "core/sync_engine/space_reservations.h"
#include "core/upload/upload.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/sync_root.h"
#include "tests/support/file_probe.h"
#include "tests/support/forwarding_root.h"
#include "tests/support/signed_in.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_server.h"

namespace vandu {
namespace {

using namespace std::chrono_literals;

// Runs lists of transfer jobs through run_transfers against a local test server and checks what
// comes back. A test fills remote_ with put_remote and the synced folder with put_local, sets
// faults on the server to delay or fail chosen requests, then calls run(). Results land in
// summary_, base_ and progress_, and in the synced folder itself, and are read once run() has
// returned. Waits go through a fake clock, whose sleep hook lets a test act in the middle of a
// transfer.
class TransfersTest : public ::testing::Test {
 protected:
  // The session comes first because put_remote and run() dereference it. A fatal failure here
  // keeps the test body from running, so the bodies don't check session_ or root_ again.
  void SetUp() override {
    session_ = testing::signed_in_session(server_, email_, &clock_);
    ASSERT_TRUE(session_);
    auto root = platform::LocalSyncRoot::open(synced_.path());
    ASSERT_TRUE(root);
    root_ = std::move(*root);
    folder_.local_path = synced_.path();
    // The state file lives outside the synced folder, so that folder holds only what the jobs and
    // the tests put there.
    folder_.state_path = data_.path() / "state.json";
    // control_ shares these two objects with the fixture, so a test can set the stop flag while
    // run() is still busy and read the progress afterwards.
    control_.recent = progress_;
    control_.stop = stop_;
  }

  // A file on the web named `name` with `contents`, put into the remote tree.
  void put_remote(const std::string& name, const std::string& contents) {
    // The source is written outside the synced folder, so a file found there later must have come
    // from a download.
    const auto source = sources_.path() / name;
    std::filesystem::create_directories(source.parent_path());
    std::ofstream(source, std::ios::binary) << contents;
    auto node = upload_file(*session_, std::nullopt, source);
    ASSERT_TRUE(node) << fmt_session_error(node.error());
    // The folder part of a name counts only in this key: "a/1.txt" and "5.txt" are uploaded with
    // the same nullopt argument. A DownloadJob has to carry the same string to find its entry.
    remote_.insert_or_assign(name, RemoteEntry(std::move(*node), ItemType::File));
  }

  // A new local file in the synced folder, as an upload job.
  UploadJob put_local(const std::string& name, const std::string& contents) {
    // No folders are created here, so the name must be a plain file name or lie in a folder that
    // exists already. The job takes its size from the contents, which must therefore match what is
    // written.
    std::ofstream(synced_.path() / name, std::ios::binary) << contents;
    return UploadJob{name, 0, contents.size(), ItemType::File};
  }

  void fault(Json description) { ASSERT_TRUE(server_.add_fault(description)); }

  void run(std::vector<TransferJob> jobs, platform::SyncRoot* root = nullptr) {
    RemoteFolderResolver folders(*session_);
    const PassEnvironment env = default_pass_environment(*session_);
    // The context is built from env and folders on this stack frame, so no worker may still use it
    // once run_transfers has returned.
    const PassContext pass{
        *session_, folder_,        root != nullptr ? *root : *root_, control_, env, known_,
        folders,   progress_.get()};
    run_transfers(pass, remote_, std::move(jobs), base_, summary_);
  }

  const std::string email_ = "transfers@example.com";
  // Members are destroyed in reverse order: session_ goes before the server and clock it was made
  // with, and root_ before the folder it was opened on. Keep this order when adding members.
  platform::FakeClock clock_;
  testing::ScopedTestServer server_;
  platform::testing::TempFolder synced_;
  platform::testing::TempFolder sources_;
  platform::testing::TempFolder data_;
  SessionRef session_;
  std::unique_ptr<platform::LocalSyncRoot> root_;
  SyncFolder folder_;
  PassControl control_;
  std::shared_ptr<SharedProgress> progress_ = std::make_shared<SharedProgress>();
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  RemoteTree remote_;
  KnownFolderIds known_;
  BaseState base_;
  SyncSummary summary_;
};

TEST_F(TransfersTest, TenDownloadsRunOnFourWorkers) {
  std::vector<TransferJob> jobs;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "file-" + std::to_string(i) + ".txt";
    put_remote(name, "contents of " + name);
    jobs.push_back(DownloadJob{name});
  }
  // Slow chunk fetches, so that every worker is busy at the same time.
  fault({{"method", "GET"}, {"path", "/t/*"}, {"delay_ms", 150}, {"times", 10}});
  // Cleared after the files are put up, so that the peak covers only what run() does.
  ASSERT_TRUE(server_.clear_transfer_peak());
  run(std::move(jobs));

  EXPECT_EQ(server_.transfer_peak(), 4);
  EXPECT_EQ(summary_.downloaded, 10u);
  EXPECT_TRUE(summary_.errors.empty());
  EXPECT_TRUE(summary_.problems.empty());
  ASSERT_EQ(base_.entries.size(), 10u);
  for (const auto& [path, entry] : base_.entries) {
    EXPECT_EQ(entry.node_id, remote_.at(path).node().to_node().id);
    EXPECT_EQ(testing::slurp(synced_.path() / path), "contents of " + path);
  }
  const std::optional<ProgressInfo> info = progress_->current();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->verb, "Downloading");
  EXPECT_EQ(info->total, 10u);
  EXPECT_EQ(info->done, 10u);
  // The progress can still be read after the phase, with each job counted as done and none left
  // active.
  EXPECT_EQ(info->active, 0u);
  ASSERT_EQ(summary_.activity.size(), 10u);
  EXPECT_EQ(summary_.activity[0].kind, ActivityKind::Downloaded);
}

// The renames and folder syncs of a root, in the order they happened.
class RecordingRoot : public testing::ForwardingRoot {
 public:
  using ForwardingRoot::ForwardingRoot;

  std::expected<void, platform::OsError> rename(std::string_view from, std::string_view to,
                                                platform::RenameMode mode) override {
    // Recorded before the real call, so a rename that fails is listed too. Only the destination is
    // kept.
    record("rename " + std::string(to));
    return real_.rename(from, to, mode);
  }
  std::expected<void, platform::OsError> sync_folder(std::string_view relative) override {
    record("sync " + std::string(relative));
    return real_.sync_folder(relative);
  }
  // Returns a copy made under the lock, so the caller can walk it without holding the mutex.
  std::vector<std::string> calls() VANDU_EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    return calls_;
  }

 private:
  // Workers call in from several threads. The lock covers only the append and is released before
  // the real file operation, so recording doesn't make the workers take turns on the disk.
  void record(std::string call) VANDU_EXCLUDES(mu_) {
    platform::MutexLock lock(mu_);
    calls_.push_back(std::move(call));
  }
  platform::Mutex mu_;
  std::vector<std::string> calls_ VANDU_GUARDED_BY(mu_);
};

TEST_F(TransfersTest, DownloadsSyncEachFolderOnceAfterTheirLastRename) {
  std::vector<TransferJob> jobs;
  // Three folders with more than one file in two of them: three files in a, one in b and two at
  // the top, whose folder is recorded as "sync " with nothing after it.
  for (const std::string name : {"a/1.txt", "a/2.txt", "a/3.txt", "b/4.txt", "5.txt", "6.txt"}) {
    put_remote(name, "contents of " + name);
    jobs.push_back(DownloadJob{name});
  }
  RecordingRoot root(*root_);
  run(std::move(jobs), &root);
  ASSERT_EQ(summary_.downloaded, 6u);

  const std::vector<std::string> calls = root.calls();
  std::vector<std::string> syncs;
  std::size_t last_rename = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].starts_with("sync ")) {
      syncs.push_back(calls[i]);
    } else {
      last_rename = i;
    }
  }
  // Sorted because the test doesn't fix the order of the folders among themselves, only that each
  // is synced once.
  std::sort(syncs.begin(), syncs.end());
  EXPECT_EQ(syncs, (std::vector<std::string>{"sync ", "sync a", "sync b"}));
  EXPECT_TRUE(calls[last_rename + 1].starts_with("sync ")) << calls.size();
  // All calls after the last rename are syncs, and there are three in total, so none came earlier.
  // With six renames and three syncs the last rename is at index 5, and 9 - 5 - 1 = 3.
  EXPECT_EQ(calls.size() - last_rename - 1, 3u);
}

TEST_F(TransfersTest, OneEachWayIsSyncingOnTwoWorkers) {
  put_remote("down.txt", "from the web");
  ASSERT_TRUE(server_.clear_transfer_peak());
  run({DownloadJob{"down.txt"}, put_local("up.txt", "from here")});

  // An upper bound only: nothing slows these two transfers, so they may or may not overlap.
  EXPECT_LE(server_.transfer_peak(), 2);
  EXPECT_EQ(summary_.downloaded, 1u);
  EXPECT_EQ(summary_.uploaded, 1u);
  EXPECT_EQ(progress_->current()->verb, "Syncing");
  ASSERT_TRUE(base_.entries.contains("up.txt"));
  EXPECT_FALSE(base_.entries.at("up.txt").is_dir);
  // "from here" is nine bytes long.
  EXPECT_EQ(base_.entries.at("up.txt").local_size, 9u);
  EXPECT_EQ(testing::slurp(synced_.path() / "down.txt"), "from the web");
}

TEST_F(TransfersTest, ADownloadNoLongerInTheTreeIsAProblem) {
  // remote_ is empty here, so the job fails on the lookup. That counts as a problem of this one
  // path, and the phase still reports its verb.
  run({DownloadJob{"gone.txt"}});
  ASSERT_EQ(summary_.problems.size(), 1u);
  EXPECT_EQ(summary_.problems[0].path, "gone.txt");
  EXPECT_EQ(summary_.problems[0].text, "state file error: gone.txt: no longer on the web");
  EXPECT_EQ(progress_->current()->verb, "Downloading");
}

TEST_F(TransfersTest, AFullStorageSkipsLaterUploadsButNotDownloads) {
  for (const char* name : {"d1", "d2", "d3", "d4"}) {
    put_remote(name, name);
  }
  fault({{"method", "POST"},
         {"path", "/api/v1/nodes/file"},
         {"status", 403},
         {"body", {{"error", "quota_exceeded"}, {"message", "storage full"}}}});
  // Downloads take long enough that the later uploads start after the quota failure.
  fault({{"method", "GET"}, {"path", "/t/*"}, {"delay_ms", 300}, {"times", 4}});
  // The order matters. With four workers, u1 and d1 to d3 start first; u1 fails at once and frees
  // its worker for d4, so u2 has to wait for a download of 300 ms, when the full storage is
  // already known.
  run({put_local("u1", "first"), DownloadJob{"d1"}, DownloadJob{"d2"}, DownloadJob{"d3"},
       DownloadJob{"d4"}, put_local("u2", "second"), put_local("u3", "third")});

  EXPECT_TRUE(summary_.storage_full);
  // Three uploads are held up by the full storage, but it is reported once and not for each file.
  EXPECT_EQ(summary_.warnings.size(), 1u);
  EXPECT_EQ(summary_.downloaded, 4u);
  EXPECT_EQ(summary_.uploaded, 0u);
  EXPECT_FALSE(base_.entries.contains("u2"));
  EXPECT_FALSE(summary_.stopped);
}

TEST_F(TransfersTest, ALostSignInSkipsEveryJobNotYetStarted) {
  std::vector<TransferJob> jobs;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "f" + std::to_string(i);
    put_remote(name, name);
    jobs.push_back(DownloadJob{name});
  }
  // Only f0's request for download URLs is refused. The other files could still be fetched, so
  // whatever is missing at the end was skipped because of the lost sign-in.
  fault({{"method", "POST"},
         {"path", "/api/v1/nodes/" + remote_.at("f0").node().to_node().id + "/download-urls"},
         {"status", 401},
         {"body", {{"error", "unauthorized"}, {"message", "signed out elsewhere"}}}});
  fault({{"method", "GET"}, {"path", "/t/*"}, {"delay_ms", 300}, {"times", 10}});
  run(std::move(jobs));

  EXPECT_TRUE(summary_.signed_out);
  EXPECT_EQ(summary_.signed_out_reason, "signed out elsewhere");
  ASSERT_EQ(summary_.errors.size(), 1u);
  EXPECT_TRUE(summary_.errors[0].starts_with("f0: server error 401")) << summary_.errors[0];
  // At most the three jobs that other workers had already started finish.
  EXPECT_LE(summary_.downloaded, 3u);
  // A job that was skipped or failed must leave no entry, or the base state would claim a file
  // that never arrived.
  EXPECT_EQ(base_.entries.size(), summary_.downloaded);
  EXPECT_FALSE(base_.entries.contains("f9"));
}

TEST_F(TransfersTest, AStopCancelsTransfersInProgressAndStartsNoMore) {
  std::vector<TransferJob> jobs;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "f" + std::to_string(i);
    put_remote(name, name);
    jobs.push_back(DownloadJob{name});
  }
  fault({{"method", "GET"}, {"path", "/t/*"}, {"status", 503}, {"times", -1}});
  // The hook runs when a transfer waits on the clock after a 503, so the stop arrives while
  // downloads are in progress and not before the first one starts.
  clock_.on_sleep([this] { stop_->store(true); });
  run(std::move(jobs));

  EXPECT_TRUE(summary_.stopped);
  EXPECT_EQ(summary_.downloaded, 0u);
  // Cancelled transfers are reported through the stopped flag alone, not as errors or problems of
  // their files.
  EXPECT_TRUE(summary_.errors.empty());
  EXPECT_TRUE(summary_.problems.empty());
  EXPECT_TRUE(base_.entries.empty());
  for (int i = 0; i < 8; ++i) {
    EXPECT_FALSE(std::filesystem::exists(synced_.path() / ("f" + std::to_string(i))));
  }
}

// A disk of `capacity` bytes that holds nothing but the synced folder: its free space is what
// the files in the folder (part files included) leave.
FreeSpaceFunction disk_of(std::uint64_t capacity, const std::filesystem::path& folder) {
  return [capacity, folder](const std::filesystem::path&) -> std::optional<std::uint64_t> {
    std::uint64_t used = 0;
    std::error_code ec;
    // Workers create and rename files during this walk, so the error_code overloads are used: an
    // entry that vanishes ends the walk or counts as 0 instead of throwing inside a worker.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code size_error;
      const std::uint64_t size = it->file_size(size_error);
      used += size_error ? 0 : size;
    }
    // The min keeps the unsigned subtraction from wrapping: with a capacity of 100 and 120 used,
    // the result is 0 and not a huge number.
    return capacity - std::min(capacity, used);
  };
}

// Downloads side by side on a nearly full disk: each one's check counts what the others will
// still write, so they never overrun the margin together; what fits one at a time arrives, one
// after the other.
TEST_F(TransfersTest, ParallelDownloadsCountTheRoomOfEachOther) {
  const std::uint64_t size = 1000;
  struct Case {
    std::uint64_t capacity;
    std::uint32_t arrive;
  };
  // Above the margin there is room for 1500 bytes, then for 2500. In the first case one file of
  // 1000 leaves 500, too little for the other; in the second both fit and 500 remain.
  const Case cases[] = {{kFreeSpaceMargin + size + size / 2, 1},
                        {kFreeSpaceMargin + 2 * size + size / 2, 2}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    summary_ = SyncSummary();
    const std::string a = "a" + std::to_string(++round);
    const std::string b = "b" + std::to_string(round);
    put_remote(a, std::string(size, 'a'));
    put_remote(b, std::string(size, 'b'));
    // Files left from the round before would count as used space in disk_of. The root is opened
    // again because the folder it was opened on has been removed.
    std::filesystem::remove_all(synced_.path());
    std::filesystem::create_directories(synced_.path());
    auto root = platform::LocalSyncRoot::open(synced_.path());
    ASSERT_TRUE(root);
    root_ = std::move(*root);
    control_.free_space = disk_of(c.capacity, synced_.path());
    // Slow chunk fetches: both downloads are under way at once.
    fault({{"method", "GET"}, {"path", "/t/*"}, {"delay_ms", 300}, {"times", 2}});
    run({DownloadJob{a}, DownloadJob{b}});
    // In the first round one download is turned away, which can leave part of the delay fault
    // unused; it must not carry over into the next round.
    ASSERT_TRUE(server_.clear_faults());

    EXPECT_EQ(summary_.downloaded, c.arrive);
    EXPECT_TRUE(summary_.errors.empty());
    if (c.arrive == 1) {
      ASSERT_EQ(summary_.problems.size(), 1u);
      EXPECT_TRUE(summary_.problems[0].text.starts_with(
          "Not enough free space on this computer's disk to download it"))
          << summary_.problems[0].text;
    } else {
      EXPECT_TRUE(summary_.problems.empty());
    }
  }
}

TEST(SpaceReservations, AWaitEndsWithTheOtherDownloadOrWithAStop) {
  const FreeSpaceFunction free = [](const std::filesystem::path&) {
    return std::optional<std::uint64_t>(kFreeSpaceMargin + 1500);
  };
  SpaceReservations space;
  std::atomic<bool> stop{false};
  auto first = space.reserve(free, "/", 1000, &stop);
  ASSERT_TRUE(first);
  // Kept in an optional so that the test can give up the reservation at a chosen moment with
  // reset().
  std::optional<SpaceReservations::Hold> held(std::move(*first));
  // 1501 is more than the 1500 bytes above the margin, so it could not fit even alone. It has to
  // fail at once: waiting would hang here, since this same thread holds the first reservation.
  auto too_big = space.reserve(free, "/", 1501, &stop);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().kind, SyncError::Kind::DiskFull);

  // Fits on its own, not beside the first: waits for it.
  std::optional<std::expected<SpaceReservations::Hold, SyncError>> second;
  std::thread waiting([&] { second.emplace(space.reserve(free, "/", 1000, &stop)); });
  // Either order of the threads passes: if the reset comes before the second reserve, that call
  // finds the room free and doesn't wait.
  held.reset();
  waiting.join();
  ASSERT_TRUE(second && *second);

  std::optional<std::expected<SpaceReservations::Hold, SyncError>> third;
  // second still holds its 1000 bytes, leaving 500, so only the stop can end this wait.
  std::thread stopped([&] { third.emplace(space.reserve(free, "/", 1000, &stop)); });
  // Setting the flag notifies nobody, so the waiting call has to notice it by itself; otherwise
  // the join below would never return.
  stop = true;
  stopped.join();
  ASSERT_TRUE(third && !*third);
  EXPECT_TRUE(is_cancellation(third->error()));
}

TEST_F(TransfersTest, ALongPhaseSavesTheBaseStateAsItGoes) {
  put_remote("slow.txt", "slow");
  put_remote("quick.txt", "quick");
  // One retry of a chunk; its wait also moves the clock on past the checkpoint interval.
  fault({{"method", "GET"}, {"path", "/t/*"}, {"status", 503}, {"times", 1}});
  clock_.on_sleep([this] { clock_.advance(kCheckpointInterval); });
  run({DownloadJob{"slow.txt"}, DownloadJob{"quick.txt"}});

  EXPECT_EQ(summary_.downloaded, 2u);
  auto saved = load_base_state(folder_.state_path, email_);
  ASSERT_TRUE(saved);
  // Which of the two downloads was recorded when the checkpoint was written depends on timing, so
  // the test asks only for some entry.
  EXPECT_FALSE(saved->entries.empty());
}

TEST_F(TransfersTest, AShortPhaseLeavesTheSavingToThePass) {
  put_remote("quick.txt", "quick");
  // No fault forces a wait and no hook moves the clock on here, so no checkpoint falls due and the
  // state file must not appear.
  run({DownloadJob{"quick.txt"}});
  EXPECT_EQ(summary_.downloaded, 1u);
  EXPECT_FALSE(std::filesystem::exists(folder_.state_path));
}

}  // namespace
}  // namespace vandu
