// File uploads: creation with its chunk layout checked, chunk PUTs of exactly the stored length,
// completion (visibility, missing chunks, idempotence), quota, thumbnails and replace.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "tests/testserver/manual_client.h"
#include "tests/testserver/node_fixture.h"

namespace vandu::testing {
namespace {

using UploadTest = NodeServerTest;

// The chunk size in plaintext bytes; a full chunk is stored with 28 bytes more.
constexpr std::uint64_t k8MiB = 8388608;

std::string complete_path(const std::string& id) {
  return fmt::format("/api/v1/nodes/{}/complete", id);
}

// Follows one file from creation to completion. Its 2500 bytes make chunks of 1000, 1000 and 500.
// Until completion neither the listing, the change feed nor the account's counter shows it.
TEST_F(UploadTest, PendingFileIsInvisibleUntilComplete) {
  const std::string folder = make_folder(nullptr).at("id");
  // The starting point for the change feed: changes(before) returns what has changed since this
  // value.
  const std::uint64_t before = counter();
  const std::string id = make_file(folder, 2500);
  EXPECT_EQ(counter(), before) << "a pending upload is no visible change";
  EXPECT_EQ(inspected(id).at("state"), "pending");
  // Asks the server anew at each call, so the same expression serves before and after completion.
  auto listed = [&] { return get("/api/v1/nodes", {{"parent", folder}}).body.at("nodes"); };
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(changes(before).at("nodes").empty());

  // Two of three chunks: not yet.
  for (std::uint64_t i : {0, 1}) {
    Answer target = post(fmt::format("/api/v1/nodes/{}/upload-url", id), {{"index", i}});
    ASSERT_EQ(target.status, 200) << target.raw;
    EXPECT_EQ(target.body.size(), 2u) << "url and auth only";
    ASSERT_EQ(transfer("PUT", target.body.at("url"), false, sealed_chunk(2500, kChunk, i)).status,
              200);
  }
  Answer early = post(complete_path(id), Json::object());
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(early.error(), "missing_chunks");
  EXPECT_TRUE(listed().empty());

  // Sends all three chunks, including the two already there; a second copy simply takes the place
  // of the first.
  upload_chunks(id, 2500);
  Answer done = post(complete_path(id), Json::object());
  ASSERT_EQ(done.status, 200) << done.raw;
  const Json node = done.body.at("node");
  // Completion is the visible change, so the node takes the counter's new value as its seq.
  EXPECT_EQ(node.at("seq"), counter());
  EXPECT_GT(node.at("seq"), before);
  EXPECT_EQ(inspected(id).at("state"), "complete");
  ASSERT_EQ(listed().size(), 1u);
  // The completion answer, the folder listing and the change feed must all give the identical
  // node.
  EXPECT_EQ(listed()[0], node);
  EXPECT_EQ(changes(before).at("nodes"), Json::array({node}));
  EXPECT_EQ(server.stored_chunk(id, 2), sealed_chunk(2500, kChunk, 2));

  // A client that lost the first answer can send the request again: it gets the same node, and the
  // counter stands still.
  Answer again = post(complete_path(id), Json::object());
  ASSERT_EQ(again.status, 200) << again.raw;
  EXPECT_EQ(again.body.at("node"), node) << "a repeat changes nothing";
  EXPECT_EQ(counter(), node.at("seq"));

  Answer late = post(fmt::format("/api/v1/nodes/{}/upload-url", id), {{"index", 0}});
  EXPECT_EQ(late.status, 400);
  EXPECT_EQ(late.error(), "not_pending");
  // The quota counts stored bytes: 2500 plus 28 for each of three chunks is 2584.
  EXPECT_EQ(get("/api/v1/me").body.at("used"), 2500 + 3 * 28);
}

// With a chunk count of 0 nothing can be missing, so the file completes straight after creation.
TEST_F(UploadTest, EmptyFileCompletesWithoutChunks) {
  const std::string id = make_file(nullptr, 0, k8MiB);
  Answer done = post(complete_path(id), Json::object());
  ASSERT_EQ(done.status, 200) << done.raw;
  EXPECT_EQ(done.body.at("node").at("size"), 0);
  EXPECT_EQ(done.body.at("node").at("chunk_count"), 0);
}

// "size" is the stored size. Taking off 28 bytes per chunk leaves the plaintext, and the chunk
// count must be exactly the number of chunks that plaintext fills, with at least one byte in the
// last.
TEST_F(UploadTest, ChunkLayoutIsChecked) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string what;
    std::uint64_t size;
    std::uint64_t chunk_size;
    std::uint64_t chunk_count;
    bool accepted;
  };
  // With two chunks, 8388608 + 56 leaves 8388608 bytes, which fit in one chunk, so it is refused;
  // one byte more needs the second chunk and passes. 27 bytes are less than one overhead, where an
  // unsigned subtraction would wrap. In the overflow case the count times 28 is 2^64 + 12, which
  // would wrap to a harmless looking 12. The 128 MiB case is consistent in itself and fails on its
  // chunk size alone.
  const std::vector<Case> cases = {
      {"empty", 0, k8MiB, 0, true},
      {"one full chunk", k8MiB + 28, k8MiB, 1, true},
      {"one byte more: two chunks", k8MiB + 1 + 56, k8MiB, 2, true},
      {"one full chunk counted as two", k8MiB + 56, k8MiB, 2, false},
      {"two chunks counted as one", k8MiB + 1 + 28, k8MiB, 1, false},
      {"smaller than the overhead", 27, k8MiB, 1, false},
      {"a chunk without plaintext", 28, k8MiB, 1, false},
      {"plaintext without chunks", 100, k8MiB, 0, false},
      {"chunk size zero", 128, 0, 1, false},
      {"overhead overflows", kMax, k8MiB, kMax / 28 + 1, false},
      {"chunk size too large", 128ull * 1024 * 1024 + 28, 128ull * 1024 * 1024, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from a valid body and overwrites the three layout numbers, so that nothing else can
    // be the cause of a refusal.
    Json body = file_body(nullptr, 0);
    body["size"] = c.size;
    body["chunk_size"] = c.chunk_size;
    body["chunk_count"] = c.chunk_count;
    Answer reply = post("/api/v1/nodes/file", body);
    EXPECT_EQ(reply.status, c.accepted ? 200 : 400) << reply.raw;
    if (!c.accepted) {
      EXPECT_EQ(reply.error(), "bad_request");
    }
  }
  // Leaves out one key at a time from a body that is otherwise valid; each of the five is
  // required.
  for (const char* key : {"meta", "wrapped_key", "chunk_size", "chunk_count", "size"}) {
    SCOPED_TRACE(key);
    Json body = file_body(nullptr, 10);
    body.erase(key);
    EXPECT_EQ(post("/api/v1/nodes/file", body).status, 400);
  }
}

// For 2500 bytes the stored lengths are 1028, 1028 and 528, that is, the plaintext of the chunk
// plus 28.
TEST_F(UploadTest, ChunkPutMustHaveTheStoredLength) {
  const std::string id = make_file(nullptr, 2500);
  // Fetches a new address for each PUT and returns the answer for the caller to judge.
  auto put = [&](std::uint64_t index, const std::string& bytes) {
    Answer target = post(fmt::format("/api/v1/nodes/{}/upload-url", id), {{"index", index}});
    EXPECT_EQ(target.status, 200) << target.raw;
    return transfer("PUT", target.body.at("url"), false, bytes);
  };
  // One byte too few and one too many for a full chunk, then the length of a full chunk and an
  // empty body for the short last one.
  for (auto [index, length] :
       {std::pair<std::uint64_t, std::size_t>{0, 1027}, {0, 1029}, {2, 1028}, {2, 0}}) {
    SCOPED_TRACE(fmt::format("chunk {} with {} bytes", index, length));
    Answer reply = put(index, std::string(length, 'x'));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.error(), "bad_size");
    EXPECT_FALSE(server.stored_chunk(id, index));
  }
  // Three chunks have the indexes 0 to 2, so 3 gets no address.
  EXPECT_EQ(post(fmt::format("/api/v1/nodes/{}/upload-url", id), {{"index", 3}}).status, 400);

