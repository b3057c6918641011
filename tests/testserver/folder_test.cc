// Folders: creation, listing, rename and move with the checks a real server makes (unknown
// parents, files as parents, cycles), and the node record's shape.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/testserver/manual_client.h"
#include "tests/testserver/node_fixture.h"

namespace vandu::testing {
namespace {

using FolderTest = NodeServerTest;

// Keeps the order of the reply, so comparing the result also checks the order in which the server
// lists nodes.
std::vector<std::string> ids_of(const Json& nodes) {
  std::vector<std::string> ids;
  for (const Json& node : nodes) {
    ids.push_back(node.at("id"));
  }
  return ids;
}

TEST_F(FolderTest, NodeRecordHasItsElevenKeysInOrder) {
  Answer reply = post("/api/v1/nodes/folder", {{"parent_id", nullptr}, {"meta", "sealed"}});
  ASSERT_EQ(reply.status, 200) << reply.raw;
  // The cut runs from the node's opening brace to the end of the reply, so it includes the outer
  // object's closing brace. The format string therefore ends in four braces, which fmt writes as
  // two. The comparison is made on text because a parsed object would not prove the key order or
  // the exact bytes.
  const std::string raw_node = reply.raw.substr(reply.raw.find("{\"id\""));
  Json node = reply.body.at("node");
  const std::string id = node.at("id");
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(raw_node, fmt::format("{{\"id\":\"{}\",\"parent_id\":null,\"type\":\"folder\","
                                  "\"meta\":\"sealed\",\"wrapped_key\":null,\"size\":0,"
                                  "\"chunk_size\":0,\"chunk_count\":0,\"has_thumb\":false,"
                                  "\"seq\":1,\"deleted_at\":null}}}}",
                                  id));

  // 2500 bytes in chunks of 1000 make three chunks of 1000, 1000 and 500. Each grows by 28 bytes
  // when sealed, so the recorded size is 2500 + 84 = 2584.
  Json file = make_complete_file(id, 2500);
  EXPECT_EQ(file.size(), 11u);
  EXPECT_EQ(file.at("parent_id"), id);
  EXPECT_EQ(file.at("type"), "file");
  EXPECT_EQ(file.at("wrapped_key"), "sealed-file-key");
  EXPECT_EQ(file.at("size"), 2500 + 3 * 28);
  EXPECT_EQ(file.at("chunk_size"), kChunk);
  EXPECT_EQ(file.at("chunk_count"), 3);
  EXPECT_NE(file.at("id"), id);
}

TEST_F(FolderTest, CreateListRenameAndMove) {
  Json a = make_folder(nullptr, "a");
  Json b = make_folder(a.at("id"), "b");
  Json c = make_folder(nullptr, "c");
  EXPECT_EQ(b.at("parent_id"), a.at("id"));

  // Takes a folder id or the word "root", which stands for the nodes whose parent_id is null.
  auto list = [&](const std::string& parent) {
    Answer reply = get("/api/v1/nodes", {{"parent", parent}});
    EXPECT_EQ(reply.status, 200) << reply.raw;
    return ids_of(reply.body.at("nodes"));
  };
  EXPECT_EQ(list("root"), (std::vector<std::string>{a.at("id"), c.at("id")}));
  EXPECT_EQ(list(a.at("id")), std::vector<std::string>{b.at("id")});
  EXPECT_TRUE(list(b.at("id")).empty());

  // Rename only: stays where it is, seq moves on.
  Answer renamed = patch("/api/v1/nodes/" + b.at("id").get<std::string>(), {{"meta", "b2"}});
  ASSERT_EQ(renamed.status, 200) << renamed.raw;
  EXPECT_EQ(renamed.body.at("node").at("meta"), "b2");
  EXPECT_EQ(renamed.body.at("node").at("parent_id"), a.at("id"));
  // c was the last node created, so it held the highest seq until this rename.
  EXPECT_GT(renamed.body.at("node").at("seq"), c.at("seq"));

  // Move into another folder, then to the root with an explicit null.
  Answer moved =
      patch("/api/v1/nodes/" + b.at("id").get<std::string>(), {{"parent_id", c.at("id")}});
  ASSERT_EQ(moved.status, 200) << moved.raw;
  // A patch without meta keeps the name, just as the rename without parent_id kept the parent.
  EXPECT_EQ(moved.body.at("node").at("meta"), "b2");
  EXPECT_EQ(list(c.at("id")), std::vector<std::string>{b.at("id")});
  EXPECT_TRUE(list(a.at("id")).empty());
  // An explicit null is a move to the root, while a parent_id that is absent means no move. The
  // server has to tell the two apart.
  Answer to_root =
      patch("/api/v1/nodes/" + b.at("id").get<std::string>(), {{"parent_id", nullptr}});
  ASSERT_EQ(to_root.status, 200) << to_root.raw;
  EXPECT_TRUE(to_root.body.at("node").at("parent_id").is_null());
  // b was changed last but is listed between a and c, in the order of creation. A list sorted by
  // seq would put it at the end.
  EXPECT_EQ(list("root"), (std::vector<std::string>{a.at("id"), b.at("id"), c.at("id")}));
}

TEST_F(FolderTest, ParentsAndCyclesAreChecked) {
  // The tree for the cases is top > mid > low, with a file beside mid in top. That gives a parent
  // that is not a folder and a descendant two levels down for the cycle checks.
  const std::string top = make_folder(nullptr, "top").at("id");
  const std::string mid = make_folder(top, "mid").at("id");
  const std::string low = make_folder(mid, "low").at("id");
  const std::string file = make_complete_file(top, 10).at("id");
  // An id that the cases rely on no node having.
  const std::string ghost = std::string(32, 'f');

  struct Case {
    std::string what;
    std::string method;
    std::string path;
    Json body;
    int status;
    std::string error;
  };
  // The statuses follow a pattern: 400 for a malformed request, 404 for an id that is unknown, 409
  // for a node that exists but can't serve as the parent. In the last cycle case low lies under
  // mid, which lies under top, so the check has to climb more than one level.
  const std::vector<Case> cases = {
      {"folder in unknown parent",
       "POST",
       "/api/v1/nodes/folder",
       {{"parent_id", ghost}, {"meta", "m"}},
       404,
       "not_found"},
      {"folder in a file",
       "POST",
       "/api/v1/nodes/folder",
       {{"parent_id", file}, {"meta", "m"}},
       409,
       "not_a_folder"},
      {"folder without meta",
       "POST",
       "/api/v1/nodes/folder",
       {{"parent_id", nullptr}},
       400,
       "bad_request"},
      {"file in unknown parent", "POST", "/api/v1/nodes/file", file_body(ghost, 10), 404,
       "not_found"},
      {"list unknown parent", "GET", "/api/v1/nodes?parent=" + ghost, nullptr, 404, "not_found"},
      {"list a file", "GET", "/api/v1/nodes?parent=" + file, nullptr, 409, "not_a_folder"},
      {"list without parent", "GET", "/api/v1/nodes", nullptr, 400, "bad_request"},
      {"rename unknown node", "PATCH", "/api/v1/nodes/" + ghost, {{"meta", "m"}}, 404, "not_found"},
      {"move to unknown parent",
       "PATCH",
       "/api/v1/nodes/" + mid,
       {{"parent_id", ghost}},
       404,
       "not_found"},
      {"move into a file",
       "PATCH",
       "/api/v1/nodes/" + mid,
       {{"parent_id", file}},
       409,
       "not_a_folder"},
      {"move into itself", "PATCH", "/api/v1/nodes/" + mid, {{"parent_id", mid}}, 409, "cycle"},
      {"move below itself", "PATCH", "/api/v1/nodes/" + top, {{"parent_id", low}}, 409, "cycle"},
      {"meta not a string", "PATCH", "/api/v1/nodes/" + mid, {{"meta", 5}}, 400, "bad_request"},
  };
  // Read after the tree is built and again after the cases. An accepted change would move the
  // counter on, so an equal value shows that none got through.
  const std::uint64_t before = counter();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The GET cases carry their query in the path, and their null body is not sent.
    Answer reply = c.method == "GET"     ? get(c.path)
                   : c.method == "PATCH" ? patch(c.path, c.body)
                                         : post(c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.raw;
    EXPECT_EQ(reply.error(), c.error);
  }
  EXPECT_EQ(counter(), before) << "refused requests change nothing";
  // mid is the target of three refused moves, so its parent is looked up as stored rather than
  // inferred from the replies.
  EXPECT_EQ(inspected(mid).at("parent_id"), top);
}

TEST_F(FolderTest, AnotherAccountsNodesAreUnknown) {
  const std::string folder = make_folder(nullptr, "mine").at("id");
  const std::string file = make_complete_file(folder, 10).at("id");

  ASSERT_TRUE(server.create_account("other@example.com", "pw"));
  // The fixture's get, post and patch send the first account's token, so the second account needs
  // its own client and headers.
  httplib::Client other_client(server.base_url());
  const httplib::Headers other = bearer(sign_in(other_client, "other@example.com", "pw"));
  auto status_of = [](const httplib::Result& result) { return result ? result->status : -1; };
  const std::string folder_body = Json{{"parent_id", folder}, {"meta", "m"}}.dump();

  // The expected status is 404, the same as for an id that does not exist, so the reply does not
  // reveal that another account has such a node.
  EXPECT_EQ(status_of(other_client.Get("/api/v1/nodes?parent=" + folder, other)), 404);
  EXPECT_EQ(
      status_of(other_client.Post("/api/v1/nodes/folder", other, folder_body, "application/json")),
      404);
  EXPECT_EQ(status_of(other_client.Patch("/api/v1/nodes/" + folder, other, R"({"meta":"x"})",
                                         "application/json")),
            404);
  EXPECT_EQ(status_of(other_client.Get("/api/v1/blobs/" + file + "/0", other)), 404);
  EXPECT_EQ(status_of(other_client.Post("/api/v1/nodes/trash", other,
                                        Json{{"ids", {folder}}}.dump(), "application/json")),
            404);
  // Trash refuses a list with an unknown id, but purge skips such ids and still answers 200. The
  // status alone therefore proves nothing here, and the checks at the end of the test look at the
  // owner's data.
  EXPECT_EQ(status_of(other_client.Post("/api/v1/nodes/purge", other,
                                        Json{{"ids", {folder, file}}}.dump(), "application/json")),
            200)
      << "unknown ids are skipped";
  // since=0 asks for the changes from the very start, so an empty list means that nothing of the
  // first account reaches this feed.
  auto feed = other_client.Get("/api/v1/changes?since=0", other);
  ASSERT_TRUE(feed);
  EXPECT_TRUE(json_of(feed).at("nodes").empty());
  // The owner's folder must be neither trashed nor purged, and the file's first chunk must still
  // be stored.
  EXPECT_TRUE(inspected(folder).at("deleted_at").is_null());
  EXPECT_TRUE(server.stored_chunk(file, 0));
}

}  // namespace
}  // namespace vandu::testing
