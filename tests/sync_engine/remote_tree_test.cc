// The remote tree: naming and filtering in the walk over a node set, and the change feed and
// the folder listings against the test server.
#include "core/sync_engine/remote_tree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "core/crypto/random.h"
#include "core/crypto/sealed.h"
#include "core/session/remote_nodes.h"
#include "core/sync_engine/remote_subfolders.h"
#include "core/upload/upload.h"
#include "platform/try.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/signed_in.h"
#include "tests/support/temp_folder.h"

namespace vandu {
namespace {

// A node set sealed under a session's master key, built in memory.
class NodeSet {
 public:
  explicit NodeSet(const ApiSession& session) : session_(session) {}

  // Seals the name as a one-field JSON object under the session's key, the form the walk has to
  // open again. The type is free text, so a test can also add kinds that are neither file nor
  // folder. The returned copy lets a caller change the node and put it back, or hand it to a
  // lister of its own.
  Node add(std::string id, std::optional<std::string> parent, std::string type, std::string name) {
    Node node;
    node.id = id;
    node.parent_id = std::move(parent);
    node.type = std::move(type);
    node.meta = seal_b64(session_.master_key(),
                         as_bytes(to_compact_text(OrderedJson{{"name", std::move(name)}})));
    put(node);
    return node;
  }
  Node folder(std::string id, std::string name, std::optional<std::string> parent = {}) {
    return add(std::move(id), std::move(parent), "folder", std::move(name));
  }
  Node file(std::string id, std::string name, std::optional<std::string> parent = {}) {
    return add(std::move(id), std::move(parent), "file", std::move(name));
  }
  // Replaces a node that has the same id, so putting a changed copy leaves one node and not two.
  void put(const Node& node) { nodes_.insert_or_assign(StoredNode(node)); }
  const RemoteNodes& nodes() const { return nodes_; }

 private:
  // Held by reference, so the session has to outlive the set.
  const ApiSession& session_;
  RemoteNodes nodes_;
};

// Keeps the tree's own order, so the expected lists in the tests are in byte order: capitals sort
// before small letters, and "Docs/Sub" before "Docs/a.txt".
std::vector<std::string> paths_of(const RemoteTree& tree) {
  std::vector<std::string> paths;
  for (const auto& [path, entry] : tree) {
    paths.emplace_back(path);
  }
  return paths;
}

// Walks nodes held in memory, with a default-made client and a fresh random key for each test.
class WalkTest : public ::testing::Test {
 protected:
  WalkTest() : session_(ApiClient{}, "walk@example.com", Key32(random_bytes(32))), set_(session_) {}

  struct Walked {
    RemoteTree tree;
    std::vector<SyncProblem> problems;
  };
  // Indexes the set as it stands at the call, so all nodes must be put before it. On an error the
  // macro returns early and the half-filled tree is dropped with it.
  std::expected<Walked, SyncError> walk(const TreeFilters& filters = {}) {
    const ChildrenIndex index(set_.nodes());
    Walked walked;
    VANDU_TRY_VOID(
        walk_remote_tree(session_, index_lister(index), filters, walked.tree, walked.problems));
    return walked;
  }