  // Any bytes of the right length are accepted: 500 of plaintext plus 28. The content is not
  // looked at.
  ASSERT_EQ(put(2, std::string(528, 'a')).status, 200);
  ASSERT_EQ(put(2, std::string(528, 'b')).status, 200);
  EXPECT_EQ(server.stored_chunk(id, 2), std::string(528, 'b')) << "a new copy replaces the old";
}

// One byte over 8 MiB gives the largest chunk used in these tests and the smallest that holds
// anything: 8388636 and 29 stored bytes.
TEST_F(UploadTest, FullSizeChunksPassThrough) {
  const std::uint64_t plaintext = k8MiB + 1;
  const std::string id = make_file(nullptr, plaintext, k8MiB);
  upload_chunks(id, plaintext, k8MiB, 'z');
  ASSERT_EQ(post(complete_path(id), Json::object()).status, 200);
  for (std::uint64_t i : {0, 1}) {
    Answer blob = get(fmt::format("/api/v1/blobs/{}/{}", id, i));
    ASSERT_EQ(blob.status, 200);
    EXPECT_EQ(blob.raw.size(), i == 0 ? k8MiB + 28 : 29);
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both strings of 8 MiB on a
    // failure.
    EXPECT_TRUE(blob.raw == sealed_chunk(plaintext, k8MiB, i, 'z'));
  }
}

