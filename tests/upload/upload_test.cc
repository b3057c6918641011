// Uploads against the test server, read back by an independent reader: sizes around the chunk
// boundary, batches, resumption after a transient failure, stops, the fallbacks of the
// address batches, files that change while they are read, and completions of unknown outcome.
#include "core/upload/upload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/crypto/random.h"
#include "core/progress/progress.h"
#include "tests/exif/exif_images.h"
#include "tests/support/signed_in.h"
#include "tests/support/stored_file.h"
#include "tests/support/temp_folder.h"

namespace vandu {
namespace {

using namespace std::chrono_literals;
using Kind = SessionError::Kind;

// The contents of a full chunk. Sizes in the tests are built from it, so that a byte more or less
// falls on a known side of the boundary.
constexpr std::uint64_t kMiB8 = 8388608;

// GoogleTest makes a new fixture for each test, so the server, clock, folder and session are not
// shared between tests. The session is given a pointer to the clock; as the last member it is
// destroyed first, while the clock still exists.
class UploadTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests may dereference session_
  // without checking it.
  void SetUp() override {
    session_ = testing::signed_in_session(server_, email_, &clock_);
    ASSERT_TRUE(session_);
  }

  // Replaces a file of the same name, which the tests with changed files rely on. The stream
  // closes on return, so the contents have left its buffer before the caller uses the path.
  std::filesystem::path write_file(const std::string& name, const Bytes& contents) {
    const auto path = folder_ / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(contents.data()),
              static_cast<std::streamsize>(contents.size()));
    return path;
  }

  // Requests whose method and path start as given.
  std::size_t count(std::string_view method, std::string_view path_prefix) {
    std::size_t n = 0;
    for (const Json& entry : server_.log()) {
      // The comparison adds 1 or 0. The log reaches back to the last clear_log(), so a test that
      // counts requests clears it just before the upload in question.
      n += entry["method"] == method && entry["path"].get<std::string>().starts_with(path_prefix);
    }
    return n;
  }

  // The assertion returns from this helper only; a refused request marks the test as failed, but
  // its body goes on.
  void control(const std::string& path, const Json& body) {
    ASSERT_TRUE(server_.post_control(path, body)) << path;
  }

  // Asked of the server and not of the session, so it shows what an upload really left behind in
  // the account.
  Json nodes() { return testing::account_nodes(server_, email_); }

  // One chunk in flight, so that a fault's count of passing requests names the chunk it fails
  // and one chunk's retry schedule is all that moves the clock.
  void send_one_chunk_at_a_time() {
    // The client is copied, changed and put into a new session with the same email and key. The
    // old session is read before the assignment lets go of it. Call this first in a test, before
    // anything else is set on session_.
    ApiClient client = session_->client();
    client.chunks_in_flight = 1;
    session_ =
        std::make_shared<ApiSession>(std::move(client), session_->email(), session_->master_key());
  }

  const std::string email_ = "uploader@example.com";
  platform::FakeClock clock_;
  testing::ScopedTestServer server_;
  platform::testing::TempFolder folder_;
  SessionRef session_;
};

TEST_F(UploadTest, RoundTripsAroundTheChunkBoundary) {
  // Either side of both edges: no chunk for 0 bytes, one for 1 byte and for exactly 8 MiB, two for
  // one byte more.
  const std::uint64_t sizes[] = {0, 1, kMiB8, kMiB8 + 1};
  for (const std::uint64_t size : sizes) {
    SCOPED_TRACE(size);
    const Bytes contents = random_bytes(size);
    const auto path = write_file("file-" + std::to_string(size) + ".bin", contents);
    auto node = upload_file(*session_, std::nullopt, path);
    ASSERT_TRUE(node) << fmt_session_error(node.error());
    EXPECT_EQ(node->chunk_count, chunk_count_for(size));
    // The size the node reports is the stored one: 8388609 bytes in two chunks make 8388609 + 56 =
    // 8388665. The plain size is in the metadata, checked below.
    EXPECT_EQ(node->size, size + 28 * chunk_count_for(size));
    EXPECT_EQ(node->chunk_size, kMiB8);
    EXPECT_FALSE(node->parent_id);

    auto stored = testing::read_stored_file(server_, *session_, node->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->node["state"], "complete");
    EXPECT_EQ(stored->contents, contents);
    EXPECT_EQ(stored->meta["name"], path.filename().string());
    EXPECT_EQ(stored->meta["mime"], "application/octet-stream");
    EXPECT_EQ(stored->meta["size"], size);
    // The bound tells milliseconds from seconds: a present-day time in seconds is about a thousand
    // times smaller and would fail.
    EXPECT_GT(stored->meta["mtime"].get<std::int64_t>(), 1600000000000);
    EXPECT_FALSE(stored->meta.contains("taken"));
  }
}

