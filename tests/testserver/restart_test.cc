// The server keeps its whole state in its data folder: the program stopped (SIGTERM) or killed
// outright (SIGKILL) right after a reply, and started again on the same folder, serves the
// same account, nodes, counter, change feed, stored chunks and tokens. Uploads go through the
// real client code; the rest is sent by hand.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <functional>
#include <memory>

#include "core/crypto/random.h"
#include "core/session/remote_nodes.h"
#include "core/session/sign_in.h"
#include "core/upload/upload.h"
#include "tests/support/temp_folder.h"
#include "tests/testserver/manual_client.h"
#include "tests/testserver/server_process.h"

namespace vandu::testing {
namespace {

constexpr std::string_view kEmail = "restart@example.com";
constexpr std::string_view kPassword = "password of restart";

// What a client can see of the account, every reply byte for byte.
struct Observed {
  std::string nodes;   // every node as the server keeps it, pending and staged ones too
  std::string seq;     // the counter, the lock and the wipe counter
  std::string me;      // quota and used bytes
  std::string feed;    // every page of the change feed from the start
  std::string stored;  // every stored chunk and thumbnail
  std::string params;  // the parameters of the account and of an unknown address
};

// SetUp() creates one account over the control path and signs in with the real client code, and
// each test then drives the server through the helpers below. Only the token and the master key
// outlive a restart in the fixture; client_ and the sessions are rebuilt from them, because the
// base URL may change.
class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start();
    ASSERT_EQ(post_control("/_test/accounts", {{"email", kEmail},
                                               {"password", kPassword},
                                               {"kdf", "pbkdf2-sha256"},
                                               {"iters", 1000}}),
              200);
    auto session = session_login(server_->base_url(), std::string(kEmail), std::string(kPassword),
                                 device_name("test"), std::nullopt);
    ASSERT_TRUE(session) << fmt_session_error(session.error());
    // The token and master key are copied out and the session itself is dropped, since its client
    // is tied to the base URL of this one server process.
    token_ = *(*session)->client().token;
    master_ = (*session)->master_key();
  }

  // The new ServerProcess is built before the assignment destroys the old one, so the old program
  // must already have ended through stop() or kill(): a data folder serves one server at a time.
  // Port 0 may give another port on each start, which is why client_ is replaced too.
  void start(int port = 0) {
    server_ = std::make_unique<ServerProcess>(folder_ / "data", folder_ / "err", port);
    client_ = std::make_unique<httplib::Client>(server_->base_url());
  }

  // The signed-in session of SetUp, on the server as it runs now.
  SessionRef session() const {
    return std::make_shared<ApiSession>(new_api_client_with_token(server_->base_url(), token_),
                                        std::string(kEmail), master_);
  }

  // An empty token sends no Authorization header at all, which is how the sign-in parameters are
  // asked for.
  httplib::Result get(const std::string& path, const std::string& token) {
    return client_->Get(path, token.empty() ? httplib::Headers() : bearer(token));
  }
  // A missing reply counts as status 0, so a comparison with an expected status fails instead of
  // reading through an empty result.
  int status_of(const httplib::Result& result) { return result ? result->status : 0; }
  // Status and body share one string, so a change in either shows up when two observations are
  // compared.
  std::string body_of(const httplib::Result& result) {
    return result ? fmt::format("{} {}", result->status, result->body) : "no reply";
  }

  // A status other than 200 is recorded with EXPECT and the function goes on, because ASSERT
  // cannot be used in a function that returns a value.
  Json post(const std::string& path, const Json& body, const std::string& token) {
    auto reply = client_->Post(path, bearer(token), body.dump(), "application/json");
    EXPECT_EQ(status_of(reply), 200) << path << ": " << body_of(reply);
    return json_of(reply);
  }
  Json post(const std::string& path, const Json& body) { return post(path, body, token_); }
  // Control requests carry no token, and the status goes back to the caller to judge.
  int post_control(const std::string& path, const Json& body) {
    return status_of(client_->Post(path, body.dump(), "application/json"));
  }
  // No token is sent here: the URL handed out by upload_url() is all that names the upload.
  void put(const std::string& url, const std::string& bytes) {
    auto reply = client_->Put(url, bytes, "application/octet-stream");
    EXPECT_EQ(status_of(reply), 200) << url << ": " << body_of(reply);
  }

