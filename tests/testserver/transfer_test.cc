// Transfer addresses: batches of at most 32, the switch that turns batching off, the five
// address forms with their token rules, expiry, downloads and the direct chunk download.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/testserver/manual_client.h"
#include "tests/testserver/node_fixture.h"

namespace vandu::testing {
namespace {

using TransferTest = NodeServerTest;

std::string upload_url_path(const std::string& id) {
  return fmt::format("/api/v1/nodes/{}/upload-url", id);
}

std::string download_urls_path(const std::string& id) {
  return fmt::format("/api/v1/nodes/{}/download-urls", id);
}

// A range that asks for too much is cut, not refused: 0 to 39 names 40 chunks, and the answer
// holds 0 to 31. The caller has to go on from where the batch ended, here with 32 to 39, because
// "to" is inclusive and that leaves 8.
TEST_F(TransferTest, BatchesHoldAtMost32Addresses) {
  const std::uint64_t plaintext = 400;  // 40 chunks of 10 bytes
  const std::string id = make_file(nullptr, plaintext, 10);

  Answer first = post(upload_url_path(id), {{"from", 0}, {"to", 39}});
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.body.at("expires_in"), 600);
  const Json& urls = first.body.at("urls");
  ASSERT_EQ(urls.size(), 32u);
  for (std::uint64_t i = 0; i < 32; ++i) {
    EXPECT_EQ(urls[i].at("index"), i);
    EXPECT_EQ(urls[i].at("auth"), false);
  }
  Answer rest = post(upload_url_path(id), {{"from", 32}, {"to", 39}});
  ASSERT_EQ(rest.status, 200) << rest.raw;
  ASSERT_EQ(rest.body.at("urls").size(), 8u);

  // The braces copy both arrays into a list, so one loop uploads through the addresses of both
  // batches.
  for (const Json& batch : {urls, rest.body.at("urls")}) {
    for (const Json& target : batch) {
      // The chunk number comes from the answer, not from the position: the first entry of the
      // second batch is chunk 32.
      const std::uint64_t i = target.at("index");
      ASSERT_EQ(transfer("PUT", target.at("url"), false, sealed_chunk(plaintext, 10, i)).status,
                200);
    }
  }
  // Completion is refused while a chunk is missing, so a 200 here shows that the two batches
  // together covered all 40.
  EXPECT_EQ(post(fmt::format("/api/v1/nodes/{}/complete", id), Json::object()).status, 200);

