// The server's own writer of node records gives the very bytes the JSON library gives for
// node_to_json, whatever the strings hold.
#include "testserver/node_json.h"

#include <gtest/gtest.h>

#include <limits>

namespace vandu::testserver {
namespace {

TEST(NodeJson, WritesTheBytesOfTheJsonLibrary) {
  std::string every_control;
  for (char c = 0; c < 0x20; ++c) {
    every_control += c;
  }
  std::vector<std::string> texts = {
      "",
      "plain-base64+/=",
      every_control,
      "quote \" backslash \\ slash / delete \x7f",
      "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",  // é, €, an emoji
  };
  // Strings are scanned eight bytes at a time: a byte to escape (or one just beside the bytes
  // that are) at every place of the first three words.
  for (char odd : {'"', '\\', '\x01', '\x1f', ' ', '\x7f'}) {
    for (std::size_t at = 0; at < 24; ++at) {
      std::string text(24, 'A');
      text[at] = odd;
      texts.push_back(text);
    }
  }
  for (const std::string& text : texts) {
    Node node;
    node.id = text;
    node.parent_id = text;
    node.type = text;
    node.meta = text;
    node.wrapped_key = text;
    node.size = std::numeric_limits<std::uint64_t>::max();
    node.chunk_size = 8388608;
    node.chunk_count = 1;
    node.has_thumb = true;
    node.seq = 42;
    node.deleted_at = text;
    std::string written;
    append_node_json(written, node);
    EXPECT_EQ(written, node_to_json(node).dump());

    Node bare;
    bare.id = text;
    written.clear();
    append_node_json(written, bare);
    EXPECT_EQ(written, node_to_json(bare).dump()) << "absent values are null";
  }
}

}  // namespace
}  // namespace vandu::testserver
