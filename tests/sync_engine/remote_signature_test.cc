// Remote change signatures: the fixed form of the signature, what it ignores, and how a base
// entry's stored form decides whether the remote side changed.
#include "core/sync_engine/remote_signature.h"

#include <gtest/gtest.h>

#include "core/crypto/hash.h"
#include "core/crypto/sealed.h"
#include "core/sync_engine/signature_memo.h"

namespace vandu {
namespace {

// Bytes 0 to 31 in order. The keys used elsewhere to make metadata unreadable, 32 bytes of 7 and
// 32 bytes of 0xee, must stay different from this one.
Key32 fixed_key() {
  Bytes bytes(32);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i);
  }
  return Key32(bytes);
}

// Hex of the first 8 bytes of SHA-256 over `text` and `size` as 8 little-endian bytes.
std::string hash_by_hand(std::string text, std::uint64_t size) {
  // Shifting makes the byte order independent of the machine: 1235 is 0x04d3 and gives d3 04 and
  // six zeros. `text` is the function's own copy, so the caller's string stays as it was.
  for (int i = 0; i < 8; ++i) {
    text.push_back(static_cast<char>(size >> (8 * i)));
  }
  const Sha256Digest digest = sha256(as_bytes(text));
  // Eight bytes give 16 hex digits. There is no "v2:" in front, so callers add it for the current
  // form and leave it off for the older one.
  return to_hex(ByteView(digest.data(), 8));
}

class RemoteSignatureTest : public ::testing::Test {
 protected:
  RemoteSignatureTest() : session_(ApiClient{}, "a@b", fixed_key()) {}

  // `plaintext` is sealed as given, so a test can pass reordered or malformed JSON. `size` is the
  // node's own size and is independent of any "size" inside the metadata: the defaults sign 1234
  // even where the metadata says 3.
  Node node(std::string_view plaintext, std::uint64_t size = 1234, std::uint64_t seq = 5) {
    Node n;
    n.id = "n1";
    n.type = "file";
    n.meta = seal_b64(session_.master_key(), as_bytes(plaintext));
    n.size = size;
    n.seq = seq;
    return n;
  }

  std::string sig(const Node& n) { return meta_signature(session_, n); }

  ApiSession session_;
};

TEST_F(RemoteSignatureTest, FixedVector) {
  // SHA-256 over {"mime":"text/plain","mtime":-7,"name":"a\"é","size":3} and 1234 as
  // d2 04 00 00 00 00 00 00, computed outside this code base.
  const Node n = node(R"({"taken":5,"size":3,"name":"a\"é","mtime":-7,"mime":"text/plain"})");
  EXPECT_EQ(sig(n), "v2:6a8552765080432c");
  // Checks hash_by_hand against the same digits, which lets later tests take their expected values
  // from it.
  EXPECT_EQ(
      sig(n),
      "v2:" + hash_by_hand(R"({"mime":"text/plain","mtime":-7,"name":"a\"é","size":3})", 1234));
}

TEST_F(RemoteSignatureTest, CaptureTimeKeyOrderAndNonceAreNoChange) {
  const std::string base = sig(node(R"({"name":"p.jpg","mime":"image/jpeg","size":3,"mtime":9})"));
  const char* same[] = {
      R"({"name":"p.jpg","mime":"image/jpeg","size":3,"mtime":9})",  // sealed again
      R"({"name":"p.jpg","mime":"image/jpeg","size":3,"mtime":9,"taken":1700000000000})",
      R"({"taken":0,"mtime":9,"size":3,"mime":"image/jpeg","name":"p.jpg"})",
      R"( { "mtime" : 9 , "size":3, "name":"p.jpg", "mime":"image/jpeg" } )",
  };
  for (const char* plaintext : same) {
    EXPECT_EQ(sig(node(plaintext)), base) << plaintext;
  }
  // Each row differs from the base in one of the four signed fields, so a field dropped from the
  // signature fails its own row.
  const char* changed[] = {
      R"({"name":"q.jpg","mime":"image/jpeg","size":3,"mtime":9})",
      R"({"name":"p.jpg","mime":"image/png","size":3,"mtime":9})",
      R"({"name":"p.jpg","mime":"image/jpeg","size":4,"mtime":9})",
      R"({"name":"p.jpg","mime":"image/jpeg","size":3,"mtime":10})",
  };
  for (const char* plaintext : changed) {
    EXPECT_NE(sig(node(plaintext)), base) << plaintext;
  }
  // The metadata is that of the base; just the node's size moves, from the default 1234 to 1235.
  EXPECT_NE(sig(node(R"({"name":"p.jpg","mime":"image/jpeg","size":3,"mtime":9})", 1235)), base);
}

