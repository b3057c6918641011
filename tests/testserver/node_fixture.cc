/*
 * Drives the node endpoints over HTTP for one signed-in account. The request helpers add the token
 * and turn each reply into an Answer. make_complete_file builds on the others: it declares a file,
 * uploads its chunks one by one and then completes it, and all three steps must use the same
 * plaintext length and chunk size. Chunk contents are filler of the right length, not real
 * ciphertext.
 */
#include "tests/testserver/node_fixture.h"

#include <fmt/format.h>

#include "tests/testserver/manual_client.h"

namespace vandu::testing {
namespace {

// Added to each chunk in both file_body and sealed_chunk, so the bytes uploaded add up to the size
// declared.
constexpr std::uint64_t kSealOverhead = 28;

// With no reply the default Answer, status 0, is returned. The body is kept as text too, for
// failure messages and byte comparisons.
Answer answer_of(const httplib::Result& result) {
  if (!result) {
    return {};
  }
  return {result->status, json_of(result), result->body};
}

std::uint64_t chunk_count_of(std::uint64_t plaintext, std::uint64_t chunk_size) {
  // Rounds up: 2500 bytes in chunks of 1000 give 3499 / 1000 = 3. An empty file has no chunks.
  return plaintext == 0 ? 0 : (plaintext + chunk_size - 1) / chunk_size;
}

}  // namespace

void NodeServerTest::SetUp() {
  ASSERT_TRUE(server.create_account(kEmail, "pw"));
  token = sign_in(client, kEmail, "pw");
  ASSERT_FALSE(token.empty());
}

Answer NodeServerTest::get(const std::string& path, const httplib::Params& query) {
  return answer_of(client.Get(path, query, bearer(token)));
}

Answer NodeServerTest::post(const std::string& path, const Json& body) {
  return answer_of(client.Post(path, bearer(token), body.dump(), "application/json"));
}

Answer NodeServerTest::patch(const std::string& path, const Json& body) {
  return answer_of(client.Patch(path, bearer(token), body.dump(), "application/json"));
}

Json NodeServerTest::make_folder(const Json& parent, std::string_view meta) {
  Answer reply = post("/api/v1/nodes/folder", {{"parent_id", parent}, {"meta", meta}});
  EXPECT_EQ(reply.status, 200) << reply.raw;
  // gtest's fatal assertions need a function that returns void, so the test runs on after a bad
  // reply. Returning null keeps this line from throwing.
  return reply.body.is_object() ? reply.body.value("node", Json()) : Json();
}

// The declared size is that of the sealed data: 10 bytes make one chunk and a size of 38.
Json NodeServerTest::file_body(const Json& parent, std::uint64_t plaintext,
                               std::uint64_t chunk_size) {
  const std::uint64_t chunks = chunk_count_of(plaintext, chunk_size);
  return {{"parent_id", parent},
          {"meta", "sealed-file-meta"},
          {"wrapped_key", "sealed-file-key"},
          {"chunk_size", chunk_size},
          {"chunk_count", chunks},
          {"size", plaintext + kSealOverhead * chunks},
          {"has_thumb", false}};
}

std::string NodeServerTest::make_file(const Json& parent, std::uint64_t plaintext,
                                      std::uint64_t chunk_size,
                                      const std::optional<std::string>& replaces) {
  Json body = file_body(parent, plaintext, chunk_size);
  if (replaces) {
    body["replaces"] = *replaces;
  }
  Answer reply = post("/api/v1/nodes/file", body);
  EXPECT_EQ(reply.status, 200) << reply.raw;
  return reply.body.is_object() ? reply.body.value("id", "") : "";
}

std::string NodeServerTest::sealed_chunk(std::uint64_t plaintext, std::uint64_t chunk_size,
                                         std::uint64_t index, char fill) {
  const std::uint64_t start = index * chunk_size;
  // The last chunk may be shorter: index 2 of 2500 bytes starts at 2000 and has 500 + 28 = 528
  // bytes. The index must lie within the file, since the unsigned subtraction would wrap around.
  std::string bytes(std::min(chunk_size, plaintext - start) + kSealOverhead, fill);
  // Uses the last digit of the index, so chunks 0 and 10 begin alike.
  bytes[0] = static_cast<char>('0' + index % 10);
  return bytes;
}

Answer NodeServerTest::transfer(const std::string& method, const std::string& url, bool with_token,
                                const std::string& bytes) {
  return transfer_with(method, url, with_token ? bearer(token) : httplib::Headers(), bytes);
}

Answer NodeServerTest::transfer_with(const std::string& method, const std::string& url,
                                     const httplib::Headers& headers, const std::string& bytes) {
  // Any method other than PUT is sent as GET, and then `bytes` is ignored.
  auto send = [&](httplib::Client& target, const std::string& path) {
    return method == "PUT" ? answer_of(target.Put(path, headers, bytes, "application/octet-stream"))
                           : answer_of(target.Get(path, headers));
  };
  if (!url.starts_with("http://")) {
    return send(client, url);
  }
  // The search starts just past the scheme, whose own slashes would otherwise be found first. What
  // precedes the path is the host for a second client.
  const std::size_t path_start = url.find('/', std::string_view("http://").size());
  httplib::Client other(url.substr(0, path_start));
  return send(other, url.substr(path_start));
}

void NodeServerTest::upload_chunks(const std::string& id, std::uint64_t plaintext,
                                   std::uint64_t chunk_size, char fill) {
  for (std::uint64_t i = 0; i < chunk_count_of(plaintext, chunk_size); ++i) {
    Answer target = post(fmt::format("/api/v1/nodes/{}/upload-url", id), {{"index", i}});
    // A failed assertion leaves only this function. make_complete_file still goes on to ask for
    // completion.
    ASSERT_EQ(target.status, 200) << target.raw;
    // The reply's auth field decides whether the PUT carries the token.
    Answer put = transfer("PUT", target.body.at("url"), target.body.at("auth"),
                          sealed_chunk(plaintext, chunk_size, i, fill));
    ASSERT_EQ(put.status, 200) << put.raw;
  }
}

Json NodeServerTest::make_complete_file(const Json& parent, std::uint64_t plaintext,
                                        std::uint64_t chunk_size, char fill) {
  const std::string id = make_file(parent, plaintext, chunk_size);
  upload_chunks(id, plaintext, chunk_size, fill);
  Answer reply = post(fmt::format("/api/v1/nodes/{}/complete", id), Json::object());
  EXPECT_EQ(reply.status, 200) << reply.raw;
  return reply.body.is_object() ? reply.body.value("node", Json()) : Json();
}

Json NodeServerTest::changes(std::uint64_t since) {
  Answer reply = get("/api/v1/changes", {{"since", std::to_string(since)}});
  EXPECT_EQ(reply.status, 200) << reply.raw;
  return reply.body;
}

std::uint64_t NodeServerTest::counter() {
  Answer reply = get("/api/v1/seq");
  EXPECT_EQ(reply.status, 200) << reply.raw;
  // The type of the default decides the type that is read, so a plain 0 would read the counter as
  // an int.
  return reply.body.is_object() ? reply.body.value("seq", std::uint64_t{0}) : 0;
}

Json NodeServerTest::inspected(const std::string& id) {
  for (const Json& node : server.nodes(kEmail)) {
    if (node.at("id") == id) {
      return node;
    }
  }
  // Calling at() on this null throws, so a test that expects a node can't pass without one.
  return nullptr;
}

}  // namespace vandu::testing
