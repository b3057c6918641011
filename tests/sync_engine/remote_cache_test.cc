// The remote cache: its file names, the shapes it accepts, its compact form, saving and
// loading beside the state file, and the rules that decide whether a pass may use it.
#include "core/sync_engine/remote_cache.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <span>
#include <sstream>

#include "core/progress/progress.h"
#include "core/sync_engine/remote_cache_fast_reader.h"
#include "tests/support/file_probe.h"
#include "tests/support/temp_folder.h"

namespace vandu {
namespace {

using vandu::testing::slurp;

using platform::testing::TempFolder;

// The compact text of the node that sample_node("n1", std::nullopt) builds, and the two must
// change together. Key order and the lack of spaces matter too: the writer's output is compared
// with this text byte for byte, and other tests search it for exact fragments to replace.
constexpr const char* kNodeText =
    R"({"id":"n1","parent_id":null,"type":"file","meta":"bWV0YQ==","wrapped_key":"a2V5",)"
    R"("size":128,"chunk_size":100,"chunk_count":1,"has_thumb":true,"seq":7,"deleted_at":null})";

// Leaves deleted_at at its default, which stands for the null in kNodeText.
Node sample_node(std::string id, std::optional<std::string> parent) {
  Node node;
  node.id = std::move(id);
  node.parent_id = std::move(parent);
  node.type = "file";
  node.meta = "bWV0YQ==";
  node.wrapped_key = "a2V5";
  node.size = 128;
  node.chunk_size = 100;
  node.chunk_count = 1;
  node.has_thumb = true;
  node.seq = 7;
  return node;
}

// The account, cursor and build time are repeated as literals in the texts below, so a change here
// has to be made there as well.
RemoteCache sample_cache() {
  RemoteCache cache;
  cache.account = "ann@example.com";
  cache.cursor = 42;
  cache.built_at = 1700000000;
  cache.nodes.insert_or_assign(StoredNode(sample_node("n1", std::nullopt)));
  return cache;
}

// The suffix is appended to the whole name rather than put in place of an extension, so a state
// file with no extension works the same way.
TEST(RemoteCachePathTest, LiesBesideTheStateFile) {
  EXPECT_EQ(remote_cache_path("/data/states/f.json"), "/data/states/f.json.remote.json");
  EXPECT_EQ(remote_cache_temp_path("/data/states/f.json"), "/data/states/f.json.remote.tmp");
  EXPECT_EQ(remote_cache_path("/data/state"), "/data/state.remote.json");
  EXPECT_EQ(remote_cache_temp_path("/data/state"), "/data/state.remote.tmp");
}

// Accepted are an object with an unknown key, an array read by position whose node is an array
// too, and an object without an account, which then reads as empty.
TEST(ReadRemoteCacheTest, AcceptedAndRefusedShapes) {
  const std::string node = kNodeText;
  RemoteCache no_account = sample_cache();
  no_account.account.clear();

  auto object = read_remote_cache(
      R"({"account":"ann@example.com","cursor":42,"built_at":1700000000,"nodes":{"n1":)" + node +
      R"(},"other":1})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(*object, sample_cache());
  auto array = read_remote_cache(
      R"([ "ann@example.com", 42, 1700000000, {"n1":["n1",null,"file","bWV0YQ==","a2V5",128,)"
      R"(100,1,true,7,null]} ])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, sample_cache());
  auto defaulted =
      read_remote_cache(R"({"cursor":42,"built_at":1700000000,"nodes":{"n1":)" + node + "}}");
  ASSERT_TRUE(defaulted) << defaulted.error();
  EXPECT_EQ(*defaulted, no_account);

  const std::pair<std::string, std::string> refused[] = {
      {R"({"built_at":1,"nodes":{}})", "missing field `cursor`"},
      {R"({"cursor":1,"cursor":1,"built_at":1,"nodes":{}})", "duplicate field `cursor`"},
      {R"({"cursor":1,"built_at":1,"nodes":{"n1":)" + node + R"(,"n1":)" + node + "}}",
       "duplicate field `n1`"},
      {R"({"cursor":1,"built_at":1,"nodes":{"n2":)" + node + "}}",
       "the node `n1` is listed under `n2`"},
      {R"({"cursor":1,"built_at":1,"nodes":{"n1":{"id":"n1"}}})", "missing field `type`"},
      {R"({"cursor":1,"built_at":1,"nodes":[]})", "expected a map for key `nodes`"},
      {R"(["a",1,1])", "struct RemoteCache with 4 elements"},
      {"5", "expected struct RemoteCache"},
  };
  // Only a part of each message is compared, so the text around it may vary.
  for (const auto& [text, error_part] : refused) {
    SCOPED_TRACE(text);
    auto cache = read_remote_cache(text);
    ASSERT_FALSE(cache);
    EXPECT_NE(cache.error().find(error_part), std::string::npos) << cache.error();
  }
}

// A source that hands out the text a few bytes at a time (1, 2, 3, 1, ...), so that every
// token is cut somewhere across parts.
TextPartSource trickle(const std::string& text) {
  // The source keeps a reference to the text, which must outlive it, but owns its position and
  // step count. Each call to trickle therefore starts again from the first byte.
  return [&text, at = std::size_t{0}, step = std::size_t{0}](
             std::span<char> part) mutable -> std::expected<std::size_t, std::string> {
    // The smallest of three limits wins: room in the buffer, text left, and the step. A text of 10
    // bytes comes as 1, 2, 3, 1, 2, 1; after that nothing is left and the count is 0, which marks
    // the end.
    const std::size_t n = std::min({part.size(), text.size() - at, step++ % 3 + 1});
    std::copy_n(text.data() + at, n, part.data());
    at += n;
    return n;
  };
}

// The key is fixed as n1, so a node that reads well must carry that id. The cases below with the
// id n2 are refused for their shape or a negative size, and that error has to come before any
// complaint about the key.
std::string cache_with_node(const std::string& node) {
  return R"({"cursor":1,"built_at":1,"nodes":{"n1":)" + node + "}}";
}

TEST(ReadRemoteCacheTest, NodesReadAsTheNodeReaderReadsThem) {
  const std::string node = kNodeText;
  // Changes the first match only. The fragment must occur in kNodeText, because
  // std::string::replace throws when find returns npos.
  auto replaced = [&node](const std::string& from, const std::string& to) {
    std::string text = node;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The list does not say which nodes are good: read_node decides that for each one. Among the
  // limits tried is 18446744073709551616, one more than the largest unsigned 64-bit number.
  const std::string cases[] = {
      node,
      R"(["n1",null,"file","bQ==",null,0,0,0,true,3,null])",
      R"({"seq":1,"type":"folder","meta":"","id":"n1","size":0,"chunk_size":0,)"
      R"("chunk_count":0,"has_thumb":false,"x":{"a":[1,{"b":2}],"c":null},"y":[[]]})",
      replaced(R"("size":128)", R"("size":-0)"),
      replaced(R"(,"seq":7)", ""),
      replaced(R"("size":128)", R"("size":-1)"),
      replaced(R"("size":128)", R"("size":1.5)"),
      replaced(R"("size":128)", R"("size":"128")"),
      replaced(R"("size":128)", R"("size":18446744073709551616)"),
      replaced(R"("has_thumb":true)", R"("has_thumb":0)"),
      replaced(R"("parent_id":null)", R"("parent_id":5)"),
      replaced(R"("parent_id":null)", R"("parent_id":{"id":"p"})"),
      replaced(R"("id":"n1")", R"("id":["n1"])"),
      replaced(R"("meta":"bWV0YQ==")", R"("meta":null)"),
      replaced(R"("seq":7)", R"("seq":7,"seq":8)"),
      replaced(R"("seq":7)", R"("seq":7,"x":1,"x":2)"),
      replaced(R"("seq":7)", R"("seq":7,"x":{"k":1,"k":2})"),
      replaced(R"("seq":7)", R"("seq":7,"x":[{"k":1},{"k":1,"k":2}])"),
      R"("n1")",
      "null",
      R"(["n2","p","folder"])",
      R"(["n2","p","folder","bQ==",null,0,0,0,true,3,null,1])",
      R"(["n2","p","folder","bQ==",null,-1,0,0,true,3,null])",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const auto expected = read_node(text);
    const std::string whole = cache_with_node(text);
    // The same text is read once whole and once in small parts, so both ways of reading are held
    // to the answer of read_node.
    for (const auto& cache : {read_remote_cache(whole), read_remote_cache(trickle(whole))}) {
      if (expected) {
        ASSERT_TRUE(cache) << cache.error();
        ASSERT_EQ(cache->nodes.size(), 1u);
        EXPECT_EQ(cache->nodes.find("n1")->to_node(), *expected);
      } else {
        ASSERT_FALSE(cache);
        // The messages must be equal in full, so the cache reader may not add a position or a key
        // to a node's error.
        EXPECT_EQ(cache.error(), expected.error());
      }
    }
  }
}

// A whole text is read by the fast reader when it is clean, a text in parts always by the strict
// one: both give the same cache or the same error, clean or not.
TEST(ReadRemoteCacheTest, TheFastReaderAgreesWithTheStrictOne) {
  const std::string node = kNodeText;
  // Stops right after the key n1, so each text built on it supplies the node and then the two
  // braces that close the nodes and the cache.
  const std::string top = R"({"account":"a","cursor":1,"built_at":2,"nodes":{"n1":)";
  // The order matters: the loops below take the first two entries as the forms the fast reader
  // handles and everything from index 2 on as forms it must turn down. A new text of the first
  // kind needs those loops changed as well.
  const std::string texts[] = {
      top + node + "}}",
      " \n" + top + node + "}} \t\r\n",
      R"({"cursor":1,"built_at":2,"nodes":{"n\u0031":)" + node + "}}",
      top + R"({"id":"n1","type":"file","meta":"a\nb\u00e9","s\u0069ze":1,"chunk_size":0,)"
            R"("chunk_count":0,"has_thumb":false,"seq":1}}})",
      top + node + "}} {}",
      top + node + "}}x",
      top + R"({"id":"n1\u0001","type":"file","meta":"","size":1,"chunk_size":0,)"
            R"("chunk_count":0,"has_thumb":false,"seq":1}}})",
      top + "{\"id\":\"n\x01\",\"type\":\"file\"}}}",
      top + "{\"id\":\"n\xff\",\"type\":\"file\"}}}",
      R"({"account":"a","cursor":1.0,"built_at":2,"nodes":{}})",
      R"({"account":"a","cursor":1,"built_at":2,"nodes":{},"more":{"x":[1,2]}})",
      R"({"account":"a","account":"b","cursor":1,"built_at":2,"nodes":{}})",
      R"({"account":"a","cursor":1,"built_at":2,"nodes":{"n1":)" + node + R"(,"n1":)" + node + "}}",
      R"({"account":"a","cursor":1,"built_at":2})",
      top + node + "}",
  };
  // The clean forms are the fast reader's own, in whatever parts they arrive; no other is.
  for (const std::string& clean : {texts[0], texts[1]}) {
    EXPECT_TRUE(read_remote_cache_quickly(trickle(clean))) << clean;
  }
  for (std::size_t i = 2; i < std::size(texts); ++i) {
    EXPECT_FALSE(read_remote_cache_quickly(trickle(texts[i]))) << texts[i];
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto fast = read_remote_cache(text);
    const auto strict = read_remote_cache(trickle(text));
    // Both must agree on success before either is opened up, since the value or the error is read
    // from both results below.
    ASSERT_EQ(fast.has_value(), strict.has_value());
    if (fast) {
      EXPECT_EQ(*fast, *strict);
    } else {
      EXPECT_EQ(fast.error(), strict.error());
    }
  }
}

TEST(ReadRemoteCacheTest, ATextInPartsReadsAsTheWholeText) {
  const std::string node = kNodeText;
  // Some cases are refused on purpose, so that errors are compared as well as caches. In the first
  // one the key n2 holds a node whose id is n1.
  const std::string cases[] = {
      R"({"account":"ann@example.com","cursor":42,"built_at":1700000000,"nodes":{"n1":)" + node +
          R"(,"n2":)" + node + R"(},"other":[1,{"a":2}]})",
      "\n [\"ann@example.com\", 42, 1700000000, {\"n1\": " + node + "}]\n\t ",
      R"({"cursor":1,"built_at":1,"nodes":{"n1":)" + node + R"(,"n1":)" + node + "}}",
      R"({"cursor":1,"built_at":1,"nodes":[]})",
      R"({"cursor":1,"cursor":1,"built_at":1,"nodes":{}})",
      R"({"built_at":1,"nodes":{}})",
      "{\n  \"cursor\": 1,\n  \"nodes\": {\"n1\": " + node + "}\n  \"built_at\": 1}",
      "{\n  \"cursor\": 1,\n  \"nodes\": {\"n1\": " + node.substr(0, 40),
      "{\"cursor\":1,\n  x}",
      "",
      "   \n  ",
  };
  // Equal errors mean equal positions too: lines and columns have to be counted across the whole
  // text, not from the start of the latest part.
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const auto whole = read_remote_cache(text);
    const auto parted = read_remote_cache(trickle(text));
    if (whole) {
      ASSERT_TRUE(parted) << parted.error();
      EXPECT_EQ(*parted, *whole);
    } else {
      ASSERT_FALSE(parted);
      EXPECT_EQ(parted.error(), whole.error());
    }
  }
  EXPECT_EQ(read_remote_cache(trickle(cases[7])).error(),
            "EOF while parsing a value at line 3 column 58");
  EXPECT_EQ(read_remote_cache(trickle(cases[8])).error(), "syntax error at line 2 column 3");
}

TEST(ReadRemoteCacheTest, AFailedReadFailsTheWholeCache) {
  const std::string text = *remote_cache_text(sample_cache());
  // The source fails on the first call, after 10 bytes, or once the whole text is delivered. The
  // last case shows that a complete text is not enough: the reader must also see the source end
  // without an error.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{10}, text.size()}) {
    SCOPED_TRACE(cut);
    std::size_t at = 0;
    const TextPartSource failing =
        [&](std::span<char> part) -> std::expected<std::size_t, std::string> {
      // Checked before copying, so exactly cut bytes are handed out. The error then takes the
      // place of the zero count that would mark a normal end.
      if (at >= cut) {
        return std::unexpected(std::string("input/output error"));
      }
      const std::size_t n = std::min(part.size(), cut - at);
      std::copy_n(text.data() + at, n, part.data());
      at += n;
      return n;
    };
    auto cache = read_remote_cache(failing);
    ASSERT_FALSE(cache);
    EXPECT_EQ(cache.error(), "input/output error");
  }
}

// The whole output is compared, so key order, spacing and the written null values are all fixed.
// An empty cache still writes its four keys.
TEST(RemoteCacheTextTest, CompactWithNodeKeysInDeclarationOrder) {
  EXPECT_EQ(*remote_cache_text(sample_cache()),
            R"({"account":"ann@example.com","cursor":42,"built_at":1700000000,"nodes":{"n1":)" +
                std::string(kNodeText) + "}}");
  RemoteCache empty;
  EXPECT_EQ(*remote_cache_text(empty), R"({"account":"","cursor":0,"built_at":0,"nodes":{}})");
}

class RemoteCacheFileTest : public ::testing::Test {
 protected:
  // Must stay above state_path_, whose initializer uses it: members are initialized in the order
  // they are declared. The states folder itself is not made here.
  TempFolder dir_;
  std::filesystem::path state_path_ = dir_ / "states" / "f.json";
};

TEST_F(RemoteCacheFileTest, SavedPrivatelyThroughItsOwnTemporaryName) {
  std::filesystem::create_directories(state_path_.parent_path());
  const auto tmp = remote_cache_temp_path(state_path_);
  // Stands for a temporary file left by a save that never finished. The next save has to get past
  // it and leave nothing under that name.
  std::ofstream(tmp) << "leftover";
  save_remote_cache(state_path_, sample_cache());

  struct stat st {};
  ASSERT_EQ(stat(remote_cache_path(state_path_).c_str(), &st), 0);
  // The mask drops the file type and keeps the permission and special bits, so the file must be
  // readable and writable by its owner and nobody else.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(tmp));
  // The temporary name is f.json.remote.tmp, so nothing may remain under f.json.remote.json.tmp
  // either.
  EXPECT_FALSE(std::filesystem::exists(remote_cache_path(state_path_).string() + ".tmp"));
  EXPECT_EQ(load_remote_cache(state_path_), sample_cache());
}

// A missing file and a file without all required fields both give no cache, and the refused file
// keeps its contents.
TEST_F(RemoteCacheFileTest, FailuresCountAsNoCacheAndTouchNothing) {
  EXPECT_EQ(load_remote_cache(state_path_), std::nullopt);

  std::filesystem::create_directories(state_path_.parent_path());
  std::ofstream(remote_cache_path(state_path_)) << R"({"cursor":1})";
  EXPECT_EQ(load_remote_cache(state_path_), std::nullopt);
  EXPECT_EQ(slurp(remote_cache_path(state_path_)), R"({"cursor":1})");

  // A save that cannot replace the cache is dropped without a trace.
  std::filesystem::remove(remote_cache_path(state_path_));
  // A directory now stands where the cache file belongs, and a plain file cannot be renamed over
  // it. The inner folder would be gone if the save had cleared the way for itself.
  std::filesystem::create_directories(remote_cache_path(state_path_) / "inside");
  save_remote_cache(state_path_, sample_cache());
  EXPECT_TRUE(std::filesystem::is_directory(remote_cache_path(state_path_) / "inside"));
  EXPECT_FALSE(std::filesystem::exists(remote_cache_temp_path(state_path_)));
}

// Opening a pipe for reading normally blocks until a writer opens it, and none ever does here, so
// a plain blocking open would hang this test.
TEST_F(RemoteCacheFileTest, ANamedPipeIsNoCacheAndIsNotWaitedOn) {
  std::filesystem::create_directories(state_path_.parent_path());
  ASSERT_EQ(mkfifo(remote_cache_path(state_path_).c_str(), 0600), 0);
  EXPECT_EQ(load_remote_cache(state_path_), std::nullopt);
}

// Unlike the tests above, this one does not create the states folder first, so the save has to
// succeed without that step.
TEST_F(RemoteCacheFileTest, AHundredThousandNodesRoundTrip) {
  RemoteCache cache = sample_cache();
  cache.nodes.clear();
  for (int i = 0; i < 100000; ++i) {
    std::string id = fmt::format("node-{:06}", i);
    // Each node's parent is its number divided by ten, so node-000057 hangs under node-000005.
    // Only node 0 has no parent; without that exception it would be its own.
    cache.nodes.insert_or_assign(StoredNode(
        sample_node(id, i == 0 ? std::nullopt : std::optional(fmt::format("node-{:06}", i / 10)))));
  }
  save_remote_cache(state_path_, cache);
  auto loaded = load_remote_cache(state_path_);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->nodes.size(), 100000u);
  // Compared inside EXPECT_TRUE so that a failure does not print two caches of this size.
  EXPECT_TRUE(*loaded == cache);
}

// The account and built_at replace those of the sample cache, while now is the time at which the
// cache is judged.
struct UsableCase {
  const char* label;
  std::string account;
  std::uint64_t built_at;
  std::uint64_t now;
  bool usable;
};

TEST(RemoteCacheValidityTest, AccountBuildTimeAndAge) {
  const std::uint64_t t = 1700000000;
  // The limit is 7 * 24 * 3600 = 604800 seconds and is itself still accepted. A build time ahead
  // of now is accepted too, although an unsigned now - built_at would wrap to a huge age. A build
  // time of zero is refused whatever the age: at now = 5 the cache would be only five seconds old.
  const UsableCase cases[] = {
      {"fresh", "ann@example.com", t, t, true},
      {"exactly seven days", "ann@example.com", t, t + 604800, true},
      {"one second older", "ann@example.com", t, t + 604801, false},
      {"built in the future", "ann@example.com", t + 1000, t, true},
      {"never built", "ann@example.com", 0, 5, false},
      {"never built, clock at zero", "ann@example.com", 0, 0, false},
      {"another account", "bob@example.com", t, t, false},
      {"account differs in case", "Ann@example.com", t, t, false},
      {"no account", "", t, t, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RemoteCache cache = sample_cache();
    cache.account = c.account;
    cache.built_at = c.built_at;
    EXPECT_EQ(remote_cache_is_usable(cache, "ann@example.com", c.now), c.usable);
  }
}

TEST(RemoteCacheValidityTest, ChoosingStartsANewCacheUnlessTheSavedOneServes) {
  platform::FakeClock clock;
  RemoteCache saved = sample_cache();
  // Stamped from the fake clock so that the age starts at zero and moves only when the test
  // advances the clock.
  saved.built_at = unix_now(clock);

  EXPECT_EQ(choose_remote_cache(saved, "ann@example.com", false, clock), saved);

  // What a new cache must look like: the given account, the current time, and the default cursor
  // with no nodes.
  RemoteCache fresh;
  fresh.account = "ann@example.com";
  fresh.built_at = unix_now(clock);
  EXPECT_EQ(choose_remote_cache(saved, "ann@example.com", true, clock), fresh)
      << "a wiped account or a full check ignores the saved cache";
  EXPECT_EQ(choose_remote_cache(std::nullopt, "ann@example.com", false, clock), fresh);

  // The advances add up, so the saved cache is judged at exactly seven days and then one second
  // later.
  clock.advance(std::chrono::seconds(604800));
  EXPECT_EQ(choose_remote_cache(saved, "ann@example.com", false, clock), saved);
  clock.advance(std::chrono::seconds(1));
  // The clock has moved since fresh was stamped, and a new cache carries the time at which it is
  // chosen, so the expected value needs a new stamp.
  fresh.built_at = unix_now(clock);
  EXPECT_EQ(choose_remote_cache(saved, "ann@example.com", false, clock), fresh);
}

}  // namespace
}  // namespace vandu