  // Declared before set_, since members are built in this order and set_ takes a reference to the
  // session.
  ApiSession session_;
  NodeSet set_;
};

TEST_F(WalkTest, NamesAreMadeSafeAndDistinctTheSameWayEveryTime) {
  // Node b goes in before a, yet a keeps its name: the numbers follow the ids and not the order of
  // adding. The three photo names differ only in case, so a stays "Photo.JPG", b becomes "photo
  // (2).jpg" and c "PHOTO (3).jpg", each with its own spelling and the number before the
  // extension.
  set_.file("b", "photo.jpg");
  set_.file("a", "Photo.JPG");
  set_.file("c", "PHOTO.jpg");
  set_.file("d", "report?.pdf");
  // From here on the names are ones Windows does not accept, with near misses. "aux" is a reserved
  // device name even with an extension, while COM10 lies outside COM1 to COM9 and is left alone.
  // In "trailing. " the dot and the space each become an underscore.
  set_.file("e", "aux.log");
  set_.file("f", "COM10");
  set_.file("g", "notes");
  set_.file("h", "Notes");
  set_.file("i", "trailing. ");
  auto walked = walk();
  ASSERT_TRUE(walked);
  const std::vector<std::string> expected = {"COM10",         "Notes (2)",   "PHOTO (3).jpg",
                                             "Photo.JPG",     "aux_.log",    "notes",
                                             "photo (2).jpg", "report_.pdf", "trailing__"};
  EXPECT_EQ(paths_of(walked->tree), expected);
  EXPECT_EQ(walked->tree.at("Photo.JPG").node().to_node().id, "a");
}

TEST_F(WalkTest, NotesEmptyNamesBuiltinsExclusionsRulesAndOrphansStayOut) {
  // Docs and what lies under it is the part that must survive. Each later node is left out for a
  // reason of its own, and a child of a left-out folder or note goes with its parent.
  set_.folder("docs", "Docs");
  set_.file("d1", "a.txt", "docs");
  set_.folder("sub", "Sub", "docs");
  set_.file("s1", "deep.txt", "sub");
  set_.folder("skip", "Skipped");
  set_.file("k1", "inside.txt", "skip");
  set_.add("note", std::nullopt, "note", "a note");
  set_.file("n1", "child of a note", "note");
  set_.file("empty", "");
  set_.file("thumbs", "Thumbs.db");
  set_.file("log", "build.log");
  // Its parent id belongs to no node, so a walk that starts at the top never comes to it.
  set_.file("orphan", "lost.txt", "missing-parent");
  const std::vector<std::string> excluded = {"Skipped"};
  const std::vector<IgnoreRule> rules = parse_ignore_rules("*.log\n");
  auto walked = walk(TreeFilters{excluded, rules});
  ASSERT_TRUE(walked);
  const std::vector<std::string> expected = {"Docs", "Docs/Sub", "Docs/Sub/deep.txt", "Docs/a.txt"};
  EXPECT_EQ(paths_of(walked->tree), expected);
  EXPECT_TRUE(walked->tree.at("Docs").is_dir());
  EXPECT_FALSE(walked->tree.at("Docs/a.txt").is_dir());
}

// A server's listings, as a table from folder id ("" for the top) to the nodes listed in it.
ChildrenLister listings(std::map<std::string, std::vector<Node>> table) {
  // The closure owns the table and returns copies, so asking twice for a folder gives the same
  // list. A folder without a row counts as empty and is not an error.
  return [table = std::move(table)](
             const std::optional<std::string>& parent) -> std::expected<ChildList, SyncError> {
    auto it = table.find(parent.value_or(""));
    return it == table.end() ? std::vector<Node>() : it->second;
  };
}

// Loop lists itself and B lists A, so a walk that did not remember the folders it had met would
// never end. Shared is listed under both A and Z. It is met first under A, so Z stays in the tree
// but is empty.
TEST_F(WalkTest, AFolderListedAgainAddsNothingAndEveryFolderIsWalkedWhereItIsFirstMet) {
  const Node loop = set_.folder("loop", "Loop");
  Node gone = set_.file("gone", "gone.txt", "loop");
  // Changes only the local copy. That is enough, because this walk reads the lister's table and
  // not the set, which serves here just to seal the names.
  gone.deleted_at = "2026-01-01T00:00:00Z";
  const Node a = set_.folder("a", "A");
  const Node b = set_.folder("b", "B", "a");
  const Node in_b = set_.file("in-b", "in-b.txt", "b");
  const Node shared = set_.folder("shared", "Shared");
  const Node in_shared = set_.file("in-shared", "inside.txt", "shared");
  const Node z = set_.folder("z", "Z");
  const ChildrenLister lister = listings({
      {"", {loop, a, z}},
      {"loop", {loop, gone}},  // the folder inside itself
      {"a", {b, shared}},
      {"b", {a, in_b}},  // a cycle: A holds B, which holds A
      {"shared", {in_shared}},
      {"z", {shared}},  // listed in a second place
  });
  RemoteTree tree;
  ASSERT_TRUE(walk_remote_tree(session_, lister, {}, tree));
  EXPECT_EQ(paths_of(tree), (std::vector<std::string>{"A", "A/B", "A/B/in-b.txt", "A/Shared",
                                                      "A/Shared/inside.txt", "Loop", "Z"}));
}

TEST_F(WalkTest, AFolderTreeDeeperThanAnyPathIsWalkedToThePathLimitAndNoFurther) {
  // The deepest folder would have a path of 59,999 bytes, far past the limit, so the walk has to
  // stop by itself long before the bottom.
  constexpr int kDepth = 30'000;
  std::optional<std::string> parent;
  for (int level = 0; level < kDepth; ++level) {
    std::string id = "d" + std::to_string(level);
    set_.folder(id, "d", parent);
    parent = std::move(id);
  }
  set_.file("bottom", "bottom.txt", parent);
  const std::size_t limit = longest_relative_path("/home/you/Vandu");
  // 4095 is the Linux path limit of 4096 less the closing zero byte. The root "/home/you/Vandu"
  // takes 15 bytes and the slash after it one more, which leaves 4079.
  EXPECT_EQ(limit, 4095u - 16u);
  auto walked = walk(TreeFilters{{}, {}, limit});
  ASSERT_TRUE(walked) << fmt_sync_error(walked.error());
  const auto& [tree, problems] = *walked;
  // Level k (from 1) has a path of 2k - 1 bytes.
  const std::size_t fitting = (limit + 1) / 2;
  ASSERT_EQ(tree.size(), fitting);
  // Each path is a prefix of the next one, so the last entry is also the longest.
  EXPECT_EQ(tree.rbegin()->first.size(), 2 * fitting - 1);
  // Only the first folder that does not fit is reported, at 4081 bytes. The thousands of folders
  // below it and the file at the bottom add no problems of their own.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].path.size(), 2 * fitting + 1);
  EXPECT_TRUE(problems[0].path.starts_with(std::string(tree.rbegin()->first) + "/"));
  EXPECT_EQ(problems[0].text, "The path is too long here; shorten the folder or file name");
}

TEST_F(WalkTest, ANameThatDoesNotOpenFailsTheWalk) {
  set_.file("ok", "fine.txt");
  // First stored in readable form, then replaced below by the same id with metadata sealed under
  // another key. One such node fails the whole walk, even though its neighbour opens.
  Node broken = set_.file("bad", "x");
  broken.meta = seal_b64(Key32(random_bytes(32)), as_bytes("{}"));
  set_.put(broken);
  auto walked = walk();
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().kind, SyncError::Kind::Session);
}

// Runs against a test server with a signed-in account. What the helpers create reaches cache_ only
// through update_remote_tree, so a test decides when the cache catches up.
class FeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = testing::signed_in_session(server_, "feed@example.com");
    ASSERT_TRUE(session_);
    cache_.account = session_->email();
  }

  Node folder(const std::optional<std::string>& parent, const std::string& name) {
    auto node = create_folder(*session_, parent, name);
    EXPECT_TRUE(node) << fmt_session_error(node.error());
    return *node;
  }
  Node file(const std::optional<std::string>& parent, const std::string& name) {
    const auto path = folder_ / name;
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // disk before the upload reads it.
    std::ofstream(path) << name;
    auto node = upload_file(*session_, parent, path);
    EXPECT_TRUE(node) << fmt_session_error(node.error());
    return *node;
  }
  // Counts feed requests since the log was last cleared; tests clear it after their setup to leave
  // the setup's requests out.
  std::size_t feed_requests() {
    std::size_t n = 0;
    for (const Json& e : server_.log()) {
      n += e["path"] == "/api/v1/changes";
    }
    return n;
  }

  // Declared first and so destroyed last, after the session that talks to it.
  testing::ScopedTestServer server_;
  platform::testing::TempFolder folder_;
  SessionRef session_;
  RemoteCache cache_;
};