  // Reversed, one past the last index (39), without an end, and negative. An end outside the file
  // is an error, unlike a range that is merely too long. The file is complete by now, so the 400
  // is not about its state.
  for (const Json& range : {Json{{"from", 5}, {"to", 4}}, Json{{"from", 0}, {"to", 40}},
                            Json{{"from", 0}}, Json{{"from", -1}, {"to", 3}}}) {
    SCOPED_TRACE(range.dump());
    EXPECT_EQ(post(download_urls_path(id), range).status, 400);
  }
  Answer not_pending = post(upload_url_path(id), {{"from", 0}, {"to", 3}});
  EXPECT_EQ(not_pending.status, 400);
  EXPECT_EQ(not_pending.error(), "not_pending");
}

// Eight threads send 128 PUTs for 64 chunks. The addresses are fetched beforehand by one thread,
// so that only the uploads run in parallel.
TEST_F(TransferTest, ParallelPutsAllLand) {
  constexpr std::uint64_t kChunks = 64;
  constexpr std::uint64_t kThreads = 8;
  const std::uint64_t plaintext = kChunks * kChunk;
  const std::string id = make_file(nullptr, plaintext);
  std::vector<Json> targets;
  // "to" stays at 63 and the server's cut at 32 ends the first batch: from 0 gives 0 to 31, from
  // 32 gives 32 to 63. The entries come in index order, so targets[i] belongs to chunk i.
  for (std::uint64_t from = 0; from < kChunks; from += 32) {
    Answer batch = post(upload_url_path(id), {{"from", from}, {"to", kChunks - 1}});
    ASSERT_EQ(batch.status, 200) << batch.raw;
    for (const Json& target : batch.body.at("urls")) {
      targets.push_back(target);
    }
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (std::uint64_t t = 0; t < kThreads; ++t) {
    // The start value t is copied because the loop changes it while the thread runs. Everything
    // else is shared by reference: targets is only read, and failures is atomic.
    threads.emplace_back([&, t] {
      // A client for each thread keeps the uploads from queuing on one connection.
      httplib::Client own(server.base_url());
      // Every chunk twice, from two threads, so that copies of one chunk race too.
      for (std::uint64_t i = t; i < kChunks * 2; i += kThreads) {
        const std::uint64_t index = i % kChunks;
        auto put = own.Put(targets[index].at("url").get<std::string>(),
                           sealed_chunk(plaintext, kChunk, index), "application/octet-stream");
        // The result is empty when no answer came at all, so it is tested before the status is
        // read; both kinds of failure count as one.
        failures += put && put->status == 200 ? 0 : 1;
      }
    });
  }
  // The threads use locals of this test by reference, and destroying a thread that is still
  // joinable ends the program, so all are joined before anything else is checked.
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures, 0);
  ASSERT_EQ(post(fmt::format("/api/v1/nodes/{}/complete", id), Json::object()).status, 200);
  // Completion says that no chunk is missing; this comparison says that each one holds its own
  // bytes.
  for (std::uint64_t i = 0; i < kChunks; ++i) {
    EXPECT_EQ(server.stored_chunk(id, i), sealed_chunk(plaintext, kChunk, i)) << i;
  }
}

// The switch refuses from/to ranges on both address requests, while a request for a single index
// goes on working. A client can therefore fall back to one chunk at a time.
TEST_F(TransferTest, BatchingOffAnswersNotPendingWithTheChosenStatus) {
  const std::string pending = make_file(nullptr, 30, 10);
  // Upload addresses need a pending file and download addresses a complete one. With one of each,
  // both ranges would succeed without the switch, so the refusals below come from it.
  const std::string complete = make_complete_file(nullptr, 30, 10).at("id");
  for (int status : {404, 400, 405}) {
    SCOPED_TRACE(status);
    ASSERT_TRUE(server.set_batching_off(true, status));
    for (const std::string& path : {upload_url_path(pending), download_urls_path(complete)}) {
      Answer refused = post(path, {{"from", 0}, {"to", 2}});
      EXPECT_EQ(refused.status, status);
      EXPECT_EQ(refused.error(), "not_pending");
    }
    EXPECT_EQ(post(upload_url_path(pending), {{"index", 1}}).status, 200);
  }
  // Posted directly so that the status can be left out.
  ASSERT_TRUE(server.post_control("/_test/batching-off", {{"on", true}}));
  EXPECT_EQ(post(upload_url_path(pending), {{"from", 0}, {"to", 2}}).status, 404)
      << "404 by default";
  // 500 is not among the statuses the switch accepts, so the control request itself fails.
  EXPECT_FALSE(server.post_control("/_test/batching-off", {{"on", true}, {"status", 500}}));

  ASSERT_TRUE(server.set_batching_off(false));
  EXPECT_EQ(post(upload_url_path(pending), {{"from", 0}, {"to", 2}}).status, 200);
}

// For each form the test checks the start of the address, the "auth" field, the refusals, the log
// entry and a full upload and download. What "auth" says and what the address demands differ in
// one case: foreign-absolute answers true, yet its /t/ address works without a token.
TEST_F(TransferTest, EachAddressFormCarriesItsOwnTokenRule) {
  ASSERT_TRUE(server.create_account("other@example.com", "pw"));
  httplib::Client other_client(server.base_url());
  const std::string other_token = sign_in(other_client, "other@example.com", "pw");
  const std::string own = fmt::format("http://127.0.0.1:{}", server.port());
  // Another host name for the same server, so the address looks foreign and can still be reached.
  const std::string foreign = fmt::format("http://localhost:{}", server.port());
  struct Case {
    std::string form;
    std::string url_start;
    // The value expected in the answer's "auth" field, not whether the address needs a token.
    bool auth;
  };
  for (const Case& c :
       {Case{"relative-signed", "/t/", false}, Case{"relative-bearer", "/api/v1/transfer/", true},
        Case{"absolute-signed", own + "/t/", false},
        Case{"absolute-bearer", own + "/api/v1/transfer/", true},
        Case{"foreign-absolute", foreign + "/t/", true}}) {
    SCOPED_TRACE(c.form);
    ASSERT_TRUE(server.set_address_form(c.form));
    // The path decides this: addresses under /api/v1/transfer/ need a token, those under /t/ carry
    // their permission in the address.
    const bool needs_token = c.url_start.ends_with("/api/v1/transfer/");
    const std::string id = make_file(nullptr, 10);
    Answer single = post(upload_url_path(id), {{"index", 0}});
    ASSERT_EQ(single.status, 200) << single.raw;
    const std::string url = single.body.at("url");
    EXPECT_TRUE(url.starts_with(c.url_start)) << url;
    EXPECT_EQ(single.body.at("auth"), c.auth);
    const std::string chunk = sealed_chunk(10, kChunk, 0);

    if (needs_token) {
      // No token gives 401, a valid token of the wrong account 403, and neither attempt may leave
      // a chunk behind.
      EXPECT_EQ(transfer("PUT", url, false, chunk).status, 401);
      Answer foreign_token = transfer_with("PUT", url, bearer(other_token), chunk);
      EXPECT_EQ(foreign_token.status, 403) << "another account's token";
      EXPECT_FALSE(server.stored_chunk(id, 0));
    } else {
      EXPECT_EQ(transfer("PUT", url, true, chunk).status, 200) << "a token is ignored";
    }
    // Emptied so that the next PUT is the single entry.
    ASSERT_TRUE(server.clear_log());
    ASSERT_EQ(transfer("PUT", url, needs_token, chunk).status, 200);
    const Json log = server.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].at("auth"), needs_token);
    const std::string logged = log[0].at("path");
    const std::string secret = url.substr(url.rfind('/') + 1);
    // With its last segment swapped for the real secret, the logged path must be the end of the
    // address. It is compared from the end because absolute forms have scheme and host in front.
    EXPECT_TRUE(url.ends_with(logged.substr(0, logged.rfind('/') + 1) + secret)) << logged;
    EXPECT_EQ(logged.find(secret), std::string::npos) << "the secret stays out of the log";
    ASSERT_EQ(post(fmt::format("/api/v1/nodes/{}/complete", id), Json::object()).status, 200);

