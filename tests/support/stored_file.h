// Reads back what an upload stored on the test server, independently of the upload code: the
// node as the server keeps it, its chunks opened with the file key and each chunk's AAD, and
// its metadata opened with the master key.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "core/crypto/base64.h"
#include "core/crypto/sealed.h"
#include "core/json/json.h"
#include "core/session/session.h"
#include "tests/support/test_server.h"

namespace vandu::testing {

struct StoredFile {
  Json node;       // the server's record, with "state"
  Json meta;       // the opened metadata
  Bytes contents;  // every chunk opened and joined
  Key32 file_key;
};

// The AAD of chunk `index` of `count`, written out here rather than taken from the upload code,
// so that the reader stays independent of what it checks.
inline std::array<std::uint8_t, 8> stored_chunk_aad(std::uint32_t index, std::uint32_t count) {
  return {static_cast<std::uint8_t>(index >> 24), static_cast<std::uint8_t>(index >> 16),
          static_cast<std::uint8_t>(index >> 8),  static_cast<std::uint8_t>(index),
          static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
          static_cast<std::uint8_t>(count >> 8),  static_cast<std::uint8_t>(count)};
}

// Every node of the account as the server keeps it, pending and staged ones included.
inline Json account_nodes(ScopedTestServer& server, const std::string& email) {
  auto reply = server.control().Get("/_test/nodes?email=" + email);
  if (!reply || reply->status != 200) {
    ADD_FAILURE() << "cannot list the account's nodes";
    return Json::array();
  }
  return Json::parse(reply->body)["nodes"];
}

inline std::optional<Json> find_node(ScopedTestServer& server, const std::string& email,
                                     std::string_view id) {
  for (const Json& node : account_nodes(server, email)) {
    if (node["id"] == std::string(id)) {
      return node;
    }
  }
  return std::nullopt;
}

inline Bytes open_with(const Key32& key, const std::string& text) {
  auto opened = open_b64(key, text);
  EXPECT_TRUE(opened) << "a sealed value does not open";
  return opened ? *opened : Bytes();
}

inline std::optional<StoredFile> read_stored_file(ScopedTestServer& server,
                                                  const ApiSession& session, std::string_view id) {
  auto node = find_node(server, session.email(), id);
  if (!node) {
    ADD_FAILURE() << "no node " << id;
    return std::nullopt;
  }
  StoredFile file;
  file.node = *node;
  const Bytes meta = open_with(session.master_key(), (*node)["meta"].get<std::string>());
  file.meta = Json::parse(std::string(meta.begin(), meta.end()));
  const Bytes key = open_with(session.master_key(), (*node)["wrapped_key"].get<std::string>());
  if (key.size() != Key32::kSize) {
    ADD_FAILURE() << "the file key is " << key.size() << " bytes";
    return std::nullopt;
  }
  file.file_key = Key32(key);
  const auto count = (*node)["chunk_count"].get<std::uint32_t>();
  for (std::uint32_t i = 0; i < count; ++i) {
    auto stored =
        server.control().Get("/_test/chunks/" + std::string(id) + "/" + std::to_string(i));
    if (!stored || stored->status != 200) {
      ADD_FAILURE() << "chunk " << i << " is not stored";
      return std::nullopt;
    }
    const auto aad = stored_chunk_aad(i, count);
    auto plain = aes_gcm_open(file.file_key, as_bytes(stored->body), aad);
    if (!plain) {
      ADD_FAILURE() << "chunk " << i << " does not open with its AAD";
      return std::nullopt;
    }
    file.contents.insert(file.contents.end(), plain->begin(), plain->end());
  }
  return file;
}

}  // namespace vandu::testing