TEST_F(UploadTest, ChunkBodyIsRawBytesWhateverItsLabel) {
  // libcurl labels a body as form data unless told otherwise.
  const std::string id = make_file(nullptr, 20000, 10000);
  Answer target = post(fmt::format("/api/v1/nodes/{}/upload-url", id), {{"index", 0}});
  ASSERT_EQ(target.status, 200) << target.raw;
  const std::string chunk = sealed_chunk(20000, 10000, 0);
  // Sent with the bare client to choose the label. cpp-httplib's server by default refuses form
  // bodies above 8192 bytes, and this chunk has 10028, so treating it as a form would show.
  auto put = client.Put(target.body.at("url").get<std::string>(), chunk,
                        "application/x-www-form-urlencoded");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200) << put->body;
  EXPECT_EQ(server.stored_chunk(id, 0), chunk);
}

// Stored bytes count from creation on, for pending files too, and purging gives them back.
TEST_F(UploadTest, QuotaCountsEveryFileNotPurged) {
  // The account is made through the control path to give it a quota of 3000 bytes.
  ASSERT_TRUE(server.post_control("/_test/accounts", {{"email", "small@example.com"},
                                                      {"password", "pw"},
                                                      {"kdf", "pbkdf2-sha256"},
                                                      {"iters", 1000},
                                                      {"quota", 3000}}));
  // Replaces the fixture's token, so the requests below act for the small account.
  token = sign_in(client, "small@example.com", "pw");
  auto create = [&](std::uint64_t plaintext) {
    return post("/api/v1/nodes/file", file_body(nullptr, plaintext));
  };
  Answer first = create(1944);  // 2000 stored, pending
  ASSERT_EQ(first.status, 200);
  // 973 + 28 would bring the total to 3001. The refused file must not take up any quota, or the
  // next one, 972 + 28, would not fit exactly.
  Answer over = create(973);  // 1001 stored
  EXPECT_EQ(over.status, 403);
  EXPECT_EQ(over.error(), "quota_exceeded");
  EXPECT_EQ(create(972).status, 200) << "exactly full";
  EXPECT_EQ(get("/api/v1/me").body.at("used"), 3000);

  // Purging the pending file frees its 2000 bytes and leaves 1000, so a file of the same size fits
  // again.
  ASSERT_EQ(post("/api/v1/nodes/purge", {{"ids", {first.body.at("id")}}}).status, 200);
  EXPECT_EQ(get("/api/v1/me").body.at("used"), 1000);
  EXPECT_EQ(create(1944).status, 200);
}

// A thumbnail takes two steps: the PUT stores the bytes, and the confirmation with their size
// makes them visible as has_thumb.
TEST_F(UploadTest, ThumbnailIsStoredAndConfirmed) {
  const std::string pending = make_file(nullptr, 10);
  Answer early = post(fmt::format("/api/v1/nodes/{}/upload-url", pending), {{"thumb", true}});
  EXPECT_EQ(early.status, 409) << "thumbnails only for complete files";

  const Json node = make_complete_file(nullptr, 10);
  const std::string id = node.at("id");
  Answer target = post(fmt::format("/api/v1/nodes/{}/upload-url", id), {{"thumb", true}});
  ASSERT_EQ(target.status, 200) << target.raw;
  const std::string url = target.body.at("url");
  // 28 bytes would be overhead without a picture; the other length is too large. The same address
  // is used again afterwards, so a refused PUT does not use it up.
  for (std::size_t length : {28, 614429}) {
    SCOPED_TRACE(length);
    Answer bad = transfer("PUT", url, false, std::string(length, 't'));
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.error(), "bad_size");
  }
  const std::string thumb(1028, 't');
  ASSERT_EQ(transfer("PUT", url, false, thumb).status, 200);
  EXPECT_EQ(server.stored_thumbnail(id), thumb);

  const std::string confirm = fmt::format("/api/v1/nodes/{}/thumb", id);
  // The size has to match the 1028 bytes stored, and a refused confirmation leaves has_thumb as it
  // was.
  EXPECT_EQ(post(confirm, {{"size", 1000}}).status, 400) << "not the stored size";
  EXPECT_FALSE(inspected(id).at("has_thumb"));
  Answer confirmed = post(confirm, {{"size", 1028}});
  ASSERT_EQ(confirmed.status, 200) << confirmed.raw;
  EXPECT_EQ(confirmed.body, Json::object());
  // The confirmation is a visible change: the node is in the feed again, with the counter's new
  // value.
  const Json feed = changes(node.at("seq")).at("nodes");
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_TRUE(feed[0].at("has_thumb"));
  EXPECT_EQ(feed[0].at("seq"), counter());
}