TEST_F(UploadTest, FortyChunksTakeTwoAddressBatches) {
  // Five bytes short of 40 full chunks, so the last chunk is a partial one and the count is still
  // 40. Two address requests for them mean that one batch does not cover them all.
  const Bytes contents = random_bytes(40 * kMiB8 - 5);
  const auto path = write_file("big.bin", contents);
  ASSERT_TRUE(server_.clear_log());
  auto node = upload_file(*session_, std::nullopt, path);
  ASSERT_TRUE(node) << fmt_session_error(node.error());
  EXPECT_EQ(count("POST", "/api/v1/nodes/" + node->id + "/upload-url"), 2u);
  EXPECT_EQ(count("PUT", "/t/"), 40u);
  auto stored = testing::read_stored_file(server_, *session_, node->id);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->contents == contents);
}

TEST_F(UploadTest, SeveralChunksAreInFlightAtOnceWithinTheirBound) {
  // Twice the bound and a short chunk on top, so the workers have to take up new chunks while
  // others are still being sent.
  const Bytes contents = random_bytes(2 * kChunksInFlight * kMiB8 + 7);
  const auto path = write_file("parallel.bin", contents);
  // Each PUT takes long enough that the next ones are read, sealed and sent beside it.
  ASSERT_TRUE(
      server_.add_fault({{"method", "PUT"}, {"path", "/t/*"}, {"delay_ms", 300}, {"times", -1}}));
  ASSERT_TRUE(server_.clear_transfer_peak());
  ASSERT_TRUE(server_.clear_log());
  auto node = upload_file(*session_, std::nullopt, path);
  ASSERT_TRUE(node) << fmt_session_error(node.error());
  // At least 2 proves that PUTs overlapped, and the upper limit that no more than the permitted
  // number did. The peak was cleared above, so it covers this upload alone.
  const int peak = server_.transfer_peak();
  EXPECT_GE(peak, 2);
  EXPECT_LE(peak, static_cast<int>(kChunksInFlight));
  EXPECT_EQ(count("PUT", "/t/"), chunk_count_for(contents.size()));
  EXPECT_EQ(count("POST", "/api/v1/nodes/" + node->id + "/upload-url"), 1u);
  // The completion comes after every chunk is stored.
  const Json log = server_.log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["path"], "/api/v1/nodes/" + node->id + "/complete");
  EXPECT_TRUE(testing::read_stored_file(server_, *session_, node->id)->contents == contents);
}

