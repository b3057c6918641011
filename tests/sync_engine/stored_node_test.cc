// The stored node reads back every node exactly as it came, sealed fields kept as bytes only
// when their text is canonical Base64, and the node set finds, replaces and removes nodes by id
// as a map would.
#include "core/sync_engine/stored_node.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/crypto/base64.h"
#include "core/crypto/random.h"
#include "core/sync_engine/node_set.h"

namespace vandu {
namespace {

// Both sealed fields are random and whole multiples of three bytes, so their Base64 text has no
// padding: 108 bytes give 144 characters and 60 give 80. Two calls never share a meta in practice,
// so a test that compares nodes has to keep the one it made.
Node file_node(std::string id, std::optional<std::string> parent) {
  Node node;
  node.id = std::move(id);
  node.parent_id = std::move(parent);
  node.type = "file";
  node.meta = encode_base64(random_bytes(108));
  node.wrapped_key = encode_base64(random_bytes(60));
  node.size = 1262;
  node.chunk_size = 8388608;
  node.chunk_count = 1;
  node.seq = 4242;
  return node;
}

// meta_as_bytes is what meta_bytes() must report for node.meta. The wrapped key has no such flag
// and is checked through its text alone.
struct Shape {
  const char* what;
  Node node;
  bool meta_as_bytes;
};

// The shapes start as copies of one typical node, so what sets a shape apart is what is assigned
// to it here.
std::vector<Shape> shapes() {
  std::vector<Shape> shapes;
  const Node typical =
      file_node("6f1c0e8a9b2d4c7e8f0a1b2c3d4e5f60", "00112233445566778899aabbccddeeff");
  shapes.push_back({"a typical file", typical, true});
  Node folder = typical;
  folder.type = "folder";
  // Absent rather than empty. Other shapes carry an empty parent id and an empty wrapped key, and
  // the two cases must not read back as each other.
  folder.parent_id.reset();
  folder.wrapped_key.reset();
  folder.size = folder.chunk_size = folder.chunk_count = 0;
  shapes.push_back({"a folder at the top", folder, true});
  Node odd = typical;
  odd.type = "album";
  odd.has_thumb = true;
  odd.deleted_at = "2024-05-01T10:00:00Z";
  // The complement of zero has all 64 bits set, 18446744073709551615, so a number kept in a
  // narrower field would not read back equal.
  odd.size = odd.chunk_size = odd.chunk_count = odd.seq = ~std::uint64_t{0};
  shapes.push_back({"another type, deleted, the largest numbers", odd, true});
  for (const char* type : {"note", ""}) {
    Node typed = typical;
    typed.type = type;
    shapes.push_back({"a note or no type", typed, true});
  }
  // Decoding these and encoding again would not give the same text. "Zh==" decodes leniently to
  // one byte, 0x66, but its last four bits are not zero; the canonical text of that byte is
  // "Zg==", so keeping bytes would change the node. The empty text must report no bytes either.
  for (const char* meta : {" Zm9v", "Zm9v\n", "Zg", "Zh==", "Zm9v!A==", "not base64 at all", ""}) {
    Node text = typical;
    text.meta = meta;
    text.wrapped_key = meta;
    shapes.push_back({"sealed fields that are not canonical Base64", text, false});
  }
  Node long_fields = typical;
  long_fields.id = std::string(300, 'i');
  long_fields.parent_id = std::string(20000, 'p');
  // 100000 bytes become 133336 characters. With the 300 and 20000 above, the lengths go past what
  // one byte can count, and here past two bytes. The empty deleted_at that follows is present, not
  // absent.
  long_fields.meta = encode_base64(random_bytes(100000));
  long_fields.deleted_at = "";
  shapes.push_back({"long fields", long_fields, true});
  Node empty_ids = typical;
  empty_ids.id = "";
  empty_ids.parent_id = "";
  shapes.push_back({"empty ids", empty_ids, true});
  return shapes;
}

TEST(StoredNodeTest, EveryNodeReadsBackAsItCame) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.what);
    const Node& node = shape.node;
    const StoredNode stored(node);
    EXPECT_EQ(stored.to_node(), node);
    EXPECT_EQ(stored.id(), node.id);
    EXPECT_EQ(stored.parent_id(), node.parent_id);
    EXPECT_EQ(stored.type(), node.type);
    EXPECT_EQ(stored.is_folder(), node.type == "folder");
    EXPECT_EQ(stored.is_note(), node.type == "note");
    EXPECT_EQ(stored.meta(), node.meta);
    std::string scratch;
    // The overload that takes a scratch string must give the same text as the one without it, for
    // sealed fields kept as bytes and for those kept as text.
    EXPECT_EQ(stored.meta(scratch), node.meta);
    EXPECT_EQ(stored.meta_bytes().has_value(), shape.meta_as_bytes);
    if (shape.meta_as_bytes) {
      EXPECT_EQ(encode_base64(*stored.meta_bytes()), node.meta);
    }
    EXPECT_EQ(stored.wrapped_key(), node.wrapped_key);
    EXPECT_EQ(stored.size(), node.size);
    EXPECT_EQ(stored.chunk_size(), node.chunk_size);
    EXPECT_EQ(stored.chunk_count(), node.chunk_count);
    EXPECT_EQ(stored.has_thumb(), node.has_thumb);
    EXPECT_EQ(stored.seq(), node.seq);
    EXPECT_EQ(stored.deleted_at(), node.deleted_at);
    // Built apart from the same node, so equality has to come from the contents and not from
    // sharing.
    EXPECT_EQ(stored, StoredNode(node));
  }
}

