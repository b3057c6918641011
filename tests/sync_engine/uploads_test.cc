// Uploads of a pass against the test server: parent folders found by their safe names or
// created once (also under concurrent workers), replacement of a changed file over its node and
// the fallback when only the replace request says the node is gone, and conflicted copies kept
// locally or uploaded, never reaching past a local link.
#include "core/sync_engine/uploads.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/session/file_meta.h"
#include "core/session/remote_nodes.h"
#include "core/sync_engine/path_order.h"
#include "core/sync_engine/remote_signature.h"
#include "core/upload/upload.h"
#include "tests/support/file_probe.h"
#include "tests/support/signed_in.h"
#include "tests/support/stored_file.h"
#include "tests/support/temp_folder.h"
#include "tests/sync_engine/test_pass.h"

namespace vandu {
namespace {

using namespace std::chrono_literals;

// Runs the upload functions of a sync pass against an in-test server and a temporary synced
// folder, then checks the result from three sides: the returned base entry, the nodes the server
// holds, and the log of requests it received. The fixture signs in, opens the local root and
// builds one pass context from both, and the tests reach new uploads, replacements and conflict
// copies through it. Tests that count requests clear the log after their preparation, since
// folders and files made for the setup are logged too. A second fixture derived from this one adds
// a file already on the web and drives its replacement.
class UploadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = testing::signed_in_session(server_, email_, &clock_);
    ASSERT_TRUE(session_);
    auto root = platform::LocalSyncRoot::open(local_.path());
    ASSERT_TRUE(root);
    root_ = std::move(*root);
    folder_.local_path = local_.path();
    pass_ = std::make_unique<testing::TestPass>(*session_, folder_, *root_);
  }

  // Writes a file beneath the synced folder (creating its folders) and gives its full path.
  std::filesystem::path write(const std::string& relative, const std::string& contents) {
    const auto path = local_.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    return path;
  }

  // A failed creation is recorded without ending the test, and the empty id returned then makes
  // the later parent checks fail as well. The message after EXPECT_TRUE is evaluated only on
  // failure, so error() is not touched when there is a value.
  std::string make_folder(const std::optional<std::string>& parent, std::string_view name) {
    auto created = create_folder(*session_, parent, name);
    EXPECT_TRUE(created) << fmt_session_error(created.error());
    return created ? created->id : std::string();
  }

  // Goes straight through upload_file rather than the pass, so the pass context learns nothing of
  // the node or its parent.
  Node upload(const std::optional<std::string>& parent, const std::filesystem::path& path) {
    auto node = upload_file(*session_, parent, path);
    EXPECT_TRUE(node) << fmt_session_error(node.error());
    return node ? *node : Node();
  }

  // Both method and path must match exactly: a POST to /api/v1/nodes/folder does not count for
  // /api/v1/nodes. The count covers what was logged since the last clear_log().
  std::size_t count(std::string_view method, std::string_view path) {
    std::size_t n = 0;
    for (const Json& entry : server_.log()) {
      n += entry["method"] == method && entry["path"] == path;
    }
    return n;
  }

  // The name is read from the node's meta through the session; meta that cannot be read gives "?"
  // instead of a failure.
  std::string name_of(const Json& node) {
    return node_meta(*session_, node["meta"].get<std::string>()).value_or("?");
  }

  // The visible folders of the account named `name`.
  std::vector<Json> folders_named(std::string_view name) {
    std::vector<Json> out;
    for (const Json& node : server_.nodes(email_)) {
      // Trashed folders are still among the server's nodes, so deleted_at has to be checked. The
      // comparison uses the web name, not the safe local one: a folder called "Q?" is not found as
      // "Q_".
      if (node["type"] == "folder" && node["deleted_at"].is_null() && name_of(node) == name) {
        out.push_back(node);
      }
    }
    return out;
  }

  // Each call overwrites the pass's known folder ids, with an empty map by default. A later call
  // can therefore find a parent without a listing only through what the pass itself remembered,
  // which several tests rely on. The modification time of 0 is not what ends up in a file's entry;
  // that comes from the file read.
  std::expected<BaseEntry, SyncError> upload_new(const std::string& relative,
                                                 const KnownFolderIds& known = {}) {
    pass_->known = known;
    return upload_new_item(*pass_, relative, ItemType::File, 0);
  }