TEST_F(UploadTest, ProgressCountsTheChunksStoredWithoutAGapFromTheFirst) {
  // Six full chunks and one of 3 bytes, seven in all. The odd tail gives away a count that
  // includes the last chunk too early.
  const Bytes contents = random_bytes(6 * kMiB8 + 3);
  const auto path = write_file("progress.bin", contents);
  auto progress = std::make_shared<SharedProgress>();
  session_->set_progress_sink(progress);
  begin_progress(*progress, "Uploading", 1);
  std::mutex seen_mu;
  std::vector<std::uint64_t> seen;
  std::atomic<bool> done = false;
  // Samples the progress from outside about once a millisecond while the upload runs. It may miss
  // values, so the checks below hold for whichever values it caught.
  std::thread watcher([&] {
    while (!done) {
      progress->with_current([&](std::optional<ProgressInfo>& current) {
        if (current && current->current_bytes_done) {
          std::lock_guard lock(seen_mu);
          seen.push_back(*current->current_bytes_done);
        }
      });
      std::this_thread::sleep_for(1ms);
    }
  });
  auto node = upload_file(*session_, std::nullopt, path);
  // The thread is stopped and joined before the first assertion, because a fatal one returns from
  // the test and destroying a joinable std::thread ends the program. After the join, seen can be
  // read without the lock.
  done = true;
  watcher.join();
  ASSERT_TRUE(node) << fmt_session_error(node.error());
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // Allowed are whole chunks counted from the first, such as 2 * 8388608 = 16777216, or the full
  // size. Had the 3-byte tail been counted as soon as it was stored, a value such as 8388611 could
  // appear and fail here.
  for (const std::uint64_t bytes : seen) {
    EXPECT_TRUE(bytes % kMiB8 == 0 || bytes == contents.size()) << bytes;
  }
  // The whole transfer is one worker of the pass, whichever threads sent its chunks.
  progress->with_current([&](std::optional<ProgressInfo>& current) {
    ASSERT_TRUE(current);
    EXPECT_EQ(current->active, 1u);
    EXPECT_EQ(current->current_bytes_done, contents.size());
    EXPECT_EQ(current->current_bytes_total, contents.size());
  });
}

TEST_F(UploadTest, WithSeveralChunksInFlightATransientFailureResumesAtTheFirstChunkNotStored) {
  const Bytes contents = random_bytes(10 * kMiB8);
  const auto path = write_file("resume.bin", contents);
  // The first PUTs to arrive pass (which chunks they carry depends on the workers' pace), then
  // every PUT fails.
  ASSERT_TRUE(server_.add_fault({{"method", "PUT"},
                                 {"path", "/t/*"},
                                 {"status", 503},
                                 {"skip", kChunksInFlight},
                                 {"times", -1}}));
  auto failed = upload_file(*session_, std::nullopt, path);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().api.status, 503);
  ASSERT_EQ(nodes().size(), 1u);
  const std::string kept = nodes()[0]["id"];
  // Counts the chunks stored without a gap from chunk 0. Were 0, 1 and 3 stored, this would stop
  // at 2, and the resume would send the 8 chunks from 2 to 9, chunk 3 among them for a second
  // time.
  std::uint64_t first_missing = 0;
  while (first_missing < 10 && server_.stored_chunk(kept, first_missing)) {
    ++first_missing;
  }
  ASSERT_LT(first_missing, 10u);

  // The fault has no end of its own (times is -1), so the resume could not succeed until it is
  // removed.
  ASSERT_TRUE(server_.clear_faults());
  ASSERT_TRUE(server_.clear_log());
  auto resumed = upload_file(*session_, std::nullopt, path);
  ASSERT_TRUE(resumed) << fmt_session_error(resumed.error());
  // The same id and no create request show that the upload went on with the node kept from the
  // failed attempt.
  EXPECT_EQ(resumed->id, kept);
  EXPECT_EQ(count("POST", "/api/v1/nodes/file"), 0u);
  // The resume sends every chunk from the first one not stored, those stored after it again.
  EXPECT_EQ(count("PUT", "/t/"), 10u - first_missing);
  EXPECT_TRUE(testing::read_stored_file(server_, *session_, kept)->contents == contents);
}

TEST_F(UploadTest, AStopWhileChunksAreInFlightTakesNoFurtherChunkAndPurgesTheNode) {
  const auto path = write_file("stopped.bin", random_bytes(3 * kChunksInFlight * kMiB8));
  ASSERT_TRUE(
      server_.add_fault({{"method", "PUT"}, {"path", "/t/*"}, {"delay_ms", 300}, {"times", -1}}));
  ASSERT_TRUE(server_.clear_log());
  std::atomic<bool> stop = false;
  // Real time, not the fake clock: the stop comes at 100 ms, while the first PUTs are still held
  // for 300 ms. At most one round of chunks can have been sent by then, though the file has three
  // rounds of them.
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop = true;
  });
  auto result = upload_file_cancellable(*session_, std::nullopt, path, &stop);
  stopper.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::Cancelled);
  EXPECT_LE(count("PUT", "/t/"), kChunksInFlight);
  // A stop is final, unlike a transient failure: the node is removed and nothing is left to
  // resume.
  EXPECT_TRUE(nodes().empty());
}