TEST_F(FeedTest, PagesArePulledUntilTheFeedEndsAndAnUnchangedAccountCostsOneRequest) {
  const Node docs = folder(std::nullopt, "Docs");
  file(docs.id, "a.txt");
  file(docs.id, "b.txt");
  const Node top = file(std::nullopt, "top.txt");
  ASSERT_TRUE(server_.set_feed_page_size(1));
  ASSERT_TRUE(server_.clear_log());
  auto update = update_remote_tree(*session_, cache_, {});
  ASSERT_TRUE(update) << fmt_sync_error(update.error());
  EXPECT_EQ(paths_of(update->tree),
            (std::vector<std::string>{"Docs", "Docs/a.txt", "Docs/b.txt", "top.txt"}));
  EXPECT_TRUE(update->cache_changed);
  // Four nodes at one per page need at least four requests. This is a lower bound, so an extra
  // closing page is allowed.
  EXPECT_GE(feed_requests(), 4u);
  EXPECT_EQ(cache_.nodes.size(), 4u);
  EXPECT_TRUE(update->tree.at("top.txt").node().shares_with(*cache_.nodes.find(top.id)))
      << "the tree shares the cache's nodes";

  ASSERT_TRUE(server_.clear_log());
  auto again = update_remote_tree(*session_, cache_, {});
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->cache_changed);
  EXPECT_EQ(again->tree, update->tree);
  // Looks at the whole log and not only at feed requests, so an unchanged account may cause no
  // other call either.
  EXPECT_EQ(server_.log().size(), 1u);
}

