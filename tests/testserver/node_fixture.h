// A signed-in account on a fresh test server, with the node, transfer and change-feed requests
// sent by hand (httplib, no client library), for the tests of those endpoints.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "tests/support/test_server.h"

namespace vandu::testing {

struct Answer {
  int status = 0;  // 0 when no reply came
  Json body;       // null when the body is not JSON
  std::string raw;

  std::string error() const { return body.is_object() ? body.value("error", "") : ""; }
};

class NodeServerTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kEmail = "nodes@example.com";
  // Small chunks keep the uploads of the tests short; the server takes any size up to 64 MiB.
  static constexpr std::uint64_t kChunk = 1000;

  void SetUp() override;

  Answer get(const std::string& path, const httplib::Params& query = {});
  Answer post(const std::string& path, const Json& body);
  Answer patch(const std::string& path, const Json& body);

  // POST /api/v1/nodes/folder; the node (a test failure unless the reply is 200).
  Json make_folder(const Json& parent, std::string_view meta = "sealed-folder-name");
  // The body of POST /api/v1/nodes/file for `plaintext` bytes in chunks of `chunk_size`.
  static Json file_body(const Json& parent, std::uint64_t plaintext,
                        std::uint64_t chunk_size = kChunk);
  // POST /api/v1/nodes/file with file_body (and `replaces`); the id.
  std::string make_file(const Json& parent, std::uint64_t plaintext,
                        std::uint64_t chunk_size = kChunk,
                        const std::optional<std::string>& replaces = std::nullopt);
  // What a sealed chunk `index` of such a file looks like to the server: its plaintext length
  // plus 28 bytes, made of `fill` except for a first byte that tells the chunks apart.
  static std::string sealed_chunk(std::uint64_t plaintext, std::uint64_t chunk_size,
                                  std::uint64_t index, char fill = 'x');
  // PUT or GET on a transfer address (relative or absolute), with the token when asked.
  Answer transfer(const std::string& method, const std::string& url, bool with_token,
                  const std::string& bytes = {});
  // The same with the given headers.
  Answer transfer_with(const std::string& method, const std::string& url,
                       const httplib::Headers& headers, const std::string& bytes = {});
  // PUTs every chunk through its single upload address.
  void upload_chunks(const std::string& id, std::uint64_t plaintext,
                     std::uint64_t chunk_size = kChunk, char fill = 'x');
  // Creates, uploads and completes a file; the node.
  Json make_complete_file(const Json& parent, std::uint64_t plaintext,
                          std::uint64_t chunk_size = kChunk, char fill = 'x');
  // GET /api/v1/changes?since=; the reply (a test failure unless 200).
  Json changes(std::uint64_t since);
  // The account's change counter from GET /api/v1/seq.
  std::uint64_t counter();
  // The node of the account with that id as the inspection control shows it; null when none.
  Json inspected(const std::string& id);

  ScopedTestServer server;
  httplib::Client client{server.base_url()};
  std::string token;
};

}  // namespace vandu::testing