TEST_F(UploadTest, ATransientFailureOnChunkFiveResumesWithTheMissingChunksOnly) {
  send_one_chunk_at_a_time();
  const Bytes contents = random_bytes(10 * kMiB8);
  const auto path = write_file("resume.bin", contents);
  // With one chunk in flight the five PUTs let through are chunks 0 to 4, and chunk 5 meets the
  // fault on each of its attempts.
  ASSERT_TRUE(server_.add_fault(
      {{"method", "PUT"}, {"path", "/t/*"}, {"status", 503}, {"skip", 5}, {"times", -1}}));
  auto failed = upload_file(*session_, std::nullopt, path);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Kind::Api);
  EXPECT_EQ(failed.error().api.status, 503);
  EXPECT_EQ(count("PUT", "/t/"), 5u + 6u);  // five stored, then six attempts at chunk 5
  // Six attempts have five waits between them, each twice the one before: 1 + 2 + 4 + 8 + 16 = 31
  // s. They pass on the fake clock, so the test does not really wait.
  EXPECT_EQ(clock_.slept(), 31s);
  ASSERT_EQ(nodes().size(), 1u);  // kept for the resume
  const std::string kept = nodes()[0]["id"];

  ASSERT_TRUE(server_.clear_faults());
  ASSERT_TRUE(server_.clear_log());
  auto resumed = upload_file(*session_, std::nullopt, path);
  ASSERT_TRUE(resumed) << fmt_session_error(resumed.error());
  EXPECT_EQ(resumed->id, kept);
  EXPECT_EQ(count("POST", "/api/v1/nodes/file"), 0u);
  // Chunks 5 to 9; the five already stored are not sent again.
  EXPECT_EQ(count("PUT", "/t/"), 5u);
  EXPECT_EQ(testing::read_stored_file(server_, *session_, kept)->contents, contents);
}

TEST_F(UploadTest, AResumeIsRefusedAfterSixHoursOrOnceTheFileChanged) {
  const auto path = write_file("stale.bin", random_bytes(2 * kMiB8));
  // One of the two chunks gets through and the other uses up its six attempts. That also spends
  // the fault (times is 6), so the next upload succeeds without clear_faults().
  ASSERT_TRUE(server_.add_fault(
      {{"method", "PUT"}, {"path", "/t/*"}, {"status", 500}, {"skip", 1}, {"times", 6}}));
  ASSERT_FALSE(upload_file(*session_, std::nullopt, path));
  // Exactly six hours is already too old for a resume, so the upload starts again with a create
  // request and both chunks.
  clock_.advance(6h);
  ASSERT_TRUE(server_.clear_log());
  auto fresh = upload_file(*session_, std::nullopt, path);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(count("POST", "/api/v1/nodes/file"), 1u);
  EXPECT_EQ(count("PUT", "/t/"), 2u);
  EXPECT_EQ(nodes().size(), 2u);  // the stale upload's node is left as it was
}