  const std::string email_ = "pass-uploads@example.com";
  // Members are destroyed in reverse order: the pass goes before the root and session it was built
  // from, and the session before the server and clock it was opened with. Keep that order when
  // adding members.
  platform::FakeClock clock_;
  testing::ScopedTestServer server_;
  platform::testing::TempFolder local_;
  SessionRef session_;
  std::unique_ptr<platform::LocalSyncRoot> root_;
  SyncFolder folder_;
  std::unique_ptr<testing::TestPass> pass_;
};

TEST_F(UploadsTest, ExistingWebFoldersAreFoundByTheirSafeNames) {
  // "Q?" is "Q_" on every computer: the local folder carries the safe name.
  const std::string a = make_folder(std::nullopt, "Q?");
  // The local path Q_/b/c.txt has to resolve in two steps, "Q_" to the web's "Q?" and then "b"
  // inside it. No ids are known here, so both must be looked up.
  const std::string b = make_folder(a, "b");
  write("Q_/b/c.txt", "contents of c");
  ASSERT_TRUE(server_.clear_log());

  auto entry = upload_new("Q_/b/c.txt");
  ASSERT_TRUE(entry) << fmt_sync_error(entry.error());
  // No folder request means the existing "Q?" was matched; a comparison by raw name would have
  // created a second folder called "Q_".
  EXPECT_EQ(count("POST", "/api/v1/nodes/folder"), 0u);
  auto stored = testing::read_stored_file(server_, *session_, entry->node_id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->node["parent_id"], b);
  EXPECT_EQ(std::string(stored->contents.begin(), stored->contents.end()), "contents of c");
  EXPECT_EQ(stored->meta["name"], "c.txt");

  // The entry records the node as returned and what the upload read from the file.
  EXPECT_FALSE(entry->is_dir);
  // "contents of c" is 13 bytes long, the size of the plain file.
  EXPECT_EQ(entry->local_size, 13u);
  EXPECT_EQ(entry->local_mtime_ms, stored->meta["mtime"].get<std::int64_t>());
  EXPECT_EQ(entry->remote_seq, stored->node["seq"].get<std::uint64_t>());
  auto node = node_from_value(stored->node);
  ASSERT_TRUE(node);
  // The signature is recomputed from the server's own copy of the node, so the entry must describe
  // what is stored now, or the comparison fails.
  EXPECT_EQ(entry->remote_sig, meta_signature(*session_, *node));
}

TEST_F(UploadsTest, AKnownParentNeedsNoListing) {
  const std::string a = make_folder(std::nullopt, "a");
  write("a/c.txt", "c");
  ASSERT_TRUE(server_.clear_log());
  auto entry = upload_new("a/c.txt", {{"a", a}});
  ASSERT_TRUE(entry) << fmt_sync_error(entry.error());
  // The id handed in for "a" is used as it is: the folder list is not requested even once.
  EXPECT_EQ(count("GET", "/api/v1/nodes"), 0u);
  EXPECT_EQ(testing::find_node(server_, email_, entry->node_id).value()["parent_id"], a);

  // An item in the root has no parent at all.
  write("top.txt", "t");
  auto top = upload_new("top.txt");
  ASSERT_TRUE(top) << fmt_sync_error(top.error());
  EXPECT_TRUE(testing::find_node(server_, email_, top->node_id).value()["parent_id"].is_null());
}

// Uploads two files into a folder the web lacks. The first finds "a" by listing and creates "b";
// the second must need neither request.
TEST_F(UploadsTest, AMissingFolderIsCreatedOnceAndRemembered) {
  const std::string a = make_folder(std::nullopt, "a");
  write("a/b/c.txt", "c");
  write("a/b/d.txt", "d");
  ASSERT_TRUE(server_.clear_log());

  auto first = upload_new("a/b/c.txt");
  ASSERT_TRUE(first) << fmt_sync_error(first.error());
  EXPECT_EQ(count("POST", "/api/v1/nodes/folder"), 1u);
  const std::vector<Json> created = folders_named("b");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["parent_id"], a);

  // Clearing here separates the two uploads, so the zeros below speak of the second one alone.
  // Since upload_new has emptied the known ids again, both "a" and "a/b" must come from the pass's
  // own memory.
  ASSERT_TRUE(server_.clear_log());
  auto second = upload_new("a/b/d.txt");
  ASSERT_TRUE(second) << fmt_sync_error(second.error());
  EXPECT_EQ(count("POST", "/api/v1/nodes/folder"), 0u);
  EXPECT_EQ(count("GET", "/api/v1/nodes"), 0u);
  EXPECT_EQ(testing::find_node(server_, email_, second->node_id).value()["parent_id"],
            created[0]["id"]);
}