TEST_F(FeedTest, AStopEndsThePagingBeforeTheNextPage) {
  file(std::nullopt, "a.txt");
  file(std::nullopt, "b.txt");
  ASSERT_TRUE(server_.set_feed_page_size(1));
  ASSERT_TRUE(server_.clear_log());
  // Already set before the call, so this also shows that the flag is looked at before the first
  // page: no request goes out and the cursor stays at 0.
  const std::atomic<bool> stop{true};
  auto update = update_remote_tree(*session_, cache_, {}, &stop);
  ASSERT_FALSE(update);
  EXPECT_TRUE(is_cancellation(update.error()));
  EXPECT_EQ(feed_requests(), 0u);
  EXPECT_EQ(cache_.cursor, 0u);
}

TEST_F(FeedTest, TrashedAndPurgedNodesLeaveTheTree) {
  const Node docs = folder(std::nullopt, "Docs");
  file(docs.id, "a.txt");
  const Node keep = file(std::nullopt, "keep.txt");
  const Node purge = file(std::nullopt, "purge.txt");
  // Fills the cache first, so that the trashing and purging below must remove nodes it already
  // holds.
  ASSERT_TRUE(update_remote_tree(*session_, cache_, {}));
  ASSERT_TRUE(trash_node(*session_, docs.id));
  ASSERT_TRUE(purge_node(*session_, purge.id));
  auto update = update_remote_tree(*session_, cache_, {});
  ASSERT_TRUE(update);
  EXPECT_EQ(paths_of(update->tree), (std::vector<std::string>{"keep.txt"}));
  // Trashing Docs takes a.txt out of the cache as well, so of four nodes only keep.txt is left.
  EXPECT_EQ(cache_.nodes.size(), 1u);
  EXPECT_TRUE(cache_.nodes.contains(keep.id));
}

TEST_F(FeedTest, AFeedWithoutPurgedIdsFallsBackToFolderListings) {
  const Node docs = folder(std::nullopt, "Docs");
  file(docs.id, "a.txt");
  ASSERT_TRUE(server_.set_feed_without_purged(true));
  auto update = update_remote_tree(*session_, cache_, {});
  ASSERT_TRUE(update);
  EXPECT_TRUE(update->walked_listings);
  // The tree comes from the listings alone. The cache is not marked as changed and its cursor does
  // not move.
  EXPECT_FALSE(update->cache_changed);
  EXPECT_EQ(cache_.cursor, 0u);
  EXPECT_EQ(paths_of(update->tree), (std::vector<std::string>{"Docs", "Docs/a.txt"}));
}

TEST_F(FeedTest, MoreWithoutAGrowingCursorFailsInsteadOfLeavingAPartialTree) {
  // The reply promises more but returns cursor 0, the very cursor the fresh cache starts from.
  // Following it would ask for the same page again, so the update fails after one request.
  ASSERT_TRUE(server_.add_fault(
      {{"method", "GET"},
       {"path", "/api/v1/changes"},
       {"status", 200},
       {"body",
        {{"nodes", Json::array()}, {"purged", Json::array()}, {"cursor", 0}, {"more", true}}},
       {"times", -1}}));
  auto update = update_remote_tree(*session_, cache_, {});
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().kind, SyncError::Kind::Api);
  EXPECT_EQ(update.error().api.kind, ApiError::Kind::BadShape);
  EXPECT_EQ(feed_requests(), 1u);
}