TEST_F(UploadTest, AFileThatChangedSinceTheFailedAttemptStartsOverWithANewNode) {
  struct Case {
    const char* what;
    std::uint64_t new_size;
    std::int64_t mtime_shift_ms;
  };
  // Each case changes one sign alone: the first a size 5 bytes larger with the old time, the
  // second a time 5 s later with the old size. Either one has to rule out the resume.
  for (const Case& c : {Case{"the size", 2 * kMiB8 + 5, 0}, Case{"the time", 2 * kMiB8, 5000}}) {
    SCOPED_TRACE(c.what);
    const auto path = write_file("changed.bin", random_bytes(2 * kMiB8));
    ASSERT_TRUE(server_.add_fault(
        {{"method", "PUT"}, {"path", "/t/*"}, {"status", 500}, {"skip", 1}, {"times", 6}}));
    ASSERT_FALSE(upload_file(*session_, std::nullopt, path));  // chunk 0 stored, then kept

    // Rewriting the file moves its time, so the old time is noted first and put back with the
    // shift. Without this the size case would pass on the changed time alone.
    const auto before = std::filesystem::last_write_time(path);
    const Bytes changed = random_bytes(c.new_size);
    write_file("changed.bin", changed);
    std::filesystem::last_write_time(path, before + std::chrono::milliseconds(c.mtime_shift_ms));
    ASSERT_TRUE(server_.clear_log());
    auto fresh = upload_file(*session_, std::nullopt, path);
    ASSERT_TRUE(fresh) << fmt_session_error(fresh.error());
    EXPECT_EQ(count("POST", "/api/v1/nodes/file"), 1u);
    // All chunks of the new contents are sent: 3 for 2 * 8 MiB + 5 bytes, 2 for the unchanged
    // size.
    EXPECT_EQ(count("PUT", "/t/"), chunk_count_for(c.new_size));
    // Never chunks of two versions stitched into one file.
    EXPECT_TRUE(testing::read_stored_file(server_, *session_, fresh->id)->contents == changed);
  }
}

TEST_F(UploadTest, AStopDuringARetryWaitEndsWithinOneStepAndPurgesTheNode) {
  send_one_chunk_at_a_time();
  const auto path = write_file("stopped.bin", random_bytes(3 * kMiB8));
  ASSERT_TRUE(server_.add_fault(
      {{"method", "PUT"}, {"path", "/t/*"}, {"status", 503}, {"skip", 1}, {"times", -1}}));
  std::atomic<bool> stop = false;
  const auto start = clock_.monotonic_now();
  // The clock calls this while the upload waits, so the stop falls at a fixed point of fake time
  // and no second thread is needed.
  clock_.on_sleep([&] {
    if (clock_.monotonic_now() - start >= 5s) {  // 1 + 2 s of waits, 2 s into the third
      stop = true;
    }
  });
  auto result = upload_file_cancellable(*session_, std::nullopt, path, &stop);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::Cancelled);
  EXPECT_EQ(fmt_session_error(result.error()), "stopped before it finished");
  // The third wait would last until 1 + 2 + 4 = 7 s. Ending by 5.1 s shows that a wait is cut into
  // short steps with the stop looked at between them.
  EXPECT_LE(clock_.monotonic_now() - start, 5s + 100ms);
  EXPECT_TRUE(nodes().empty());
}

TEST_F(UploadTest, WithoutBatchingEveryChunkAsksForItsOwnAddress) {
  // Makes the server refuse requests for several addresses at once. The upload has to remember the
  // refusal: trying a batch again before each of the 3 chunks would make 6 address requests, not
  // the 4 expected below.
  control("/_test/batching-off", {{"on", true}, {"status", 405}});
  const Bytes contents = random_bytes(2 * kMiB8 + 3);
  const auto path = write_file("single.bin", contents);
  ASSERT_TRUE(server_.clear_log());
  auto node = upload_file(*session_, std::nullopt, path);
  ASSERT_TRUE(node) << fmt_session_error(node.error());
  // One batch request answered "not_pending", then one single request for each of 3 chunks.
  EXPECT_EQ(count("POST", "/api/v1/nodes/" + node->id + "/upload-url"), 4u);
  EXPECT_EQ(testing::read_stored_file(server_, *session_, node->id)->contents, contents);
}

TEST_F(UploadTest, AnExpiredAddressIsReplaced) {
  const auto path = write_file("expired.bin", random_bytes(2 * kMiB8));
  // One of the two PUTs passes and the other is told once that its address has expired. That chunk
  // gets a new address and is sent again, which makes 2 address requests, 3 PUTs and a single wait
  // of 1 s.
  ASSERT_TRUE(server_.add_fault({{"method", "PUT"},
                                 {"path", "/t/*"},
                                 {"status", 403},
                                 {"body", {{"error", "expired"}}},
                                 {"skip", 1}}));
  ASSERT_TRUE(server_.clear_log());
  auto node = upload_file(*session_, std::nullopt, path);
  ASSERT_TRUE(node) << fmt_session_error(node.error());
  EXPECT_EQ(count("POST", "/api/v1/nodes/" + node->id + "/upload-url"), 2u);
  EXPECT_EQ(count("PUT", "/t/"), 3u);
  EXPECT_EQ(clock_.slept(), 1s);
}