TEST_F(UploadsTest, ANewFolderIsRememberedForTheItemsInside) {
  const std::string a = make_folder(std::nullopt, "a");
  std::filesystem::create_directories(local_ / "a/new");
  pass_->known = {{"a", a}};
  // A folder's entry takes the modification time passed in, 1234567 here, and records size 0,
  // unlike a file's entry, whose values come from reading the file.
  auto folder = upload_new_item(*pass_, "a/new", ItemType::Folder, 1234567);
  ASSERT_TRUE(folder) << fmt_sync_error(folder.error());
  EXPECT_TRUE(folder->is_dir);
  EXPECT_EQ(folder->local_mtime_ms, 1234567);
  EXPECT_EQ(folder->local_size, 0u);
  const Json node = testing::find_node(server_, email_, folder->node_id).value();
  EXPECT_EQ(node["type"], "folder");
  EXPECT_EQ(node["parent_id"], a);
  EXPECT_EQ(name_of(node), "new");

  write("a/new/x.txt", "x");
  ASSERT_TRUE(server_.clear_log());
  // The known ids are reset to empty by this call, so "a/new" can be resolved without a listing
  // only because creating it as an item also stored its id.
  auto inside = upload_new("a/new/x.txt");
  ASSERT_TRUE(inside) << fmt_sync_error(inside.error());
  EXPECT_EQ(count("GET", "/api/v1/nodes"), 0u);
  EXPECT_EQ(testing::find_node(server_, email_, inside->node_id).value()["parent_id"],
            folder->node_id.str());
}

// Six threads need the same two missing folders, "fresh" and "fresh/deep", at once. One folder of
// each name at the end shows that looking up and creating a folder is a single step across
// threads.
TEST_F(UploadsTest, WorkersResolvingTheSameNewFolderCreateItOnce) {
  constexpr int kWorkers = 6;
  for (int i = 0; i < kWorkers; ++i) {
    write("fresh/deep/f" + std::to_string(i) + ".txt", std::to_string(i));
  }
  // Sized before the threads start, so each worker writes its own slot and the vector never
  // reallocates under them.
  std::vector<std::expected<BaseEntry, SyncError>> results(kWorkers);
  std::vector<std::thread> workers;
  // The workers share one pass context, as a pass's transfer workers do; none of them changes it.
  pass_->known = {};
  for (int i = 0; i < kWorkers; ++i) {
    // The index is captured by value because the loop changes it while workers run. They call
    // upload_new_item directly, as the fixture's upload_new assigns the shared known ids and would
    // race.
    workers.emplace_back([&, i] {
      results[i] =
          upload_new_item(*pass_, "fresh/deep/f" + std::to_string(i) + ".txt", ItemType::File, 0);
    });
  }
  for (auto& worker : workers) {
    worker.join();
  }
  ASSERT_EQ(folders_named("fresh").size(), 1u);
  const std::vector<Json> deep = folders_named("deep");
  ASSERT_EQ(deep.size(), 1u);
  for (const auto& result : results) {
    ASSERT_TRUE(result) << fmt_sync_error(result.error());
    EXPECT_EQ(testing::find_node(server_, email_, result->node_id).value()["parent_id"],
              deep[0]["id"]);
  }
}