TEST_F(RemoteSignatureTest, UnreadableMetadataIsHashedAsTheSealedText) {
  // Size 0 still adds eight zero bytes after the text.
  Node garbage = node("{}", 0);
  garbage.meta = "not base64!";
  EXPECT_EQ(sig(garbage), "v2:d163af6d867e07f3");

  // Three ways to be unreadable: the wrong key does not open, "name: a" opens but does not parse,
  // and ["a"] parses but is not an object. Each must sign the base64 text, not what was opened.
  Node other_key = node(R"({"name":"a"})", 9);
  other_key.meta = seal_b64(Key32(Bytes(32, 7)), as_bytes(R"({"name":"a"})"));
  const Node not_json = node("name: a", 9);
  const Node not_object = node(R"(["a"])", 9);
  // The list type is spelled out because the pointers differ in constness and would not deduce to
  // one type.
  for (const Node* n : std::initializer_list<const Node*>{&other_key, &not_json, &not_object}) {
    EXPECT_EQ(sig(*n), "v2:" + hash_by_hand(n->meta, 9)) << n->meta;
  }
}

TEST_F(RemoteSignatureTest, StoredFormDecidesARemoteChange) {
  const std::string meta = R"({"name":"a.txt","size":3,"mtime":9})";
  // `resealed` has the same plaintext and size under a new sealed text and seq 6; `renamed` keeps
  // seq 5 but has another name. Together they show whether seq, sealed text or content decided a
  // case.
  const RemoteEntry remote{node(meta, 100, 5), ItemType::File};
  const RemoteEntry resealed{node(meta, 100, 6), ItemType::File};
  const RemoteEntry renamed{node(R"({"name":"b.txt","size":3,"mtime":9})", 100, 5), ItemType::File};
  // The older form hashes the sealed text itself, so it changes on resealing even when the content
  // does not.
  const std::string legacy = hash_by_hand(remote.node().meta, 100);
  // Each base entry has seq 5. With an empty signature only seq is compared, which is why the
  // renamed node at seq 5 counts as unchanged.
  auto base = [](std::string remote_sig) {
    return BaseEntry{.node_id = "n1", .remote_seq = 5, .remote_sig = std::move(remote_sig)};
  };
  // An empty `base` becomes a null pointer in the call, and a null `remote` means the node is
  // gone, which by itself is not reported as a remote change.
  struct Case {
    const char* what;
    std::optional<BaseEntry> base;
    const RemoteEntry* remote;
    bool changed;
  };
  const Case cases[] = {
      {"new on the web", std::nullopt, &remote, true},
      {"on neither side", std::nullopt, nullptr, false},
      {"gone from the web", base(sig(remote.node())), nullptr, false},
      {"no signature, same seq, new name", base(""), &renamed, false},
      {"no signature, new seq", base(""), &resealed, true},
      {"current form, resealed", base(sig(remote.node())), &resealed, false},
      {"current form, renamed", base(sig(remote.node())), &renamed, true},
      {"current form, other digits", base("v2:0000000000000000"), &remote, true},
      {"older form, same sealed text", base(legacy), &remote, false},
      {"older form, resealed", base(legacy), &resealed, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(remote_changed(session_, c.base ? &*c.base : nullptr, c.remote), c.changed) << c.what;
  }
}

TEST_F(RemoteSignatureTest, BaseEntryRecordsTheRemoteNodeAndTheLocalItem) {
  const RemoteEntry folder{node(R"({"name":"Photos"})", 0, 42), ItemType::Folder};
  const BaseEntry entry = base_entry_for(session_, folder, -5, 77);
  EXPECT_EQ(entry, (BaseEntry{.node_id = "n1",
                              .is_dir = true,
                              .remote_seq = 42,
                              .remote_sig = sig(folder.node()),
                              .local_mtime_ms = -5,
                              .local_size = 77}));
  // An entry must match the node it was just made from, or an untouched item would look changed at
  // once.
  EXPECT_FALSE(remote_changed(session_, &entry, &folder));
}

}  // namespace
}  // namespace vandu

