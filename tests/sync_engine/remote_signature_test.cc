// Remote change signatures: the fixed form of the signature, what it ignores, and how a base
// entry's stored form decides whether the remote side changed.
#include "core/sync_engine/remote_signature.h"

#include <gtest/gtest.h>

#include "core/crypto/hash.h"
#include "core/crypto/sealed.h"
#include "core/session/file_meta.h"
#include "core/sync_engine/meta_memo.h"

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
  std::string sig(const StoredNode& n) { return meta_signature(session_, n); }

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
  const RemoteEntry remote{node(meta, 100, 5), ItemType::File};
  const RemoteEntry resealed{node(meta, 100, 6), ItemType::File};
  const RemoteEntry renamed{node(R"({"name":"b.txt","size":3,"mtime":9})", 100, 5), ItemType::File};
  const std::string legacy = hash_by_hand(remote.node().to_node().meta, 100);
  auto base = [](std::string remote_sig) {
    return BaseEntry{.node_id = "n1", .remote_seq = 5, .remote_sig = std::move(remote_sig)};
  };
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

// The name comes from the same opening as the signature, and a name or a signature of sealed
// bytes opened once is answered again without opening them.
TEST_F(RemoteSignatureTest, TheNameIsOpenedOnceWithTheSignature) {
  meta_memo().clear();
  const Node n = node(R"({"name":"b","mtime":9,"name":"report.pdf"})", 1234);
  ASSERT_EQ(remote_name(session_, StoredNode(n)), "report.pdf");
  EXPECT_EQ(meta_memo().size(), 1u);
  EXPECT_EQ(sig(n), "v2:" + hash_by_hand(R"({"mtime":9,"name":"report.pdf"})", 1234));
  EXPECT_EQ(meta_memo().size(), 1u);
  EXPECT_EQ(remote_name(session_, StoredNode(node(R"(["report.pdf"])"))), "");
  EXPECT_EQ(remote_name(session_, StoredNode(node(R"({"name":7})"))), "");
  // What does not open fails as node_meta fails, every time.
  Node garbage = n;
  garbage.meta = "not base64!";
  for (int i = 0; i < 2; ++i) {
    auto name = remote_name(session_, StoredNode(garbage));
    ASSERT_FALSE(name);
    EXPECT_EQ(fmt_session_error(name.error()),
              fmt_session_error(node_meta(session_, garbage.meta).error()));
  }
  ASSERT_FALSE(remote_name(session_, StoredNode(node("name: a"))));
  meta_memo().clear();
}

class MetaMemoTest : public ::testing::Test {
 protected:
  static MetaMemo::Key key(std::string_view meta) {
    return MetaMemo::key_of(Bytes(32, 1), meta, 1);
  }
  // The memo's file as written now.
  static std::string file_of(const MetaMemo& memo) {
    std::string file;
    memo.write_file([&](ByteView part) { file += to_string(part); });
    return file;
  }
  // Reads `file` into `memo` in parts of `part` bytes.
  static bool read(MetaMemo& memo, const std::string& file, std::size_t part = 5) {
    std::size_t at = 0;
    return memo.read_file([&](std::span<std::uint8_t> buffer) -> std::optional<std::size_t> {
      const std::size_t n = std::min({part, buffer.size(), file.size() - at});
      std::copy_n(file.data() + at, n, buffer.data());
      at += n;
      return n;
    });
  }
  static std::optional<std::string> name_of(MetaMemo& memo, std::string_view meta) {
    std::string name;
    return memo.name(key(meta), name) ? std::optional(name) : std::nullopt;
  }
};

// A memo file holds exactly the answers a pass used, names and the lack of one included, and
// reads back whatever the parts it arrives in.
TEST_F(MetaMemoTest, TheFileHoldsTheUsedAnswersAndReadsBack) {
  MetaMemo memo;
  EXPECT_NE(key("used"), key("unused"));
  EXPECT_NE(MetaMemo::key_of(Bytes(32, 1), "used", 2), key("used"));
  EXPECT_NE(MetaMemo::key_of(Bytes(32, 2), "used", 1), key("used"));
  memo.remember(key("used"), {1, 2, 3, 4, 5, 6, 7, 8}, "a name");
  memo.remember(key("nameless"), {8, 7, 6, 5, 4, 3, 2, 1}, std::nullopt);
  memo.remember(key("empty"), {0}, "");
  memo.remember(key("long"), {9}, std::string(MetaMemo::kMaxNameBytes + 1, 'x'));
  const std::string first = file_of(memo);

  MetaMemo again;
  ASSERT_TRUE(read(again, first));
  EXPECT_EQ(again.size(), 4u);
  EXPECT_EQ(again.signature(key("used")), (MetaMemo::Signature{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(name_of(again, "used"), "a name");
  EXPECT_EQ(again.signature(key("nameless")), (MetaMemo::Signature{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(name_of(again, "nameless"), std::nullopt);
  EXPECT_EQ(name_of(again, "empty"), "");
  // A name too long to keep was kept as none; its signature stays.
  EXPECT_EQ(name_of(again, "long"), std::nullopt);
  EXPECT_TRUE(again.signature(key("long")));
  EXPECT_FALSE(again.signature(key("never")));
  EXPECT_FALSE(again.changed());
  EXPECT_EQ(file_of(again), first);

  // An answer nobody asked for is left out of the next file; a new one goes in.
  MetaMemo third;
  ASSERT_TRUE(read(third, first, 1 << 20));
  EXPECT_TRUE(third.signature(key("used")));
  EXPECT_TRUE(third.changed());
  MetaMemo fourth;
  ASSERT_TRUE(read(fourth, file_of(third)));
  EXPECT_EQ(fourth.size(), 1u);
  EXPECT_TRUE(fourth.signature(key("used")));
  EXPECT_FALSE(fourth.changed());
  fourth.remember(key("new"), {3}, "new");
  EXPECT_TRUE(fourth.changed());
}

// A file that is cut short, longer than it says, altered anywhere or not a memo at all reads as
// nothing, and takes with it what it had read so far.
TEST_F(MetaMemoTest, ADamagedFileReadsAsNothing) {
  MetaMemo memo;
  for (int i = 0; i < 300; ++i) {
    memo.remember(key(std::to_string(i)), {static_cast<std::uint8_t>(i)}, std::to_string(i));
  }
  const std::string file = file_of(memo);
  std::vector<std::string> damaged = {"", file.substr(0, file.size() - 1), file + "x",
                                      "VNDMEMO2" + file.substr(8)};
  for (std::size_t at : {std::size_t{8}, std::size_t{20}, file.size() / 2, file.size() - 3}) {
    std::string flipped = file;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
    damaged.push_back(flipped);
  }
  for (const std::string& text : damaged) {
    MetaMemo reader;
    EXPECT_FALSE(read(reader, text, 4096)) << text.size();
    EXPECT_EQ(reader.size(), 0u);
  }
  MetaMemo reader;
  EXPECT_TRUE(read(reader, file));
  EXPECT_EQ(reader.size(), 300u);
}

}  // namespace
}  // namespace vandu