TEST_F(UploadsTest, TheFirstFolderInListingOrderWins) {
  // A file of the same safe name is no folder; of two folders that are both "x_" here, the one
  // listed first is used, not the one whose web name sorts first.
  platform::testing::TempFolder elsewhere;
  // Written in another folder because "x_" in the synced folder has to be a directory for the
  // upload below.
  std::ofstream(elsewhere / "x_") << "a file";
  upload(std::nullopt, elsewhere / "x_");
  const std::string first = make_folder(std::nullopt, "x?");
  // '*' (42) sorts before '?' (63), so a choice by web name would pick this second folder, and a
  // choice by listing order picks "x?".
  make_folder(std::nullopt, "x*");
  write("x_/c.txt", "c");
  auto entry = upload_new("x_/c.txt");
  ASSERT_TRUE(entry) << fmt_sync_error(entry.error());
  EXPECT_EQ(testing::find_node(server_, email_, entry->node_id).value()["parent_id"], first);
}

// Fails the listing first and the folder creation next, to pin which error kind each step reports:
// Api for the listing, Session for the creation.
TEST_F(UploadsTest, ResolverFailuresByStep) {
  write("a/c.txt", "c");
  {
    ASSERT_TRUE(server_.add_fault({{"method", "GET"}, {"path", "/api/v1/nodes"}, {"status", 500}}));
    auto listed = upload_new("a/c.txt");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind, SyncError::Kind::Api);
    EXPECT_EQ(listed.error().api.status, 500);
    // The fault has to go before the next block, or the listing would go on deciding the outcome
    // there.
    ASSERT_TRUE(server_.clear_faults());
  }
  {
    ASSERT_TRUE(
        server_.add_fault({{"method", "POST"}, {"path", "/api/v1/nodes/folder"}, {"status", 403}}));
    auto created = upload_new("a/c.txt");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().kind, SyncError::Kind::Session);
    ASSERT_TRUE(server_.clear_faults());
  }
  // Nothing failed was remembered: the next attempt creates the folder.
  auto entry = upload_new("a/c.txt");
  ASSERT_TRUE(entry) << fmt_sync_error(entry.error());
  EXPECT_EQ(folders_named("a").size(), 1u);
  // One folder and one file: neither failed attempt left a node behind.
  EXPECT_EQ(server_.nodes(email_).size(), 2u);
}

// Starts each test with two nodes on the server, the folder "docs" and one file in it, whose name
// and contents differ from those of the local file that is to replace it. The node counts in the
// tests below build on those two.
class ChangedFileTest : public UploadsTest {
 protected:
  void SetUp() override {
    UploadsTest::SetUp();
    folder_id_ = make_folder(std::nullopt, "docs");
    // The web knows the file as "web name.txt"; the local one is docs/local.txt.
    old_ = upload(folder_id_, write("web name.txt", "old contents"));
    // Read before any replacement, so a test can tell whether the new contents were stored under
    // the same file key.
    old_key_ = testing::read_stored_file(server_, *session_, old_.id)->file_key;
    path_ = write("docs/local.txt", "new contents, longer");
  }

  // The node is a parameter so that a test can pass an altered copy, with an older seq or without
  // its key. The folder id goes along because the fallback creates a new node and needs a parent
  // for it.
  std::expected<BaseEntry, SyncError> replace(const Node& node) {
    auto source = open_upload_source(*root_, "docs/local.txt", path_);
    EXPECT_TRUE(source) << fmt_session_error(source.error());
    return upload_changed_file(*session_, folder_id_, node, *source, nullptr);
  }

  // An id the server does not hold gives a null value rather than a failure.
  Json server_node(const std::string& id) {
    return testing::find_node(server_, email_, id).value_or(Json());
  }

  std::string folder_id_;
  Node old_;
  Key32 old_key_;
  std::filesystem::path path_;
};

