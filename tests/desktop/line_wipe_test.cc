// No byte of a request line is left behind in freed memory: this binary replaces the global
// operator new and delete, and while a test watches, every block freed is searched for a secret
// that the line carried. A line that grows far past its first buffer, and lines whose reading
// fails (too long, not UTF-8, the stream's time run out half-way), must free no copy of it.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "desktop/pipe_line.h"
#include "platform/unix_socket.h"
#include "tests/support/stream_pair.h"

namespace {

constexpr std::string_view kSecret = "correct horse battery staple";

std::atomic<bool> watching{false};
std::atomic<int> secrets_freed{0};

void look_into(void* block, std::size_t size) {
  if (block != nullptr && watching.load() &&
      memmem(block, size, kSecret.data(), kSecret.size()) != nullptr) {
    ++secrets_freed;
  }
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
  look_into(block, block != nullptr ? malloc_usable_size(block) : 0);
  std::free(block);
}

void operator delete(void* block, std::size_t size) noexcept {
  look_into(block, size);
  std::free(block);
}

namespace vandu {
namespace {

using testing::StreamPair;

// A login line that carries the secret near its start, `padding` bytes long after it.
std::string login_line(std::size_t padding) {
  return R"({"cmd":"login","password":")" + std::string(kSecret) + "\",\"pad\":\"" +
         std::string(padding, 'p') + "\"";
}

TEST(LineWipe, ALineThatGrowsLeavesNoCopyOfItsBytesBehind) {
  StreamPair pair;
  ASSERT_TRUE(pair.client.write_all(login_line(20 * kPipeBufferBytes) + "}\n"));
  LineReader reader(pair.server);
  std::string line;
  watching = true;
  auto read = reader.read_line(line);
  watching = false;
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_GT(line.size(), 20 * kPipeBufferBytes);
  EXPECT_EQ(secrets_freed.load(), 0);
}

TEST(LineWipe, ALineWhoseReadingFailsIsWipedBeforeItIsFreed) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t max_line;
    bool deadline;  // the rest of the line never comes
  };
  const Case cases[] = {
      {"longer than the cap", login_line(4 * kPipeBufferBytes) + "}\n", 2 * kPipeBufferBytes,
       false},
      {"not UTF-8", login_line(3 * kPipeBufferBytes) + "\xff\"}\n", 1 << 20, false},
      {"the time ran out half-way", login_line(3 * kPipeBufferBytes), 1 << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    secrets_freed = 0;
    StreamPair pair;
    ASSERT_TRUE(pair.client.write_all(c.bytes));
    if (c.deadline) {
      pair.server.set_deadline(platform::real_clock().monotonic_now() +
                               std::chrono::milliseconds(200));
    }
    watching = true;
    {
      LineReader reader(pair.server, c.max_line);
      std::string line = "kept";
      auto read = reader.read_line(line);
      EXPECT_FALSE(read);
      EXPECT_EQ(line, "kept");
    }
    watching = false;
    EXPECT_EQ(secrets_freed.load(), 0);
  }
}

}  // namespace
}  // namespace vandu