namespace vandu {
namespace {

TEST_F(RemoteSignatureTest, ARefreshedEntryEqualsAFreshOne) {
  const RemoteEntry remote{node(R"({"name":"a.txt","size":3,"mtime":9})", 100, 7), ItemType::File};
  const BaseEntry fresh = base_entry_for(session_, remote, 9, 3);
  // Seq and local time are stale but the signature is right, so the refresh must replace the first
  // two and end with the same signature.
  BaseEntry older = fresh;
  older.remote_seq = 6;
  older.local_mtime_ms = 1;
  EXPECT_EQ(refreshed_base_entry(session_, &older, false, remote, 9, 3), fresh);
  EXPECT_EQ(refreshed_base_entry(session_, nullptr, true, remote, 9, 3), fresh);
  // With the flag set, a wrong signature must not be carried over.
  older.remote_sig = "v2:0000000000000000";
  EXPECT_EQ(refreshed_base_entry(session_, &older, true, remote, 9, 3), fresh);
  // An empty signature must be filled in even with the flag false.
  older.remote_sig = "";
  EXPECT_EQ(refreshed_base_entry(session_, &older, false, remote, 9, 3), fresh);
}

// Signatures are remembered under the key, the sealed text and the size together: a change of
// any of them is computed afresh, never answered from an earlier pass.
TEST_F(RemoteSignatureTest, ARememberedSignatureAnswersOnlyTheSameKeyTextAndSize) {
  const Node n = node(R"({"name":"a.txt","size":3,"mtime":9})", 1234);
  const std::string first = sig(n);
  EXPECT_EQ(sig(n), first);
  Node resized = n;
  resized.size = 1235;
  EXPECT_NE(sig(resized), first);
  // The account name is the same as in the fixture's session, so the key is the one difference.
  Bytes other_bytes(32, 0xee);
  const ApiSession other(ApiClient{}, "a@b", Key32(other_bytes));
  // Under another key the metadata does not open: the sealed text itself is signed.
  EXPECT_EQ(meta_signature(other, n), "v2:" + hash_by_hand(n.meta, n.size));
}

TEST(SignatureMemoTest, ForgetsWhatTwoGenerationsDidNotUse) {
  SignatureMemo memo;
  const Bytes key_bytes(32, 1);
  const auto used = SignatureMemo::key_of(key_bytes, "used", 1);
  const auto unused = SignatureMemo::key_of(key_bytes, "unused", 1);
  EXPECT_NE(used, unused);
  EXPECT_NE(SignatureMemo::key_of(key_bytes, "used", 2), used);
  EXPECT_FALSE(memo.find(used));
  memo.remember(used, {1, 2, 3, 4, 5, 6, 7, 8});
  memo.remember(unused, {8, 7, 6, 5, 4, 3, 2, 1});
  // The lookup inside the loop is what keeps `used` alive through three generations. `unused` is
  // not looked up until the end, since a lookup would renew it too.
  for (int generation = 0; generation < 3; ++generation) {
    memo.start_generation();
    // Asserted because the next line dereferences the result.
    ASSERT_TRUE(memo.find(used)) << generation;
    EXPECT_EQ(*memo.find(used), (SignatureMemo::Signature{1, 2, 3, 4, 5, 6, 7, 8}));
  }
  EXPECT_FALSE(memo.find(unused));
}

}  // namespace
}  // namespace vandu