TEST_F(UploadTest, AForbiddenAddressThatCarriedTheTokenIsNotRetried) {
  // In this form the PUT goes to the server's own transfer path with the session's token. A 403
  // there is final: no wait, no second attempt, and the node is removed, unlike the expired
  // address in the test above.
  control("/_test/address-form", {{"form", "relative-bearer"}});
  const auto path = write_file("forbidden.bin", random_bytes(10));
  ASSERT_TRUE(
      server_.add_fault({{"method", "PUT"}, {"path", "/api/v1/transfer/*"}, {"status", 403}}));
  auto result = upload_file(*session_, std::nullopt, path);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().api.status, 403);
  EXPECT_EQ(clock_.slept(), 0s);
  EXPECT_TRUE(nodes().empty());  // purged: the failure is not transient
}

TEST_F(UploadTest, TheTokenGoesOnlyToTheServersOwnOrigin) {
  struct Case {
    std::string form;
    std::string put_path;
    bool token_sent;
  };
  // The token is expected with the bearer forms only, whether the address is relative or absolute.
  // Signed addresses and the one on a foreign origin have to be used without it.
  const Case cases[] = {
      {"relative-signed", "/t/", false},  {"relative-bearer", "/api/v1/transfer/", true},
      {"absolute-signed", "/t/", false},  {"absolute-bearer", "/api/v1/transfer/", true},
      {"foreign-absolute", "/t/", false},
  };
  const auto path = write_file("origin.bin", random_bytes(100));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    control("/_test/address-form", {{"form", c.form}});
    ASSERT_TRUE(server_.clear_log());
    ASSERT_TRUE(upload_file(*session_, std::nullopt, path));
    // Without a PUT in the log the checks in the loop would not run at all, and the case would
    // pass for no reason.
    bool found = false;
    for (const Json& entry : server_.log()) {
      if (entry["method"] == "PUT") {
        found = true;
        EXPECT_TRUE(entry["path"].get<std::string>().starts_with(c.put_path)) << entry.dump();
        EXPECT_EQ(entry["auth"].get<bool>(), c.token_sent) << entry.dump();
        EXPECT_EQ(entry["status"], 200);
      }
    }
    EXPECT_TRUE(found);
  }
}

TEST_F(UploadTest, AFileThatShrinksWhileItIsReadIsRefusedAndItsNodePurged) {
  // The chunks in flight are read at once; the next is read once a PUT is done, after the
  // file shrank.
  const auto path = write_file("shrinks.bin", random_bytes(kChunksInFlight * kMiB8 + 10));
  ASSERT_TRUE(
      server_.add_fault({{"method", "PUT"}, {"path", "/t/*"}, {"delay_ms", 500}, {"times", -1}}));
  // The file is cut to 100 bytes at 150 ms, well before the first PUT returns at 500 ms and frees
  // a worker. The last chunk, 10 bytes beyond the full ones, is then read from a place the file no
  // longer reaches.
  std::thread shrink([&] {
    std::this_thread::sleep_for(150ms);
    std::filesystem::resize_file(path, 100);
  });
  auto result = upload_file(*session_, std::nullopt, path);
  shrink.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::Io);
  EXPECT_EQ(fmt_session_error(result.error()),
            "io error: " + path.string() +
                " changed while it was being uploaded: the file ended before its recorded size");
  EXPECT_TRUE(nodes().empty());
}

