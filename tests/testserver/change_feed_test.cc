// The change feed and the account's change counter: one counter behind /seq, /me, node seq
// numbers and the cursor; trash and purge as the feed reports them; paging; the switch that
// leaves `purged` out; and a wipe.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/testserver/node_fixture.h"
#include "testserver/state_journal.h"

namespace vandu::testing {
namespace {

using ChangeFeedTest = NodeServerTest;

// Keeps the order of the feed, so comparing the result with a list checks the order as well as the
// ids.
std::vector<std::string> ids_of(const Json& nodes) {
  std::vector<std::string> ids;
  for (const Json& node : nodes) {
    ids.push_back(node.at("id"));
  }
  return ids;
}

TEST_F(ChangeFeedTest, OneCounterStepsOncePerNodeChanged) {
  const std::string folder = make_folder(nullptr).at("id");
  const std::string sub = make_folder(folder).at("id");
  const Json file = make_complete_file(sub, 10);
  const std::string file_id = file.at("id");
  // The thumbnail is uploaded before any step is measured, so the later confirm step counts the
  // confirmation alone. Its size of 100 matches the 100 bytes sent here.
  Answer thumb_target =
      post(fmt::format("/api/v1/nodes/{}/upload-url", file_id), {{"thumb", true}});
  ASSERT_EQ(transfer("PUT", thumb_target.body.at("url"), false, std::string(100, 't')).status, 200);

  struct Step {
    std::string what;
    std::function<Answer()> run;
    // How far the counter must advance, which is also the number of entries the feed must report
    // for the step.
    std::uint64_t steps;
  };
  // The steps run in this order and build on each other. The move takes the file out of `sub` but
  // leaves it under `folder`, so trashing that folder still changes three nodes: folder, sub and
  // file. The purge then hits the same three, already in the trash. A pending file costs no step,
  // as it does not show in the feed yet. Both nodes created here sit at the root and so stay out
  // of the counts of three.
  const std::vector<Step> steps = {
      {"create a folder",
       [&] {
         return post("/api/v1/nodes/folder", {{"parent_id", nullptr}, {"meta", "m"}});
       },
       1},
      {"create a pending file", [&] { return post("/api/v1/nodes/file", file_body(nullptr, 10)); },
       0},
      {"rename",
       [&] {
         return patch("/api/v1/nodes/" + file_id, {{"meta", "renamed"}});
       },
       1},
      {"move",
       [&] {
         return patch("/api/v1/nodes/" + file_id, {{"parent_id", folder}});
       },
       1},
      {"confirm a thumbnail",
       [&] {
         return post(fmt::format("/api/v1/nodes/{}/thumb", file_id), {{"size", 100}});
       },
       1},
      {"trash a folder of three",
       [&] {
         return post("/api/v1/nodes/trash", {{"ids", {folder}}});
       },
       3},
      {"purge a folder of three",
       [&] {
         return post("/api/v1/nodes/purge", {{"ids", {folder}}});
       },
       3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::uint64_t before = counter();
    Answer reply = step.run();
    ASSERT_EQ(reply.status, 200) << reply.raw;
    const std::uint64_t after = counter();
    EXPECT_EQ(after, before + step.steps);
    EXPECT_EQ(get("/api/v1/me").body.at("seq"), after);
    // Asking from the counter read before the step limits the feed to what this step changed.
    const Json feed = changes(before);
    EXPECT_EQ(feed.at("cursor"), after);
    EXPECT_FALSE(feed.at("more"));
    // A purge of three reports three ids under `purged` and no nodes, the other steps report nodes
    // only, so the sum fits both.
    EXPECT_EQ(feed.at("nodes").size() + feed.at("purged").size(), step.steps);
    // With a counter of 10 before the trash step, the three nodes must carry 11, 12 and 13.
    std::uint64_t expected_seq = before;
    for (const Json& node : feed.at("nodes")) {
      EXPECT_EQ(node.at("seq"), ++expected_seq) << "one number per node, in order";
    }
    if (reply.body.contains("node")) {
      EXPECT_EQ(reply.body.at("node").at("seq"), after);
    }
  }
}

TEST_F(ChangeFeedTest, TrashOfAFolderMarksItsSubtree) {
  const std::string top = make_folder(nullptr).at("id");
  const std::string sub = make_folder(top).at("id");
  const std::string file = make_complete_file(sub, 10).at("id");
  // A sibling outside the subtree, which the trash must leave alone.
  const std::string kept = make_folder(nullptr).at("id");
  const std::uint64_t before = counter();

  ASSERT_EQ(post("/api/v1/nodes/trash", {{"ids", {top}}}).status, 200);
  const Json feed = changes(before);
  // The order is part of the check: each parent comes before what it contains.
  EXPECT_EQ(ids_of(feed.at("nodes")), (std::vector<std::string>{top, sub, file}));
  for (const Json& node : feed.at("nodes")) {
    ASSERT_TRUE(node.at("deleted_at").is_string());
    EXPECT_FALSE(node.at("deleted_at").get<std::string>().empty());
  }
  EXPECT_EQ(ids_of(get("/api/v1/nodes", {{"parent", "root"}}).body.at("nodes")),
            std::vector<std::string>{kept});
  EXPECT_EQ(get("/api/v1/nodes", {{"parent", top}}).status, 404);
  EXPECT_EQ(patch("/api/v1/nodes/" + sub, {{"meta", "m"}}).status, 404);

  // The valid id comes first, so an implementation that trashed nodes while still checking the
  // list would already have marked `kept` when it met the unknown id.
  Answer unknown = post("/api/v1/nodes/trash", {{"ids", {kept, std::string(32, 'f')}}});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_TRUE(inspected(kept).at("deleted_at").is_null()) << "all or nothing";
  EXPECT_EQ(post("/api/v1/nodes/trash", {{"ids", "not an array"}}).status, 400);
}

TEST_F(ChangeFeedTest, PurgeRemovesSubtreeAndFilesAndReportsTheIds) {
  const std::string top = make_folder(nullptr).at("id");
  const std::string file = make_complete_file(top, 10).at("id");
  // Its chunks are uploaded but the file is never completed. The purge must still delete them and
  // report the id.
  const std::string pending = make_file(top, 10);
  upload_chunks(pending, 10);
  const std::uint64_t before = counter();

  // Unlike trash, purge ignores an unknown id and removes the rest.
  Answer purged = post("/api/v1/nodes/purge", {{"ids", {top, std::string(32, 'f')}}});
  ASSERT_EQ(purged.status, 200) << purged.raw;
  EXPECT_EQ(purged.body, Json::object());
  const Json feed = changes(before);
  EXPECT_TRUE(feed.at("nodes").empty());
  // Sorted on both sides because the order of purged ids is not part of the check.
  std::vector<std::string> ids = feed.at("purged");
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> expected = {top, file, pending};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
  EXPECT_TRUE(changes(counter()).at("purged").empty());
  EXPECT_FALSE(server.stored_chunk(file, 0));
  EXPECT_FALSE(server.stored_chunk(pending, 0));
  EXPECT_TRUE(server.nodes(kEmail).empty());
  EXPECT_EQ(get("/api/v1/me").body.at("used"), 0);
  EXPECT_EQ(post("/api/v1/nodes/purge", {{"ids", {top}}}).status, 200) << "idempotent";
}

TEST_F(ChangeFeedTest, PagesEndAtTheirLastNodeAndCarryTheirPurges) {
  ASSERT_TRUE(server.set_feed_page_size(2));
  std::vector<std::string> folders;
  for (int i = 0; i < 4; ++i) {
    folders.push_back(make_folder(nullptr).at("id"));  // seq 1..4
  }
  // The purge takes number 5 and removes the node that had 1, which leaves nodes at 2, 3, 4, 6 and
  // 7.
  ASSERT_EQ(post("/api/v1/nodes/purge", {{"ids", {folders[0]}}}).status, 200);  // seq 5
  for (int i = 0; i < 2; ++i) {
    folders.push_back(make_folder(nullptr).at("id"));  // seq 6, 7
  }
  struct Page {
    std::uint64_t since;
    std::vector<std::string> nodes;
    std::vector<std::string> purged;
    std::uint64_t cursor;
    bool more;
  };
  // Only nodes count towards the page size of 2. From 0 the page holds nodes 2 and 3 and ends at
  // cursor 3, so the purge at 5 is not in it yet. From 3 it holds nodes 4 and 6, and the purge at
  // 5 falls between 3 and 6 and comes along. From 6 only node 7 is left, so `more` is false, and
  // from 7 the page is empty and the cursor stays put.
  for (const Page& page : {Page{0, {folders[1], folders[2]}, {}, 3, true},
                           Page{3, {folders[3], folders[4]}, {folders[0]}, 6, true},
                           Page{6, {folders[5]}, {}, 7, false}, Page{7, {}, {}, 7, false}}) {
    SCOPED_TRACE(page.since);
    const Json feed = changes(page.since);
    EXPECT_EQ(ids_of(feed.at("nodes")), page.nodes);
    EXPECT_EQ(feed.at("purged"), page.purged);
    EXPECT_EQ(feed.at("cursor"), page.cursor);
    EXPECT_EQ(feed.at("more"), page.more);
  }
  // Echoing 100 back would make a client miss every change up to that number.
  EXPECT_EQ(changes(100).at("cursor"), 7) << "a cursor from elsewhere gets the counter";
}

TEST_F(ChangeFeedTest, PurgedCanBeLeftOut) {
  make_folder(nullptr);
  ASSERT_TRUE(server.set_feed_without_purged(true));
  const Json without = changes(0);
  // The key is absent altogether, which differs from the empty array a feed without purges
  // normally has.
  EXPECT_FALSE(without.contains("purged"));
  EXPECT_EQ(without.at("nodes").size(), 1u);
  ASSERT_TRUE(server.set_feed_without_purged(false));
  EXPECT_TRUE(changes(0).at("purged").is_array());
}

TEST_F(ChangeFeedTest, SinceMustBeADecimalNumber) {
  // The cases are a missing parameter, an empty value, letters, either sign, trailing text, and a
  // number above the 64-bit maximum of 18446744073709551615. None of them may be read as 0 or cut
  // down to a valid prefix.
  for (const std::string query : {"", "?since=", "?since=abc", "?since=-1", "?since=+1",
                                  "?since=1x", "?since=99999999999999999999"}) {
    SCOPED_TRACE(query);
    Answer reply = get("/api/v1/changes" + query);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.error(), "bad_request");
  }
}

TEST_F(ChangeFeedTest, WipeEmptiesTheAccount) {
  const std::string file = make_complete_file(make_folder(nullptr).at("id"), 10).at("id");
  const std::uint64_t before = counter();
  ASSERT_TRUE(server.account_action(kEmail, "wipe"));
  EXPECT_TRUE(server.nodes(kEmail).empty());
  EXPECT_FALSE(server.stored_chunk(file, 0));
  // A wipe moves the counter forward and does not reset it, so a cursor taken earlier never lies
  // ahead of it.
  EXPECT_GT(counter(), before);
  EXPECT_EQ(get("/api/v1/me").body.at("used"), 0);
  EXPECT_TRUE(changes(0).at("nodes").empty());
  std::size_t left = 0;
  // Walks the whole data folder, so leftovers are found wherever they are stored. The journal is
  // the one file allowed to remain.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(server.data_dir())) {
    left += entry.is_regular_file() && entry.path().filename() != testserver::kJournalName ? 1 : 0;
  }
  EXPECT_EQ(left, 0u) << "no stored file is left on disk";
}

}  // namespace
}  // namespace vandu::testing
