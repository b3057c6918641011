// A state file and its remote cache as the version before the compact node store wrote them,
// after syncing a small folder against the test server (fixtures/): today's readers, the fast
// ones included, take both, and today's writers give back the same bytes. A change of either
// format fails here instead of costing every user a full comparison (the state) or a full
// listing (the cache) at the next update.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/sync_engine/base_state.h"
#include "core/sync_engine/base_state_fast_reader.h"
#include "core/sync_engine/remote_cache.h"
#include "core/sync_engine/remote_cache_fast_reader.h"
#include "tests/support/file_probe.h"
#include "tests/support/temp_folder.h"
#include "tests/sync_engine/engine_printers.h"

namespace vandu {
namespace {

using platform::testing::TempFolder;
using vandu::testing::slurp;

TextPartSource whole(const std::string& text) {
  return [&text, at = std::size_t{0}](
             std::span<char> part) mutable -> std::expected<std::size_t, std::string> {
    const std::size_t n = std::min(part.size(), text.size() - at);
    std::copy_n(text.data() + at, n, part.data());
    at += n;
    return n;
  };
}

class EarlierFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(fixtures_ / "state.json", state_path_);
    std::filesystem::copy_file(fixtures_ / "state.json.remote.json",
                               remote_cache_path(state_path_));
  }

  const std::filesystem::path fixtures_ = VANDU_ENGINE_FIXTURES;
  TempFolder dir_;
  std::filesystem::path state_path_ = dir_ / "state.json";
};

TEST_F(EarlierFilesTest, TheStateFileReadsBackTheSame) {
  const std::string text = slurp(fixtures_ / "state.json");
  auto loaded = load_base_state(state_path_, "fx@vandu.test");
  ASSERT_TRUE(loaded) << fmt_sync_error(loaded.error());
  EXPECT_EQ(loaded->version, 1u);
  EXPECT_EQ(loaded->account, "fx@vandu.test");
  ASSERT_EQ(loaded->entries.size(), 5u);
  const BaseEntry& folder = loaded->entries.at("docs");
  EXPECT_EQ(folder.node_id, "e5bfd1108b64414379e6d3b0a5862065");
  EXPECT_TRUE(folder.is_dir);
  const BaseEntry& file = loaded->entries.at("docs/\u00fcber \u2603.txt");
  EXPECT_EQ(file.node_id, "dd20245e24aac0273ca18d770dea6d8b");
  EXPECT_FALSE(file.is_dir);
  EXPECT_EQ(file.remote_seq, 3u);
  EXPECT_EQ(file.remote_sig, "v2:38bd890fbaa60224");
  EXPECT_EQ(file.local_mtime_ms, 1799127239596);
  EXPECT_EQ(file.local_size, 3000u);
  EXPECT_TRUE(loaded->entries.contains("q 'x' [1].txt"));

  EXPECT_EQ(read_base_state_quickly(whole(text)), *loaded);
  EXPECT_EQ(*base_state_text(*loaded), text);
}

TEST_F(EarlierFilesTest, TheRemoteCacheReadsBackTheSame) {
  const std::string text = slurp(fixtures_ / "state.json.remote.json");
  const std::optional<RemoteCache> cache = load_remote_cache(state_path_);
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->account, "fx@vandu.test");
  EXPECT_EQ(cache->cursor, 5u);
  EXPECT_EQ(cache->built_at, 1799127247u);
  ASSERT_EQ(cache->nodes.size(), 5u);
  const StoredNode* file = cache->nodes.find("dd20245e24aac0273ca18d770dea6d8b");
  ASSERT_NE(file, nullptr);
  Node expected;
  expected.id = "dd20245e24aac0273ca18d770dea6d8b";
  expected.parent_id = "e5bfd1108b64414379e6d3b0a5862065";
  expected.type = "file";
  expected.meta =
      "zkGe3rsnpUHBg1fr+jJ5KBWHK/GiQDZeNGn02y06h9Hoq4X7YsyRdk3nWxa1qqLDheI/1C4s4SJz/yIbggQ8vfIs"
      "tzvtRfR29KnmdK1uaVQMTrj1CL4tI41sPxHC/MFYtmA/rwaK3zpotQ==";
  expected.wrapped_key =
      "xC18kyt8ll0StWDtdhCtSAbv4CzX1zK8Sg5JMDvjbclTilBykDfBUwjXEUxHUphChKiicKMjgJaH/ksm";
  expected.size = 3028;
  expected.chunk_size = 8388608;
  expected.chunk_count = 1;
  expected.seq = 3;
  EXPECT_EQ(file->to_node(), expected);
  const StoredNode* top = cache->nodes.find("e5bfd1108b64414379e6d3b0a5862065");
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(top->is_folder());
  EXPECT_EQ(top->parent_id(), std::nullopt);
  EXPECT_EQ(top->wrapped_key(), std::nullopt);

  const std::optional<RemoteCache> quick = read_remote_cache_quickly(whole(text));
  ASSERT_TRUE(quick);
  EXPECT_EQ(*quick, *cache);
  EXPECT_EQ(*remote_cache_text(*cache), text);
}

}  // namespace
}  // namespace vandu