TEST_F(UploadTest, ACompletionOfUnknownOutcomeKeepsTheNodeAndTheNextAttemptOnlyCompletes) {
  const Bytes contents = random_bytes(kMiB8 + 1);
  const auto path = write_file("complete.bin", contents);
  // The pattern matches the create, address and completion requests alike, so skip picks out the
  // completion by order. The file has two chunks, which need a single address batch; a second one
  // would shift the count.
  ASSERT_TRUE(server_.add_fault({{"method", "POST"},
                                 {"path", "/api/v1/nodes/*"},
                                 {"drop", true},
                                 {"skip", 2},
                                 {"times", 6}}));
  // Skipped: the create and the address batch; then every completion attempt is dropped.
  auto failed = upload_file(*session_, std::nullopt, path);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().api.kind, ApiError::Kind::Transport);
  ASSERT_EQ(nodes().size(), 1u);
  // The node stays although the upload failed: with no reply the client cannot tell whether the
  // completion took effect, so removing the node might lose a finished file.
  EXPECT_EQ(nodes()[0]["state"], "pending");

  ASSERT_TRUE(server_.clear_faults());
  ASSERT_TRUE(server_.clear_log());
  auto completed = upload_file(*session_, std::nullopt, path);
  ASSERT_TRUE(completed) << fmt_session_error(completed.error());
  // The chunks were all stored before, so the second attempt sends none of them and creates no
  // node; only the completion is left to do.
  EXPECT_EQ(count("PUT", "/t/"), 0u);
  EXPECT_EQ(count("POST", "/api/v1/nodes/file"), 0u);
  EXPECT_EQ(testing::read_stored_file(server_, *session_, completed->id)->contents, contents);
}

TEST_F(UploadTest, FailuresBeforeTheNodeExistsLeaveNothing) {
  auto missing = upload_file(*session_, std::nullopt, folder_ / "missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::Io);
  // Pins the exact wording, with the system's reason and its error number after the path.
  EXPECT_EQ(fmt_session_error(missing.error()), "io error: reading " +
                                                    (folder_ / "missing.txt").string() +
                                                    ": No such file or directory (os error 2)");

  // The create request itself is refused, and the error code has to come from the body of the
  // reply, not just its status.
  ASSERT_TRUE(server_.add_fault({{"method", "POST"},
                                 {"path", "/api/v1/nodes/file"},
                                 {"status", 403},
                                 {"body", {{"error", "quota_exceeded"}}}}));
  auto full = upload_file(*session_, std::nullopt, write_file("q.txt", random_bytes(3)));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().api.code, "quota_exceeded");
  EXPECT_TRUE(nodes().empty());
}

TEST_F(UploadTest, ALinkOrAFolderIsRefusedBeforeAnythingIsSent) {
  const auto target = write_file("target.txt", random_bytes(10));
  // The link points to a readable file, so a plain open would succeed; the upload has to look at
  // the link itself to refuse it.
  std::filesystem::create_symlink(target, folder_ / "link.txt");
  std::filesystem::create_directory(folder_ / "folder.txt");
  ASSERT_TRUE(server_.clear_log());
  for (const char* name : {"link.txt", "folder.txt"}) {
    SCOPED_TRACE(name);
    auto refused = upload_file(*session_, std::nullopt, folder_ / name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::Io);
    EXPECT_TRUE(fmt_session_error(refused.error())
                    .starts_with("io error: reading " + (folder_ / name).string() + ": "))
        << fmt_session_error(refused.error());
  }
  // The log was cleared after the sign-in, so one entry would mean that a refused path had still
  // reached the server.
  EXPECT_EQ(server_.log().size(), 0u);
  EXPECT_TRUE(nodes().empty());
}

