// Message framing on a real socket: a line in pieces, several lines in one read, lines far
// beyond the 8 KiB buffer, bytes that are not UTF-8, a capped reader and the end of the stream.
#include "desktop/pipe_line.h"

#include <gtest/gtest.h>

#include "platform/unix_socket.h"
#include "tests/support/stream_pair.h"

namespace vandu {
namespace {

using testing::StreamPair;

TEST(LineReader, TakesLinesUpToTheirLineFeedWhateverTheReadsBring) {
  StreamPair pair;
  const std::string big(3 * kPipeBufferBytes + 17, 'x');
  ASSERT_TRUE(pair.client.write_all("{\"a\":"));
  ASSERT_TRUE(pair.client.write_all("1}\n" + big + "\r\nlast"));
  pair.client.shut_down();

  LineReader reader(pair.server);
  std::string line;
  EXPECT_EQ(reader.read_line(line), 8u);
  EXPECT_EQ(line, "{\"a\":1}\n");
  line.clear();
  EXPECT_EQ(reader.read_line(line), big.size() + 2);
  EXPECT_EQ(without_trailing_white_space(line), big);
  line.clear();
  EXPECT_EQ(reader.read_line(line), 4u);  // no final line feed
  EXPECT_EQ(line, "last");
  line.clear();
  EXPECT_EQ(reader.read_line(line), 0u);
}

TEST(LineReader, RefusesBytesThatAreNotUtf8AndLeavesTheLineAsItWas) {
  StreamPair pair;
  ASSERT_TRUE(pair.client.write_all("{\"x\":\"\xff\"}\n"));
  LineReader reader(pair.server);
  std::string line = "kept";
  auto read = reader.read_line(line);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "stream did not contain valid UTF-8");
  EXPECT_EQ(line, "kept");
}

TEST(LineReader, ACappedReaderRefusesALongerLine) {
  StreamPair pair;
  ASSERT_TRUE(pair.client.write_all(std::string(20000, 'y') + "\n"));
  LineReader reader(pair.server, 10000);
  std::string line;
  auto read = reader.read_line(line);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, PipeError::Kind::BadReply);
  EXPECT_EQ(read.error().text(), "line longer than 10000 bytes");
  EXPECT_TRUE(line.empty());
}

TEST(WriteLine, SendsTheTextAndTheLineFeed) {
  StreamPair pair;
  ASSERT_TRUE(write_line(pair.client, R"({"cmd":"status"})"));
  LineReader reader(pair.server);
  std::string line;
  EXPECT_EQ(reader.read_line(line), 17u);
  EXPECT_EQ(line, "{\"cmd\":\"status\"}\n");
  EXPECT_EQ(without_trailing_white_space(" x \u00a0\r\n"), " x");
  EXPECT_EQ(without_trailing_white_space(" \r\n"), "");
}

}  // namespace
}  // namespace vandu