// New content is uploaded to a staged node, and the replace request then moves it into the old
// node in one step. Every refusal on the way leaves both the old file and the staged upload
// usable, which is why the same staged id can be tried again and again.
TEST_F(UploadTest, ReplaceCommitsAStagedUpload) {
  const std::string folder = make_folder(nullptr).at("id");
  const Json old = make_complete_file(folder, 1500, kChunk, 'o');
  const std::string old_id = old.at("id");

  Json body = file_body(folder, 2500);
  // An id that belongs to no node.
  body["replaces"] = std::string(32, 'f');
  EXPECT_EQ(post("/api/v1/nodes/file", body).status, 404) << "nothing to replace";

  const std::string staged = make_file(folder, 2500, kChunk, old_id);
  EXPECT_EQ(inspected(staged).at("state"), "staged");
  EXPECT_EQ(inspected(staged).at("replaces"), old_id);
  const std::string replace_path = fmt::format("/api/v1/nodes/{}/replace", old_id);
  // base_seq is the seq the client last saw on the old node. It is right here, so the missing
  // chunks are the reason for the refusal.
  Answer unready = post(replace_path, {{"base_seq", old.at("seq")}, {"from", staged}});
  EXPECT_EQ(unready.status, 409);
  EXPECT_EQ(unready.error(), "missing_chunks");

  upload_chunks(staged, 2500, kChunk, 'n');
  Answer completed = post(complete_path(staged), Json::object());
  EXPECT_EQ(completed.status, 409) << "a staged upload is committed by replace only";
  // Although all chunks are there, other clients still see the old file and no change.
  EXPECT_EQ(get("/api/v1/nodes", {{"parent", folder}}).body.at("nodes"), Json::array({old}));
  EXPECT_TRUE(changes(old.at("seq")).at("nodes").empty());

  const std::string other = make_complete_file(folder, 10).at("id");
  // base_seq is current for this node, since its completion was the last change, so only the
  // mismatch of the target remains as the reason.
  Answer wrong_target = post(fmt::format("/api/v1/nodes/{}/replace", other),
                             {{"base_seq", counter()}, {"from", staged}});
  EXPECT_EQ(wrong_target.status, 409) << "staged for another node";

  // One below the current seq, as if the client had missed a change to the file.
  Answer stale =
      post(replace_path, {{"base_seq", old.at("seq").get<std::uint64_t>() - 1}, {"from", staged}});
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.error(), "conflict");

  Answer done = post(replace_path, {{"base_seq", old.at("seq")}, {"from", staged}});
  ASSERT_EQ(done.status, 200) << done.raw;
  // The old node keeps its id and folder and takes the size and chunks of the upload; has_thumb is
  // false for the new content.
  const Json node = done.body.at("node");
  EXPECT_EQ(node.at("id"), old_id);
  EXPECT_EQ(node.at("parent_id"), folder);
  EXPECT_EQ(node.at("size"), 2500 + 3 * 28);
  EXPECT_EQ(node.at("chunk_count"), 3);
  EXPECT_FALSE(node.at("has_thumb"));
  EXPECT_EQ(node.at("seq"), counter());
  EXPECT_TRUE(inspected(staged).is_null()) << "the staged node is gone";
  EXPECT_EQ(server.stored_chunk(old_id, 2), sealed_chunk(2500, kChunk, 2, 'n'));
  EXPECT_EQ(get(fmt::format("/api/v1/blobs/{}/0", old_id)).raw, sealed_chunk(2500, kChunk, 0, 'n'));
  // 2584 bytes for the new content and 38 for the other file; the 1556 bytes of the old content no
  // longer count.
  EXPECT_EQ(get("/api/v1/me").body.at("used"), 2500 + 3 * 28 + 10 + 28);

  Answer repeat = post(replace_path, {{"base_seq", node.at("seq")}, {"from", staged}});
  EXPECT_EQ(repeat.status, 409) << "the staged node has been used up";
  // The target is unknown, and that gives 404 even though the staged node no longer exists either.
  Answer gone = post(fmt::format("/api/v1/nodes/{}/replace", std::string(32, 'f')),
                     {{"base_seq", 1}, {"from", staged}});
  EXPECT_EQ(gone.status, 404);
}

}  // namespace
}  // namespace vandu::testing
