// Opening a node's metadata and file key with the session's master key.
#include "core/session/file_meta.h"

#include <gtest/gtest.h>

#include "core/crypto/random.h"
#include "core/crypto/sealed.h"

namespace vandu {
namespace {

// Gives every test a session with a fresh random master key and no server. Blobs made by seal()
// open with that session, and a test that needs another key calls seal_b64 itself.
class FileMetaTest : public ::testing::Test {
 protected:
  FileMetaTest() : session_(ApiClient{}, "a@b", Key32(random_bytes(32))) {}

  std::string seal(std::string_view plaintext) {
    return seal_b64(session_.master_key(), as_bytes(plaintext));
  }

  ApiSession session_;
};

TEST_F(FileMetaTest, KeysTakeTheirDefaultsWhenAbsentOrMistyped) {
  struct Case {
    std::string plaintext;
    FileMeta expected;
  };
  // A field of the wrong type or range falls back to its default without spoiling the others: size
  // -1 and 2.5 become 0, and so does mtime 9223372036854775808, which is 2^63 and one more than a
  // signed 64-bit number holds. A negative mtime such as -3 is valid. JSON that is not an object
  // gives all defaults, not an error.
  const Case cases[] = {
      {R"({"name":"a.txt"})", {"a.txt", std::nullopt, 0, 0, std::nullopt}},
      {R"({"name":"p.jpg","mime":"image/jpeg","size":5,"mtime":-3,"taken":0})",
       {"p.jpg", "image/jpeg", 5, -3, 0}},
      {R"({"name":7,"mime":1,"size":-1,"mtime":1.5,"taken":"x"})",
       {"", std::nullopt, 0, 0, std::nullopt}},
      {R"({"name":"b","size":2.5,"mtime":9223372036854775808})",
       {"b", std::nullopt, 0, 0, std::nullopt}},
      {R"(["not","an","object"])", {}},
  };
  for (const Case& c : cases) {
    auto meta = decrypt_node_meta(session_, seal(c.plaintext));
    ASSERT_TRUE(meta) << c.plaintext;
    EXPECT_EQ(*meta, c.expected) << c.plaintext;
  }
  EXPECT_EQ(*node_meta(session_, seal(R"({"name":"folder"})")), "folder");
}

TEST_F(FileMetaTest, BlobsThatDoNotOpenAndPlaintextThatIsNotJson) {
  auto not_json = decrypt_node_meta(session_, seal("not json"));
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error().crypto.kind, CryptoError::Kind::BadMeta);

  const Key32 other(random_bytes(32));
  // "{}" would be valid metadata, so only the key can be the cause of this failure.
  auto wrong_key = decrypt_node_meta(session_, seal_b64(other, as_bytes("{}")));
  EXPECT_EQ(wrong_key.error().crypto.kind, CryptoError::Kind::OpenFailed);
  EXPECT_EQ(decrypt_node_meta(session_, "%%%").error().crypto.kind, CryptoError::Kind::Base64);
}

// node_meta must agree with decrypt_node_meta on every input, in the name as well as in the error
// text. The list aims at places where a reader that looks only for the name could differ: repeated
// keys, names inside nested values, invalid UTF-8 and text that breaks off after the name.
TEST_F(FileMetaTest, TheNameAloneIsTheNameOfTheFullMetadata) {
  const std::string plaintexts[] = {
      R"({"name":"a.txt","size":3})",
      R"({"size":3,"name":"late.txt"})",
      R"({"name":"first","name":"last"})",
      R"({"name":"first","name":7})",
      R"({"name":{"name":"inner"}})",
      R"({"x":{"name":"inner"},"name":"outer"})",
      R"({"x":[{"name":"inner"}]})",
      R"([{"name":"in an array"}])",
      R"("name")",
      R"({"name":"café"})",
      "{\"name\":\"\xff\"}",
      "not json",
      R"({"name":"a")",
      "",
  };
  for (const std::string& plaintext : plaintexts) {
    const std::string sealed = seal(plaintext);
    auto full = decrypt_node_meta(session_, sealed);
    auto name = node_meta(session_, sealed);
    ASSERT_EQ(full.has_value(), name.has_value()) << plaintext;
    if (full) {
      EXPECT_EQ(*name, full->name) << plaintext;
    } else {
      EXPECT_EQ(fmt_session_error(name.error()), fmt_session_error(full.error())) << plaintext;
    }
  }
  // Agreement alone would also hold if both took the first of two equal keys, so the winner is
  // pinned here.
  EXPECT_EQ(*node_meta(session_, seal(R"({"name":"first","name":"last"})")), "last");
  EXPECT_EQ(node_meta(session_, "%%%").error().crypto.kind, CryptoError::Kind::Base64);
}

TEST_F(FileMetaTest, FileKeys) {
  Node node;
  auto missing = unwrap_file_key(session_, node);
  ASSERT_FALSE(missing);
  EXPECT_EQ(fmt_session_error(missing.error()),
            "invalid metadata JSON: file node has no wrapped_key");

  // Parentheses matter: this is 31 bytes of value 1, while braces would make a list of two bytes.
  // The blob opens correctly, and only the length of its contents is refused.
  node.wrapped_key = seal_b64(session_.master_key(), Bytes(31, 1));
  EXPECT_EQ(fmt_session_error(unwrap_file_key(session_, node).error()),
            "expected a 32-byte key, got 31 bytes");

  const Bytes key = random_bytes(32);
  node.wrapped_key = seal_b64(session_.master_key(), key);
  auto unwrapped = unwrap_file_key(session_, node);
  ASSERT_TRUE(unwrapped);
  EXPECT_EQ(*unwrapped, Key32(key));
}

}  // namespace
}  // namespace vandu
