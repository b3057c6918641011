// Chunk transfers against a server whose replies the client must refuse: transfer addresses it
// may not use and chunk replies longer than a sealed chunk can be. Each fails the file at once
// as a lasting failure, on the fake clock without a single retry wait, and leaves nothing
// behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/crypto/random.h"
#include "core/session/remote_nodes.h"
#include "core/sync_engine/download.h"
#include "core/sync_engine/item_download.h"
#include "core/upload/upload.h"
#include "platform/clock.h"
#include "platform/sync_root.h"
#include "tests/support/file_probe.h"
#include "tests/support/signed_in.h"
#include "tests/support/stored_file.h"
#include "tests/support/temp_folder.h"

namespace vandu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Transfer addresses that a server might hand out but the client never uses.
constexpr const char* kRefusedAddresses[] = {
    "http://vandu.example/t/0",  // plain http away from this computer
    "ftp://127.0.0.1/t/0",       // a scheme that is not http at all
    "//vandu.example/t/0",       // another origin, written as a path
    "javascript:alert(1)",
};

class HostileTransfersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = testing::signed_in_session(server_, email_, &clock_);
    ASSERT_TRUE(session_);
    auto root = platform::LocalSyncRoot::open(local_.path());
    ASSERT_TRUE(root) << root.error().text();
    root_ = std::move(*root);
  }

  fs::path source(const std::string& contents) {
    const fs::path path = sources_ / "source.bin";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    return path;
  }

  Node uploaded(const std::string& contents) {
    auto node = upload_file(*session_, std::nullopt, source(contents));
    EXPECT_TRUE(node) << fmt_session_error(node.error());
    return node ? *node : Node{};
  }

  // The next POST matching `path` answers a batch of one address for chunk 0.
  void script_address(const std::string& path, const std::string& address, int skip = 0) {
    ASSERT_TRUE(server_.add_fault(
        {{"method", "POST"},
         {"path", path},
         {"status", 200},
         {"skip", skip},
         {"body", {{"urls", Json::array({{{"index", 0}, {"url", address}, {"auth", false}}})}}}}));
  }

  std::expected<std::string, SessionError> download(const Node& node) {
    return download_to_part_file(*session_, *root_, node, "target.bin", nullptr);
  }

  const std::string email_ = "hostile-transfers@example.com";
  platform::FakeClock clock_;
  testing::ScopedTestServer server_;
  platform::testing::TempFolder local_;
  platform::testing::TempFolder sources_;
  std::unique_ptr<platform::LocalSyncRoot> root_;
  SessionRef session_;
};

TEST_F(HostileTransfersTest, AnUploadToARefusedAddressFailsAtOnceAndGivesItsNodeUp) {
  for (const char* address : kRefusedAddresses) {
    SCOPED_TRACE(address);
    // The node is created first; the address batch that follows is the scripted one.
    script_address("/api/v1/nodes/*", address, 1);
    auto node = upload_file(*session_, std::nullopt, source("contents"));
    ASSERT_FALSE(node);
    EXPECT_TRUE(fmt_session_error(node.error())
                    .starts_with("unexpected response shape: the transfer address "))
        << fmt_session_error(node.error());
    EXPECT_EQ(clock_.slept(), 0s);
    EXPECT_TRUE(testing::account_nodes(server_, email_).empty()) << "purged";
    ASSERT_TRUE(server_.clear_faults());
  }
}

TEST_F(HostileTransfersTest, ADownloadFromARefusedAddressFailsAtOnce) {
  const Node node = uploaded("contents");
  for (const char* address : kRefusedAddresses) {
    SCOPED_TRACE(address);
    script_address("/api/v1/nodes/" + node.id + "/download-urls", address);
    auto part = download(node);
    ASSERT_FALSE(part);
    EXPECT_TRUE(fmt_session_error(part.error())
                    .starts_with("unexpected response shape: the transfer address "))
        << fmt_session_error(part.error());
    EXPECT_EQ(clock_.slept(), 0s);
    EXPECT_TRUE(testing::names_in(local_.path()).empty());
  }
}

TEST_F(HostileTransfersTest, AChunkReplyLongerThanASealedChunkIsRefusedAsItArrives) {
  const Node node = uploaded("contents");
  const std::string too_long(kMaxSealedChunkBytes + 1, 'x');
  struct Case {
    const char* what;
    bool batching;
    const char* path;
  };
  for (const Case& c :
       {Case{"transfer address", true, "/t/*"}, Case{"blob request", false, "/api/v1/blobs/*"}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(server_.set_batching_off(!c.batching));
    ASSERT_TRUE(server_.add_fault(
        {{"method", "GET"}, {"path", c.path}, {"status", 200}, {"body", too_long}}));
    auto part = download(node);
    ASSERT_FALSE(part);
    EXPECT_EQ(fmt_session_error(part.error()),
              "unexpected response shape: the reply is longer than the 8388636 bytes it may have");
    EXPECT_EQ(clock_.slept(), 0s);
    EXPECT_TRUE(testing::names_in(local_.path()).empty());
    ASSERT_TRUE(server_.clear_faults());
  }
}

}  // namespace
}  // namespace vandu