TEST_F(ChangedFileTest, ReplacesTheContentsOfTheSameNode) {
  ASSERT_TRUE(server_.clear_log());
  auto entry = replace(old_);
  ASSERT_TRUE(entry) << fmt_sync_error(entry.error());
  EXPECT_EQ(entry->node_id, old_.id);
  EXPECT_EQ(count("POST", "/api/v1/nodes/" + old_.id + "/replace"), 1u);

  auto stored = testing::read_stored_file(server_, *session_, old_.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::string(stored->contents.begin(), stored->contents.end()), "new contents, longer");
  // Only the contents change: the web's name stays although the local file is called local.txt.
  EXPECT_EQ(stored->meta["name"], "web name.txt");
  // The wrapped key and the opened file key both stay the same, so the replacement has to be
  // encrypted under the key the node already had.
  EXPECT_EQ(stored->node["wrapped_key"], *old_.wrapped_key);
  EXPECT_TRUE(stored->file_key == old_key_);
  EXPECT_EQ(server_.nodes(email_).size(), 2u);  // the staged node became the old one

  // The replacement raises the node's seq, and the entry must carry the raised value, not the one
  // passed in.
  EXPECT_GT(entry->remote_seq, old_.seq);
  EXPECT_EQ(entry->remote_seq, stored->node["seq"].get<std::uint64_t>());
  EXPECT_EQ(entry->local_size, 20u);
  EXPECT_EQ(entry->local_mtime_ms, stored->meta["mtime"].get<std::int64_t>());
  EXPECT_EQ(entry->remote_sig, meta_signature(*session_, *node_from_value(stored->node)));
}

TEST_F(ChangedFileTest, TheReplaceRequestIsRetriedWhenTransient) {
  ASSERT_TRUE(server_.add_fault({{"method", "POST"},
                                 {"path", "/api/v1/nodes/" + old_.id + "/replace"},
                                 {"status", 503},
                                 {"times", 2}}));
  auto entry = replace(old_);
  ASSERT_TRUE(entry) << fmt_sync_error(entry.error());
  EXPECT_EQ(entry->node_id, old_.id);
  // Two 503 replies are followed by a third attempt that succeeds, with waits of 3 seconds in
  // total. They are read from the fake clock.
  EXPECT_EQ(clock_.slept(), 3s);
}

TEST_F(ChangedFileTest, AStaleSeqFailsAndRemovesTheStagedUpload) {
  Node stale = old_;
  // One below the seq the server holds stands for a node changed on the web since it was last
  // seen; the server answers 409.
  stale.seq -= 1;
  auto entry = replace(stale);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().kind, SyncError::Kind::Session);
  EXPECT_EQ(entry.error().session.api.status, 409);
  // Still the folder and the old file. The contents are uploaded to a staged node before the
  // replace request, so a refusal must also remove that node.
  EXPECT_EQ(server_.nodes(email_).size(), 2u);
  const Json old = server_node(old_.id);
  EXPECT_TRUE(old["deleted_at"].is_null());
  EXPECT_EQ(old["seq"], old_.seq);
}

TEST_F(ChangedFileTest, A404FromTheReplaceRequestUploadsANewNodeAndTrashesTheOld) {
  // Only the first replace request gets the 404, while the old node in fact still exists. That
  // lets the test see that the fallback trashes it.
  ASSERT_TRUE(server_.add_fault({{"method", "POST"},
                                 {"path", "/api/v1/nodes/" + old_.id + "/replace"},
                                 {"status", 404},
                                 {"times", 1}}));
  auto entry = replace(old_);
  ASSERT_TRUE(entry) << fmt_sync_error(entry.error());
  EXPECT_NE(entry->node_id, old_.id);

  auto stored = testing::read_stored_file(server_, *session_, entry->node_id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->node["parent_id"], folder_id_);
  EXPECT_EQ(stored->node["state"], "complete");
  EXPECT_EQ(std::string(stored->contents.begin(), stored->contents.end()), "new contents, longer");
  EXPECT_EQ(entry->local_size, 20u);
  // The old node is marked deleted but remains in the server's list, which is why it still counts
  // below.
  EXPECT_FALSE(server_node(old_.id)["deleted_at"].is_null());
  // The staged replacement is gone: the folder, the new node and the trashed old one remain.
  EXPECT_EQ(server_.nodes(email_).size(), 3u);
}