TEST(EndlessFeed, PagingPastTheAccountsChangesFails) {
  // The last change number comes from /api/v1/seq, or from /api/v1/me when the first answers 404.
  // Both give 3, so both rounds must end alike.
  for (const bool has_seq_request : {true, false}) {
    SCOPED_TRACE(has_seq_request ? "/api/v1/seq" : "/api/v1/me");
    // Every page says there is more, a little further on.
    std::atomic<int> pages{0};
    // Declared after the page counter, so the server is gone before the counter its handlers refer
    // to.
    testing::FakeHttpServer fake;
    fake.http().Get("/api/v1/changes", [&](const httplib::Request& req, httplib::Response& res) {
      if (++pages > 1000) {
        res.status = 500;  // ends a client that would never stop on its own
        return;
      }
      // Each page moves the cursor by one, so a check for a growing cursor alone would let this
      // run on.
      const std::uint64_t since = std::stoull(req.get_param_value("since"));
      res.set_content(Json{{"nodes", Json::array()},
                           {"purged", Json::array()},
                           {"cursor", since + 1},
                           {"more", true}}
                          .dump(),
                      "application/json");
    });
    fake.http().Get("/api/v1/seq", [&](const httplib::Request&, httplib::Response& res) {
      if (!has_seq_request) {
        res.status = 404;
        return;
      }
      res.set_content(R"({"seq":3,"locked":false,"wiped_at":0})", "application/json");
    });
    fake.http().Get("/api/v1/me", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"seq":3})", "application/json");
    });
    fake.start();
    const ApiSession session(new_api_client_with_token(fake.base_url(), "token"),
                             "endless@example.com", Key32(random_bytes(32)));
    RemoteCache cache;
    auto update = update_remote_tree(session, cache, {});
    ASSERT_FALSE(update);
    EXPECT_EQ(fmt_sync_error(update.error()),
              "unexpected response shape: the change feed paged past the account's changes "
              "(cursor 4, last change 3)");
    // Cursors 1, 2 and 3 are within the account's last change, 3. The fourth page brings cursor 4,
    // which is past it, and paging stops there.
    EXPECT_EQ(pages, 4);
  }
}

TEST_F(FeedTest, FeedRepliesOfTheWrongShape) {
  // The reply does carry `purged`, so it is not taken for a feed without purged ids, which would
  // fall back to the listings. Only `nodes` is absent, and that is an error.
  ASSERT_TRUE(server_.add_fault({{"method", "GET"},
                                 {"path", "/api/v1/changes"},
                                 {"status", 200},
                                 {"body", {{"purged", Json::array()}}}}));
  auto update = update_remote_tree(*session_, cache_, {});
  ASSERT_FALSE(update);
  EXPECT_EQ(fmt_sync_error(update.error()), "unexpected response shape: missing field `nodes`");
}

TEST_F(FeedTest, AReplyNestedDeeperThanAnyRecordIsRefusedWithoutRecursion) {
  // Deep enough that a parser calling itself once per bracket would be likely to run out of stack.
  // The body is built as text, so the test does not have to nest a JSON value that deep itself.
  constexpr std::size_t kDepth = 200'000;
  const std::string nested = std::string(kDepth, '[') + std::string(kDepth, ']');
  ASSERT_TRUE(server_.add_fault({{"method", "GET"},
                                 {"path", "/api/v1/changes"},
                                 {"status", 200},
                                 {"body", R"({"purged":[],"nodes":[)" + nested + "]}"}}));
  auto update = update_remote_tree(*session_, cache_, {});
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().api.kind, ApiError::Kind::BadShape);
}

TEST_F(FeedTest, SubFoldersForAFolderPicker) {
  const Node photos = folder(std::nullopt, "Photos");
  folder(photos.id, "b");
  // "A" and "a" both come back unchanged: the picker adds no number to names that differ only in
  // case. It does make names safe, so "x?y" is listed as "x_y", and it leaves the file out.
  folder(photos.id, "A");
  folder(photos.id, "a");
  folder(photos.id, "x?y");
  file(photos.id, "file.txt");
  const Node year = folder(std::nullopt, "2024");
  folder(year.id, "Inner");

  EXPECT_EQ(*list_remote_subfolders(*session_, ""), (std::vector<std::string>{"2024", "Photos"}));
  // Slashes at the end do not count, so "/" means the top just as "" does, and "Photos//" means
  // Photos.
  EXPECT_EQ(*list_remote_subfolders(*session_, "/"), (std::vector<std::string>{"2024", "Photos"}));
  EXPECT_EQ(*list_remote_subfolders(*session_, "Photos//"),
            (std::vector<std::string>{"A", "a", "b", "x_y"}));
  EXPECT_EQ(*list_remote_subfolders(*session_, "2024/"), (std::vector<std::string>{"Inner"}));
  // A path that leads nowhere gives an empty list and not an error.
  EXPECT_TRUE(list_remote_subfolders(*session_, "Nowhere/Else")->empty());
}

}  // namespace
}  // namespace vandu