  std::filesystem::path write_file(const std::string& name, std::size_t size) {
    const Bytes contents = random_bytes(size);
    const std::filesystem::path path = folder_ / name;
    // The stream is a temporary that is destroyed at the end of this statement, so the contents
    // are flushed and the file is closed before an upload reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(contents.data()),
               static_cast<std::streamsize>(contents.size()));
    return path;
  }

  // Sends GET requests only, so calling it between a change and the kill adds no change of its
  // own. Refusals are recorded like any other reply, which keeps it usable while the account is
  // suspended.
  Observed observe() {
    Observed seen;
    const std::string email_query = "email=" + std::string(kEmail);
    seen.nodes = body_of(client_->Get("/_test/nodes?" + email_query));
    seen.seq = body_of(get("/api/v1/seq", token_));
    seen.me = body_of(get("/api/v1/me", token_));
    // Follows the cursor from 0: a page with "more" true and cursor 40 leads to a request with
    // since=40. Each page is appended before the check, so the last one is kept too. A reply that
    // is not an object, or has no "more", ends the loop after being recorded once.
    for (std::uint64_t since = 0;;) {
      auto page = get(fmt::format("/api/v1/changes?since={}", since), token_);
      seen.feed += body_of(page) + "\n";
      const Json body = json_of(page);
      if (!body.is_object() || !body.value("more", false)) {
        break;
      }
      since = body.at("cursor").get<std::uint64_t>();
    }
    // Asked for a second time because seen.nodes is text with the status in front and cannot be
    // parsed as JSON.
    const Json nodes = json_of(client_->Get("/_test/nodes?" + email_query));
    for (const Json& node : nodes.value("nodes", Json::array())) {
      const std::string id = node.at("id");
      // Walks every declared index, not just the chunks that arrived. For a pending upload with
      // chunk_count 2 and only chunk 1 stored, the reply for chunk 0 is recorded as well, so a
      // chunk that appeared or vanished over the restart would show.
      for (std::uint64_t i = 0; i < node.at("chunk_count").get<std::uint64_t>(); ++i) {
        seen.stored += body_of(client_->Get(fmt::format("/_test/chunks/{}/{}", id, i)));
      }
      seen.stored += body_of(client_->Get("/_test/thumbs/" + id));
    }
    // The answer for an address without an account has to survive the restart as well; a salt that
    // changed with each start would set it apart from a real account.
    seen.params = body_of(get("/api/v1/auth/params?" + email_query, "")) +
                  body_of(get("/api/v1/auth/params?email=nobody@example.com", ""));
    return seen;
  }

  // EXPECT on each field lets one run report everything that differs, not just the first mismatch.
  void expect_same(const Observed& before, const Observed& after) {
    EXPECT_EQ(after.nodes, before.nodes);
    EXPECT_EQ(after.seq, before.seq);
    EXPECT_EQ(after.me, before.me);
    EXPECT_EQ(after.feed, before.feed);
    EXPECT_EQ(after.stored, before.stored);
    EXPECT_EQ(after.params, before.params);
  }

  // The seq of a node as the server keeps it.
  std::uint64_t seq_of(const std::string& id) {
    const Json nodes = json_of(client_->Get("/_test/nodes?email=" + std::string(kEmail)));
    for (const Json& node : nodes.value("nodes", Json::array())) {
      if (node.at("id") == id) {
        return node.at("seq");
      }
    }
    ADD_FAILURE() << "no node " << id;
    return 0;
  }

  // The part chooses what the URL is for: {"index", n} for a chunk or {"thumb", true} for the
  // thumbnail. A reply without a url gives an empty string.
  std::string upload_url(const std::string& id, const Json& part) {
    return post(fmt::format("/api/v1/nodes/{}/upload-url", id), part).value("url", "");
  }

  // Declared first and therefore destroyed last: server_ kills a program that still runs before
  // the folder object goes.
  platform::testing::TempFolder folder_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<httplib::Client> client_;
  std::string token_;
  Key32 master_;
};