// Creating the staged node and sending its data come before the replace request. A 404 from either
// says nothing about the old node, so it must be reported as an error and must not start the
// fallback.
TEST_F(ChangedFileTest, A404BeforeTheReplaceRequestNeverTrashesTheOldNode) {
  struct Case {
    const char* method;
    const char* path;
  };
  const Case cases[] = {{"POST", "/api/v1/nodes/file"}, {"PUT", "/t/*"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(server_.add_fault({{"method", c.method}, {"path", c.path}, {"status", 404}}));
    auto entry = replace(old_);
    // Cleared before the assertions, so that the fault is gone by the next case and by the keyless
    // attempt after the loop.
    ASSERT_TRUE(server_.clear_faults());
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().kind, SyncError::Kind::Session);
    const Json old = server_node(old_.id);
    EXPECT_TRUE(old["deleted_at"].is_null());
    EXPECT_EQ(old["seq"], old_.seq);
    EXPECT_EQ(server_.nodes(email_).size(), 2u);
  }
  // A node whose key cannot be opened fails before anything is sent.
  Node keyless = old_;
  // The file key comes out of wrapped_key, and without it the new contents cannot be encrypted for
  // this node. The empty log below proves this is noticed before the staged node is created.
  keyless.wrapped_key.reset();
  ASSERT_TRUE(server_.clear_log());
  auto entry = replace(keyless);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().kind, SyncError::Kind::Session);
  EXPECT_EQ(server_.log().size(), 0u);
}

// The scan saw a regular file; before the upload opens it, the file (or the folder above it) is
// replaced by a link to something outside the synced folder. Nothing outside is ever sent.
TEST_F(UploadsTest, ALinkSwappedInAfterTheScanSendsNothingFromOutside) {
  platform::testing::TempFolder outside;
  std::ofstream(outside / "notes.txt") << "secret";
  const std::string docs = make_folder(std::nullopt, "docs");
  // Uploaded from "web/", not "docs/", because every case deletes and rebuilds the local "docs".
  const Node web_notes = upload(docs, write("web/notes.txt", "on the web"));
  const auto swap_file = [&] {
    write("docs/notes.txt", "mine");
    std::filesystem::remove(local_ / "docs/notes.txt");
    std::filesystem::create_symlink(outside / "notes.txt", local_ / "docs/notes.txt");
  };
  // Here the last path segment is a regular file and the link is its parent, so checking only the
  // file itself for a link would not catch it.
  const auto swap_folder = [&] {
    write("docs/notes.txt", "mine");
    std::filesystem::remove_all(local_ / "docs");
    std::filesystem::create_directory_symlink(outside.path(), local_ / "docs");
  };
  // The parent's id is supplied because a listing request would break the check that the log stays
  // empty.
  const auto as_new = [&] { return upload_new("docs/notes.txt", {{"docs", docs}}); };
  const auto as_replacement = [&]() -> std::expected<BaseEntry, SyncError> {
    auto source = open_upload_source(*root_, "docs/notes.txt", local_ / "docs/notes.txt");
    // The link may already be refused when the source is opened. Wrapping that error the way the
    // upload reports its own lets one set of checks serve all four cases.
    if (!source) {
      return std::unexpected(SyncError::from_session(std::move(source.error())));
    }
    return upload_changed_file(*session_, docs, web_notes, *source, nullptr);
  };
  struct Case {
    const char* what;
    std::function<void()> swap;
    std::function<std::expected<BaseEntry, SyncError>()> upload;
  };
  // Two ways of swapping times two ways of uploading; each pair starts from a fresh "docs".
  const Case cases[] = {{"new file, file swapped", swap_file, as_new},
                        {"new file, folder swapped", swap_folder, as_new},
                        {"replacement, file swapped", swap_file, as_replacement},
                        {"replacement, folder swapped", swap_folder, as_replacement}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // After a folder case "docs" is itself a link. remove_all deletes the link and does not follow
    // it, so the outside folder keeps its file.
    std::filesystem::remove_all(local_ / "docs");
    c.swap();
    ASSERT_TRUE(server_.clear_log());
    auto sent = c.upload();
    ASSERT_FALSE(sent);
    ASSERT_EQ(sent.error().kind, SyncError::Kind::Session);
    ASSERT_EQ(sent.error().session.kind, SessionError::Kind::Io);
    // All four cases must end in the same I/O code, whether the link is the file or the folder
    // above it.
    EXPECT_EQ(sent.error().session.io.code, EIO);
    EXPECT_EQ(server_.log().size(), 0u);
  }
  EXPECT_EQ(testing::slurp(outside / "notes.txt"), "secret");
  EXPECT_EQ(server_.nodes(email_).size(), 2u);  // the folder and the web's notes
}

