// The node requests against the test server: listing, folders, renames and moves, trash and
// purge, the account, single addresses by part text, raw chunks, and replies of the wrong shape.
#include "core/session/remote_nodes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/crypto/random.h"
#include "core/session/file_meta.h"
#include "core/upload/upload.h"
#include "tests/support/signed_in.h"
#include "tests/support/stored_file.h"
#include "tests/support/temp_folder.h"

namespace vandu {
namespace {

// Each test signs in to its own server object, so the exact counts of nodes below start from an
// empty account. The helpers report a failure but return an empty Node, because a fatal assertion
// cannot be used in a function that returns a value.
class RemoteNodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = testing::signed_in_session(server_, "nodes@example.com");
    ASSERT_TRUE(session_);
  }

  Node folder(const std::optional<std::string>& parent, const std::string& name) {
    auto node = create_folder(*session_, parent, name);
    EXPECT_TRUE(node) << fmt_session_error(node.error());
    return node ? *node : Node{};
  }

  // "?" stands for metadata that does not open, so such a failure shows up as a wrong name.
  std::string name_of(const Node& node) { return node_meta(*session_, node.meta).value_or("?"); }

  Node upload_small(const std::string& name) {
    const auto path = folder_ / name;
    std::ofstream(path) << "contents of " << name;
    auto node = upload_file(*session_, std::nullopt, path);
    EXPECT_TRUE(node) << fmt_session_error(node.error());
    return node ? *node : Node{};
  }

  testing::ScopedTestServer server_;
  platform::testing::TempFolder folder_;
  SessionRef session_;
};

TEST_F(RemoteNodesTest, FoldersAreCreatedListedRenamedAndMoved) {
  ASSERT_TRUE(server_.clear_log());
  const Node docs = folder(std::nullopt, "Docs");
  EXPECT_FALSE(docs.parent_id);
  EXPECT_EQ(docs.type, "folder");
  EXPECT_FALSE(docs.wrapped_key);
  const Node inner = folder(docs.id, "Inner");
  EXPECT_EQ(inner.parent_id, docs.id);

  auto root = list_children(*session_, "root");
  ASSERT_TRUE(root);
  ASSERT_EQ(root->size(), 1u);
  EXPECT_EQ(name_of((*root)[0]), "Docs");
  // The log's last entry belongs to the listing above, so no other request may be put between the
  // two.
  EXPECT_EQ(server_.log().back()["query"], "parent=root");

  // Rename only: the parent stays.
  const std::string renamed_meta =
      seal_b64(session_->master_key(), as_bytes(R"({"name":"Renamed"})"));
  // The last two arguments are the new metadata and the new parent, and nullopt leaves that part
  // as it is. An empty optional string as parent, used below, is different: it moves the node to
  // the root.
  auto renamed = update_node(*session_, inner.id, renamed_meta, std::nullopt);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->parent_id, docs.id);
  EXPECT_EQ(name_of(*renamed), "Renamed");
  // An update gives the node a higher seq than it had at creation.
  EXPECT_GT(renamed->seq, inner.seq);

  // Move to the root, then back; a cycle and an unknown parent are refused.
  auto to_root = update_node(*session_, inner.id, std::nullopt, std::optional<std::string>());
  ASSERT_TRUE(to_root);
  EXPECT_FALSE(to_root->parent_id);
  EXPECT_EQ(list_children(*session_, "root")->size(), 2u);
  auto into_docs = update_node(*session_, inner.id, std::nullopt, std::optional(docs.id));
  ASSERT_TRUE(into_docs);
  EXPECT_EQ(into_docs->parent_id, docs.id);
  // This is a cycle only because Inner was moved back into Docs just before.
  EXPECT_EQ(update_node(*session_, docs.id, std::nullopt, std::optional(inner.id)).error().status,
            409);
  EXPECT_EQ(update_node(*session_, docs.id, std::nullopt, std::optional<std::string>("nope"))
                .error()
                .status,
            404);
  EXPECT_EQ(list_children(*session_, "nope").error().status, 404);
}

// Only Top is trashed and purged by id, and Child has to follow it both times. After the trash
// call the nodes still exist on the server with deleted_at set; after the purge none are left.
TEST_F(RemoteNodesTest, TrashHidesASubtreeAndPurgeRemovesIt) {
  const Node top = folder(std::nullopt, "Top");
  folder(top.id, "Child");
  ASSERT_TRUE(trash_node(*session_, top.id));
  EXPECT_TRUE(list_children(*session_, "root")->empty());
  for (const Json& node : testing::account_nodes(server_, session_->email())) {
    EXPECT_FALSE(node["deleted_at"].is_null()) << node.dump();
  }
  ASSERT_TRUE(purge_node(*session_, top.id));
  EXPECT_TRUE(testing::account_nodes(server_, session_->email()).empty());
}