TEST(StoredNodeTest, AnyChangedFieldMakesAnotherNode) {
  const Node node = file_node("n1", "p1");
  const StoredNode stored(node);
  const std::vector<std::function<void(Node&)>> changes = {
      [](Node& n) { n.id = "n2"; },
      [](Node& n) { n.parent_id.reset(); },
      [](Node& n) { n.type = "folder"; },
      [](Node& n) { n.meta = encode_base64(random_bytes(108)); },
      [](Node& n) { n.wrapped_key.reset(); },
      [](Node& n) { ++n.size; },
      [](Node& n) { ++n.chunk_size; },
      [](Node& n) { ++n.chunk_count; },
      [](Node& n) { n.has_thumb = true; },
      [](Node& n) { ++n.seq; },
      [](Node& n) { n.deleted_at = "now"; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // Each change starts from a fresh copy. Were they to add up, a field left out of the
    // comparison would be hidden by an earlier change.
    Node changed = node;
    changes[i](changed);
    EXPECT_FALSE(StoredNode(changed) == stored) << i;
  }
  // Copies share one stored node; an equal node made apart is equal without being shared.
  const StoredNode copy = stored;
  EXPECT_TRUE(copy.shares_with(stored));
  EXPECT_FALSE(StoredNode(node).shares_with(stored));
}

// The bytes a typical file of the cache costs: its fields and some forty bytes around them,
// a third of the Base64 text of its sealed fields saved.
TEST(StoredNodeTest, ATypicalNodeCostsItsBytes) {
  const Node node =
      file_node("6f1c0e8a9b2d4c7e8f0a1b2c3d4e5f60", "00112233445566778899aabbccddeeff");
  // Four characters stand for three bytes: 32 + 32 + 144 / 4 * 3 + 80 / 4 * 3 = 232, so the node
  // may cost at most 280.
  const std::size_t bytes = node.id.size() + node.parent_id->size() + node.meta.size() / 4 * 3 +
                            node.wrapped_key->size() / 4 * 3;
  EXPECT_LE(StoredNode(node).footprint(), bytes + 48);
}

// The seed is fixed, so a failure comes back at the same step. With 20000 steps over 500 ids, an
// id is hit about 40 times.
TEST(NodeSetTest, FindsReplacesAndRemovesAsAMapWould) {
  std::mt19937 random(7);
  NodeSet set;
  std::map<std::string, Node> model;
  for (int step = 0; step < 20000; ++step) {
    // Few ids, so that the same slots are taken, emptied and taken again.
    const std::string id = "id-" + std::to_string(random() % 500);
    switch (random() % 3) {
      case 0: {
        Node node = file_node(id, std::nullopt);
        // The step number marks which assignment the set holds, so the sweep below notices a
        // replacement that did not happen.
        node.seq = static_cast<std::uint64_t>(step);
        set.insert_or_assign(StoredNode(node));
        model[id] = node;
        break;
      }
      case 1: {
        const Node node = file_node(id, "other");
        // An insert over an existing id must leave the old node alone. Had it replaced one
        // assigned at step 10, the sweep would find seq 4242 and a parent where the model has 10
        // and none.
        const bool inserted = set.insert(StoredNode(node));
        EXPECT_EQ(inserted, !model.contains(id));
        if (inserted) {
          model[id] = node;
        }
        break;
      }
      default:
        EXPECT_EQ(set.erase(id), model.erase(id) == 1);
        break;
    }
    ASSERT_EQ(set.size(), model.size());
    // Size is compared after each step; looking up the 500 ids, absent ones included, is left to
    // 20 of the steps.
    if (step % 1000 == 0) {
      for (int i = 0; i < 500; ++i) {
        const std::string probe = "id-" + std::to_string(i);
        const StoredNode* found = set.find(probe);
        ASSERT_EQ(found != nullptr, model.contains(probe)) << probe;
        if (found != nullptr) {
          EXPECT_EQ(found->id(), probe);
          EXPECT_EQ(found->seq(), model.at(probe).seq);
          EXPECT_EQ(found->parent_id().has_value(), model.at(probe).parent_id.has_value());
        }
      }
    }
  }
  std::vector<std::string> sorted;
  // The order must be that of the map's string keys, in which "id-10" comes before "id-2".
  for (const StoredNode* node : set.sorted()) {
    sorted.emplace_back(node->id());
  }
  std::vector<std::string> expected;
  for (const auto& [id, node] : model) {
    expected.push_back(id);
  }
  EXPECT_EQ(sorted, expected);
  // Filled in reverse order and with no removals, this set reaches the same nodes by another
  // history, which equality must not notice.
  NodeSet again;
  for (auto it = model.rbegin(); it != model.rend(); ++it) {
    again.insert(StoredNode(it->second));
  }
  EXPECT_TRUE(again == set);
  again.erase(model.begin()->first);
  EXPECT_FALSE(again == set);
}

}  // namespace
}  // namespace vandu