TEST_F(UploadTest, PhotosCarryTheirCaptureTimeAndAThumbnailWhenAMakerIsInstalled) {
  const std::string jpeg =
      testing::jpeg_with_exif(testing::tiff_with_dates(std::nullopt, "2021:07:04 12:30:45", false));
  const auto photo = write_file("Photo.JPG", Bytes(jpeg.begin(), jpeg.end()));
  const Bytes preview = random_bytes(1000);
  // Called by the uploads below, so preview has to outlive them. For notes.txt and big.jpg it
  // returns 614401 bytes, one more than the largest preview that is sent.
  session_->set_thumbnailer([&](const std::filesystem::path& p) -> std::optional<Bytes> {
    return p.extension() == ".txt" || p.filename() == "big.jpg"
               ? std::optional<Bytes>(Bytes(614401, 1))
               : preview;
  });

  ASSERT_TRUE(server_.clear_log());
  auto node = upload_file(*session_, std::nullopt, photo);
  ASSERT_TRUE(node) << fmt_session_error(node.error());
  auto stored = testing::read_stored_file(server_, *session_, node->id);
  EXPECT_EQ(stored->meta["mime"], "image/jpeg");
  // The picture's date, 2021-07-04 12:30:45, taken as UTC and given in milliseconds.
  EXPECT_EQ(stored->meta["taken"], 1625401845000);
  EXPECT_EQ(count("POST", "/api/v1/nodes/" + node->id + "/thumb"), 1u);
  auto thumb = server_.control().Get("/_test/thumbs/" + node->id);
  ASSERT_TRUE(thumb && thumb->status == 200);
  // Sealing adds 28 bytes to a thumbnail as it does to a chunk: 1000 + 28 = 1028. It opens with
  // the file's own key and the text "thumb".
  EXPECT_EQ(thumb->body.size(), preview.size() + 28);
  const auto opened = aes_gcm_open(stored->file_key, as_bytes(thumb->body), as_bytes("thumb"));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, preview);
  EXPECT_TRUE(testing::find_node(server_, email_, node->id).value()["has_thumb"].get<bool>());

  // A text file, and a preview one byte too large, send no thumbnail requests.
  const auto text = write_file("notes.txt", random_bytes(10));
  const auto big = write_file("big.jpg", random_bytes(10));
  const auto dot_png = write_file(".png", random_bytes(10));
  ASSERT_TRUE(server_.clear_log());
  ASSERT_TRUE(upload_file(*session_, std::nullopt, text));
  ASSERT_TRUE(upload_file(*session_, std::nullopt, big));
  auto hidden = upload_file(*session_, std::nullopt, dot_png);
  ASSERT_TRUE(hidden);
  std::size_t thumbnail_requests = 0;
  std::size_t address_requests = 0;
  for (const Json& entry : server_.log()) {
    const std::string p = entry["path"];
    thumbnail_requests += p.ends_with("/thumb");
    address_requests += p.ends_with("/upload-url");
  }
  EXPECT_EQ(thumbnail_requests, 0u);
  EXPECT_EQ(address_requests, 3u);  // one batch for each one-chunk file, none for thumbnails
  auto hidden_meta = testing::read_stored_file(server_, *session_, hidden->id)->meta;
  // The type goes by the extension, which a name of only .png does not have, so this is the
  // generic one.
  EXPECT_EQ(hidden_meta["mime"], "application/octet-stream");
  EXPECT_EQ(hidden_meta["taken"], 0);  // not a picture, but named like one
}

TEST_F(UploadTest, AThumbnailPutThatFailsOnceIsRetriedToTheSameAddress) {
  const auto photo = write_file("p.png", random_bytes(10));
  session_->set_thumbnailer(
      [](const std::filesystem::path&) { return std::optional(Bytes(5, 9)); });
  // The chunk PUT passes; the thumbnail's first PUT fails with a 500.
  ASSERT_TRUE(
      server_.add_fault({{"method", "PUT"}, {"path", "/t/*"}, {"status", 500}, {"skip", 1}}));
  ASSERT_TRUE(server_.clear_log());
  auto node = upload_file(*session_, std::nullopt, photo);
  ASSERT_TRUE(node);
  std::vector<std::string> thumb_puts;
  for (const Json& e : server_.log()) {
    if (e["method"] == "PUT") {
      thumb_puts.push_back(e["path"]);
    }
  }
  // The chunk comes first, then the thumbnail's failed PUT and its repeat after 1 s. The equal
  // paths and the single /thumb request show that the retry used the address it already had.
  ASSERT_EQ(thumb_puts.size(), 3u);
  EXPECT_EQ(thumb_puts[1], thumb_puts[2]);
  EXPECT_EQ(clock_.slept(), 1s);
  EXPECT_EQ(count("POST", "/api/v1/nodes/" + node->id + "/thumb"), 1u);
}

}  // namespace
}  // namespace vandu