TEST_F(RemoteNodesTest, TheAccountReplyCarriesPlanQuotaUsedAndSeq) {
  const Node node = upload_small("a.txt");
  auto account = fetch_account(*session_);
  ASSERT_TRUE(account);
  EXPECT_EQ((*account)["plan"]["name"], "Free");
  // The uploaded file is the account's only one, so the space used must equal its size.
  EXPECT_EQ((*account)["used"], node.size);
  EXPECT_GE((*account)["seq"].get<std::uint64_t>(), node.seq);
  EXPECT_TRUE((*account)["quota"].is_number_unsigned());
}

TEST_F(RemoteNodesTest, SingleAddressesByPartText) {
  // A completed node has no chunk addresses left ("not_pending"), but has a thumbnail address:
  // which of the two the server answers shows what the body asked for.
  const Node node = upload_small("p.txt");
  // Text that reads as an unsigned number asks for that chunk, with a leading plus allowed. The
  // rest asks for the thumbnail, including "-0" and the twenty nines, which exceed the 64-bit
  // maximum of 18446744073709551615.
  const std::pair<const char*, bool> cases[] = {{"0", true},
                                                {"+0", true},
                                                {"thumb", false},
                                                {"+", false},
                                                {"-0", false},
                                                {"0a", false},
                                                {"99999999999999999999", false}};
  for (const auto& [part, asks_for_chunk] : cases) {
    auto target = request_upload_target(*session_, node.id, part);
    if (asks_for_chunk) {
      ASSERT_FALSE(target) << part;
      EXPECT_EQ(target.error().code, "not_pending") << part;
    } else {
      ASSERT_TRUE(target) << part << ": " << fmt_api_error(target.error());
      EXPECT_FALSE(target->url.empty());
    }
  }
}

TEST_F(RemoteNodesTest, RawChunksAndTransferAddressRules) {
  const Node node = upload_small("blob.txt");
  auto blob = get_blob(*session_, node.id, 0);
  ASSERT_TRUE(blob);
  // The server's own copy of the chunk is the reference: get_blob must hand back the stored bytes
  // as they are, without decrypting them.
  auto stored = server_.control().Get("/_test/chunks/" + node.id + "/0");
  EXPECT_EQ(to_string(*blob), stored->body);
  // A file this small has only chunk 0.
  EXPECT_EQ(get_blob(*session_, node.id, 1).error().status, 404);

  // With `auth` set, the address must be a path on the server. "//elsewhere.example/x" begins with
  // a slash too, but in a URL it names another host, which would then receive the token. The
  // BadShape kind shows that the address is what was refused.
  for (const char* address : {"//elsewhere.example/x", "t/relative", ""}) {
    auto refused = put_bytes(*session_, address, true, as_bytes("x"));
    ASSERT_FALSE(refused) << address;
    EXPECT_EQ(refused.error().kind, ApiError::Kind::BadShape) << address;
  }
  // A relative address without `auth` goes to the server without the token.
  ASSERT_TRUE(server_.clear_log());
  // The request itself is expected to fail, as the address is unknown; what counts is how it was
  // logged.
  EXPECT_FALSE(put_bytes(*session_, "/t/unknown", false, as_bytes("x")));
  EXPECT_FALSE(server_.log().back()["auth"].get<bool>());
}

TEST_F(RemoteNodesTest, RepliesWithoutTheirKeys) {
  // Each prepared reply is added right before the request that is to receive it. The status is 200
  // throughout, so the errors can only come from reading the body.
  ASSERT_TRUE(server_.add_fault({{"method", "POST"},
                                 {"path", "/api/v1/nodes/folder"},
                                 {"status", 200},
                                 {"body", Json::object()}}));
  auto no_node = create_folder(*session_, std::nullopt, "x");
  ASSERT_FALSE(no_node);
  EXPECT_EQ(fmt_session_error(no_node.error()), "unexpected response shape: missing node");

  ASSERT_TRUE(server_.add_fault(
      {{"method", "GET"}, {"path", "/api/v1/nodes"}, {"status", 200}, {"body", Json::object()}}));
  EXPECT_EQ(list_children(*session_, "root").error().text, "missing nodes");

  // The body is {"nodes": [{"id": "x"}]}: the list is there, but its node lacks the other fields,
  // and the error names the first one missed.
  ASSERT_TRUE(server_.add_fault({{"method", "GET"},
                                 {"path", "/api/v1/nodes"},
                                 {"status", 200},
                                 {"body", {{"nodes", {{{"id", "x"}}}}}}}));
  EXPECT_EQ(list_children(*session_, "root").error().text, "missing field `type`");

  ASSERT_TRUE(server_.add_fault(
      {{"method", "GET"}, {"path", "/api/v1/me"}, {"status", 200}, {"body", "not json"}}));
  // rfind with position 0 tests for a prefix. The rest of the message is left open, as it
  // describes the parse error.
  EXPECT_EQ(fetch_account(*session_).error().text.rfind("Failed to read JSON: ", 0), 0u);
}

}  // namespace
}  // namespace vandu