    Answer download = post(download_urls_path(id), {{"from", 0}, {"to", 0}});
    ASSERT_EQ(download.status, 200) << download.raw;
    const Json target = download.body.at("urls").at(0);
    EXPECT_EQ(target.at("auth"), c.auth);
    if (needs_token) {
      EXPECT_EQ(transfer("GET", target.at("url"), false).status, 401);
    }
    Answer got = transfer("GET", target.at("url"), needs_token);
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.raw, chunk);
  }
}

// Too old, made up, used for the wrong direction or under the wrong path: the answer is the same
// 403 "expired" for all of them.
TEST_F(TransferTest, ExpiredAndMisusedAddressesAre403) {
  const std::string id = make_file(nullptr, 30, 10);
  // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
  auto address = [&](std::uint64_t index) {
    Answer target = post(upload_url_path(id), {{"index", index}});
    EXPECT_EQ(target.status, 200) << target.raw;
    return target.body.at("url").get<std::string>();
  };
  auto expect_expired = [&](const std::string& method, const std::string& url, bool with_token) {
    Answer reply = transfer(method, url, with_token, sealed_chunk(30, 10, 0));
    EXPECT_EQ(reply.status, 403) << method << " " << url;
    EXPECT_EQ(reply.error(), "expired");
  };

  const std::string live = address(0);
  // This ends the addresses issued so far; later ones are not affected.
  ASSERT_TRUE(server.expire_addresses());
  expect_expired("PUT", live, false);
  ASSERT_EQ(transfer("PUT", address(0), false, sealed_chunk(30, 10, 0)).status, 200)
      << "addresses issued afterwards work";

  // With a lifetime of 0 an address has expired by the time it is used.
  ASSERT_TRUE(server.set_address_lifetime(0));
  expect_expired("PUT", address(0), false);
  // Back to a positive lifetime, so that the refusals further down cannot come from age.
  ASSERT_TRUE(server.set_address_lifetime(100));
  Answer batch = post(upload_url_path(id), {{"from", 0}, {"to", 1}});
  EXPECT_EQ(batch.body.at("expires_in"), 100);

  expect_expired("PUT", "/t/" + std::string(64, 'a'), false);
  expect_expired("GET", address(1), false);  // an upload address does not download
  ASSERT_TRUE(server.set_address_form("relative-bearer"));
  // The secret was issued for the path that demands a token. Moving it to /t/, which demands none,
  // must not make it work.
  const std::string bearer_secret = address(0).substr(std::string("/api/v1/transfer/").size());
  expect_expired("PUT", "/t/" + bearer_secret, false);
}