TEST_F(UploadsTest, AConflictedCopyTurnedIntoALinkIsNotSent) {
  platform::testing::TempFolder outside;
  std::ofstream(outside / "secret.txt") << "secret";
  std::filesystem::create_directories(local_ / "docs");
  // The file the pass set aside is a link by the time its copy is sent: the copy is kept here
  // as it is, and nothing outside is read.
  std::filesystem::create_symlink(outside / "secret.txt", local_ / "docs/notes.txt");
  auto copy = keep_conflict_copy(*pass_, "docs/notes.txt", ConflictCopy::HereAndOnTheWeb);
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error().session.io.code, EIO);
  // Looks for file nodes only, not for an empty server: "docs" does not exist on the web
  // beforehand, so a folder created on the way to the upload would not count against the test.
  for (const Json& node : server_.nodes(email_)) {
    EXPECT_NE(node["type"], "file") << node.dump();
  }
}

TEST_F(UploadsTest, AConflictedCopyIsKeptLocallyOnly) {
  write("docs/notes.txt", "mine");
  ASSERT_TRUE(server_.clear_log());
  auto copy = keep_conflict_copy(*pass_, "docs/notes.txt", ConflictCopy::HereOnly);
  ASSERT_TRUE(copy) << fmt_sync_error(copy.error());
  // The mark goes between stem and extension, so the copy is still a .txt file. What follows
  // "conflicted copy " varies and is left unchecked.
  EXPECT_TRUE(copy->starts_with("docs/notes (conflicted copy ")) << *copy;
  EXPECT_TRUE(copy->ends_with(").txt")) << *copy;
  // The file is moved to its new name, not duplicated, which frees the original path for the web's
  // version.
  EXPECT_FALSE(std::filesystem::exists(local_ / "docs/notes.txt"));
  EXPECT_EQ(testing::slurp(local_ / *copy), "mine");
  EXPECT_EQ(server_.log().size(), 0u);
}

TEST_F(UploadsTest, AConflictedCopyIsUploadedIntoItsFolder) {
  const std::string docs = make_folder(std::nullopt, "docs");
  write("docs/notes.txt", "mine");
  // No folder ids are given to the pass, so the upload has to find "docs" on the web by itself.
  auto copy = keep_conflict_copy(*pass_, "docs/notes.txt", ConflictCopy::HereAndOnTheWeb);
  ASSERT_TRUE(copy) << fmt_sync_error(copy.error());
  EXPECT_EQ(testing::slurp(local_ / *copy), "mine");
  std::vector<Json> files;
  for (const Json& node : server_.nodes(email_)) {
    if (node["type"] == "file") {
      files.push_back(node);
    }
  }
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["parent_id"], docs);
  EXPECT_EQ(files[0]["state"], "complete");
  // The web copy must bear the same name as the local one; otherwise a later pass would see two
  // different items.
  EXPECT_EQ(name_of(files[0]), std::string(last_segment(*copy)));
}

TEST_F(UploadsTest, AConflictedCopyThroughALocalLinkTouchesNothingOutside) {
  platform::testing::TempFolder outside;
  std::ofstream(outside / "notes.txt") << "outside";
  std::filesystem::create_directory_symlink(outside.path(), local_ / "docs");
  ASSERT_TRUE(server_.clear_log());

  auto copy = keep_conflict_copy(*pass_, "docs/notes.txt", ConflictCopy::HereAndOnTheWeb);
  ASSERT_FALSE(copy);
  // Here the rename cannot even start, because the folder on the way is a link, so the error is Io
  // and not the Session error of a copy that fails while being sent.
  EXPECT_EQ(copy.error().kind, SyncError::Kind::Io);
  std::size_t outside_items = 0;
  for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(outside.path())) {
    ++outside_items;
  }
  // Counting the items catches a copy created or renamed inside the link's target, which comparing
  // the contents of notes.txt alone could miss.
  EXPECT_EQ(outside_items, 1u);
  EXPECT_EQ(testing::slurp(outside / "notes.txt"), "outside");
  EXPECT_EQ(server_.log().size(), 0u);
}

}  // namespace
}  // namespace vandu