// Covers the orderly stop. The state holds a folder with a file in it, a trashed file and a lock,
// so that nodes, chunks, feed and counters all have something to lose.
TEST_F(RestartTest, AStoppedServerStartsAgainOnItsPortWithTheSameAccount) {
  const SessionRef signed_in = session();
  auto folder = create_folder(*signed_in, std::nullopt, "Photos");
  ASSERT_TRUE(folder) << fmt_session_error(folder.error());
  auto kept = upload_file(*signed_in, folder->id, write_file("kept.bin", 300000));
  ASSERT_TRUE(kept) << fmt_session_error(kept.error());
  auto trashed = upload_file(*signed_in, std::nullopt, write_file("trashed.bin", 10));
  ASSERT_TRUE(trashed) << fmt_session_error(trashed.error());
  ASSERT_TRUE(trash_node(*signed_in, trashed->id));
  // The lock is part of the /seq reply, so observe() covers it.
  ASSERT_EQ(post_control(fmt::format("/_test/accounts/{}/lock", kEmail), Json::object()), 200);
  const Observed before = observe();

  const int port = server_->port();
  // Exit status 0 means the program handled SIGTERM and ended by itself; had the signal ended it,
  // stop() would return -1.
  EXPECT_EQ(server_->stop(), 0);
  // Connections of the server that stopped linger on the port; the new one binds it anyway.
  start(port);
  ASSERT_EQ(server_->port(), port);

  expect_same(before, observe());
  // Goes through the old token and the old master key on the new process. The trashed file was
  // uploaded at the top level, so the folder holds exactly one child, which must equal the node
  // that upload_file() returned.
  auto listed = list_children(*session(), folder->id);
  ASSERT_TRUE(listed) << fmt_api_error(listed.error());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front(), *kept);
  // A complete login from the password, unlike session(): it works only if the salt, the check of
  // the password and the wrapped master key all came back.
  auto again = session_login(server_->base_url(), std::string(kEmail), std::string(kPassword),
                             device_name("test"), std::nullopt);
  ASSERT_TRUE(again) << fmt_session_error(again.error());
  EXPECT_TRUE((*again)->master_key() == master_) << "the same master key opens";
}