TEST_F(TransferTest, DownloadsAndBlobs) {
  const std::string pending = make_file(nullptr, 30, 10);
  Answer early = post(download_urls_path(pending), {{"from", 0}, {"to", 2}});
  EXPECT_EQ(early.status, 409) << early.raw;

  // 25 bytes in chunks of 10 give 10, 10 and 5, so the range 1 to 2 covers a full chunk and the
  // short last one.
  const std::string id = make_complete_file(nullptr, 25, 10).at("id");
  Answer urls = post(download_urls_path(id), {{"from", 1}, {"to", 2}});
  ASSERT_EQ(urls.status, 200) << urls.raw;
  ASSERT_EQ(urls.body.at("urls").size(), 2u);
  for (const Json& target : urls.body.at("urls")) {
    const std::uint64_t i = target.at("index");
    Answer got = transfer("GET", target.at("url"), false);
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.raw, sealed_chunk(25, 10, i));
    Answer blob = get(fmt::format("/api/v1/blobs/{}/{}", id, i));
    EXPECT_EQ(blob.raw, sealed_chunk(25, 10, i));
  }
  EXPECT_EQ(
      transfer("PUT", urls.body.at("urls")[0].at("url"), false, sealed_chunk(25, 10, 1)).status,
      403)
      << "a download address does not upload";
  // Index 3 is one past the end. A pending file is 404 here, while asking for its download
  // addresses gives 409.
  EXPECT_EQ(get(fmt::format("/api/v1/blobs/{}/3", id)).status, 404);
  EXPECT_EQ(get(fmt::format("/api/v1/blobs/{}/0", pending)).status, 404);
  // Sent by the bare client, without the account's token.
  auto anonymous = client.Get(fmt::format("/api/v1/blobs/{}/0", id));
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);

  ASSERT_EQ(post("/api/v1/nodes/trash", {{"ids", {id}}}).status, 200);
  Answer trashed = post(download_urls_path(id), {{"from", 0}, {"to", 0}});
  ASSERT_EQ(trashed.status, 200) << "trashed files can still be downloaded";
  EXPECT_EQ(transfer("GET", trashed.body.at("urls")[0].at("url"), false).raw,
            sealed_chunk(25, 10, 0));
}

}  // namespace
}  // namespace vandu::testing