// Each step makes one change, and the server is killed and started again before the next. The
// state builds up over the steps, so a later step also tests that the server can go on from a
// state it has reloaded.
TEST_F(RestartTest, AServerKilledRightAfterAReplyStillHasThatChange) {
  // Filled in by the steps, for the later ones.
  std::string folder;
  std::string file;
  std::string second_token;
  const std::uint64_t chunk = 1000;
  // Each sealed chunk is 28 bytes longer than its 1000 plain ones, so the declared size is 2 *
  // 1000 + 2 * 28 = 2056, the sum of two bodies of 1028 bytes. The meta and key strings are
  // placeholders that the server accepts without opening them.
  const Json two_chunks = {
      {"parent_id", nullptr}, {"meta", "sealed-meta"}, {"wrapped_key", "sealed-key"},
      {"chunk_size", chunk},  {"chunk_count", 2},      {"size", 2 * chunk + 2 * 28}};
  const std::string sealed_chunk(chunk + 28, 'c');

  // The change returns void so that ASSERT can be used inside it. A failed ASSERT leaves only that
  // step, and the loop still goes on.
  struct Step {
    std::string what;
    std::function<void()> change;
  };
  // The order matters: the lambdas capture by reference, and later ones use the ids and the token
  // that earlier ones filled in.
  const std::vector<Step> steps = {
      {"a folder is created",
       [&] {
         folder = post("/api/v1/nodes/folder", {{"parent_id", nullptr}, {"meta", "sealed-name"}})
                      .at("node")
                      .at("id");
       }},
      {"a pending upload has one of its two chunks",
       [&] {
         const std::string pending = post("/api/v1/nodes/file", two_chunks).at("id");
         // Storing index 1 and leaving out index 0 makes a gap, so the server must remember which
         // chunk it has and not just how many.
         put(upload_url(pending, {{"index", 1}}), sealed_chunk);
       }},
      {"a file is uploaded by the client",
       [&] {
         // session() is called here and not once at the top, because the restarts before this step
         // may have moved the server to another port.
         auto uploaded = upload_file(*session(), folder, write_file("file.bin", 5000));
         ASSERT_TRUE(uploaded) << fmt_session_error(uploaded.error());
         file = uploaded->id;
       }},
      {"its thumbnail is stored and confirmed",
       [&] {
         put(upload_url(file, {{"thumb", true}}), std::string(100, 't'));
         // The size confirmed matches the 100 bytes just stored.
         post(fmt::format("/api/v1/nodes/{}/thumb", file), {{"size", 100}});
       }},
      {"the folder is renamed and moved into another",
       [&] {
         const std::string other =
             post("/api/v1/nodes/folder", {{"parent_id", nullptr}, {"meta", "other"}})
                 .at("node")
                 .at("id");
         // Name and parent change in a single request, so the restart must bring back both.
         auto moved = client_->Patch("/api/v1/nodes/" + folder, bearer(token_),
                                     Json{{"meta", "renamed"}, {"parent_id", other}}.dump(),
                                     "application/json");
         EXPECT_EQ(status_of(moved), 200) << body_of(moved);
       }},
      {"a staged upload replaces the file",
       [&] {
         // Begins as a copy of the plain upload body; "replaces" ties it to the existing file. The
         // two chunks get different contents, so mixing them up would show in the stored bytes.
         Json staged_body = two_chunks;
         staged_body["parent_id"] = folder;
         staged_body["replaces"] = file;
         const std::string staged = post("/api/v1/nodes/file", staged_body).at("id");
         put(upload_url(staged, {{"index", 0}}), sealed_chunk);
         put(upload_url(staged, {{"index", 1}}), std::string(chunk + 28, 'd'));
         // base_seq is read from the server just before the request, since the steps since the
         // upload may have moved the file's seq.
         post(fmt::format("/api/v1/nodes/{}/replace", file),
              {{"from", staged}, {"base_seq", seq_of(file)}});
       }},
      {"another upload waits staged",
       [&] {
         // No chunk is sent and no replace follows, so this upload stays open through the later
         // steps.
         Json staged_body = two_chunks;
         staged_body["replaces"] = file;
         post("/api/v1/nodes/file", staged_body);
       }},
      {"the folder is trashed with what it holds",
       [&] {
         // The inner braces make a JSON array with one id, not a plain string.
         post("/api/v1/nodes/trash", {{"ids", {folder}}});
       }},
      {"the file is purged",
       [&] {
         // The file went to the trash with its folder in the step before.
         post("/api/v1/nodes/purge", {{"ids", {file}}});
       }},
      {"a second device signs in",
       [&] {
         // Kept beyond the logout below, for the check after the loop that it stays refused.
         second_token = sign_in(*client_, kEmail, kPassword);
         ASSERT_FALSE(second_token.empty());
       }},
      {"the second device signs out",
       [&] { post("/api/v1/auth/logout", Json::object(), second_token); }},
      {"the account is suspended",
       [&] {
         // The replies to token_ in this state are recorded whatever they are, and must be the
         // same after the restart. The unsuspend has to follow, because later steps post with
         // token_ again.
         EXPECT_EQ(post_control(fmt::format("/_test/accounts/{}/suspend", kEmail), Json::object()),
                   200);
       }},
      {"the account is unsuspended",
       [&] {
         EXPECT_EQ(
             post_control(fmt::format("/_test/accounts/{}/unsuspend", kEmail), Json::object()),
             200);
       }},
      {"the account is locked",
       [&] {
         EXPECT_EQ(post_control(fmt::format("/_test/accounts/{}/lock", kEmail), Json::object()),
                   200);
       }},
      {"the account is wiped",
       [&] {
         EXPECT_EQ(post_control(fmt::format("/_test/accounts/{}/wipe", kEmail), Json::object()),
                   200);
       }},
      {"a folder is created after the wipe",
       [&] {
         // post() expects 200, so the token must outlive the wipe and the restart after it.
         post("/api/v1/nodes/folder", {{"parent_id", nullptr}, {"meta", "after"}});
       }},
  };
  // The server gets no notice between its last reply and SIGKILL, so whatever observe() saw must
  // already be in the data folder. start() takes any free port here.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const Observed before = observe();
    server_->kill();
    start();
    expect_same(before, observe());
  }
  // The logout lies several restarts back. The 200 for the first token shows that the 401 is about
  // this token and not about the account.
  EXPECT_EQ(status_of(get("/api/v1/seq", second_token)), 401) << "a revoked token stays revoked";
  EXPECT_EQ(status_of(get("/api/v1/seq", token_)), 200);
}

}  // namespace
}  // namespace vandu::testing
