// Whole passes over web trees that a sound server would not serve or that do not fit this
// computer: paths longer than the local file system takes, and folders inside themselves. What
// cannot be placed here is a problem kept as it is on both sides, never a crash and never a
// reason to remove anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "core/api/node.h"
#include "core/session/remote_nodes.h"
#include "core/sync_engine/base_state.h"
#include "core/sync_engine/item_errors.h"
#include "core/sync_engine/pending_changes.h"
#include "core/sync_engine/remote_tree.h"
#include "core/sync_engine/sync_pass.h"
#include "core/upload/upload.h"
#include "platform/clock.h"
#include "platform/path_info.h"
#include "platform/sync_root.h"
#include "tests/support/signed_in.h"
#include "tests/support/temp_folder.h"

namespace vandu {

void PrintTo(const SyncProblem& problem, std::ostream* out) {
  *out << problem.path << ": " << problem.text;
}

namespace {

namespace fs = std::filesystem;

class WebTreePassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    process_.set("LOCALAPPDATA", (data_.path() / "appdata").string())
        .set("XDG_RUNTIME_DIR", data_.path().string());
    session_ = testing::signed_in_session(server_, "web-tree@example.com", &clock_);
    ASSERT_TRUE(session_);
    folder_.local_path = synced_.path() / "Synced";
    fs::create_directories(folder_.local_path);
    folder_.state_path = data_.path() / "state.json";
  }

  SyncSummary pass() {
    auto summary = run_sync_pass(*session_, folder_, control_, nullptr,
                                 {clock_, process_, platform::local_file_system(), pending_});
    EXPECT_TRUE(summary) << fmt_sync_error(summary.error());
    if (summary) {
      EXPECT_TRUE(summary->errors.empty()) << summary->errors.front();
    }
    return summary ? std::move(*summary) : SyncSummary{};
  }

  // A web folder for every name, each inside the one before; gives the last one's id.
  std::optional<std::string> web_folders(const std::vector<std::string>& names) {
    std::optional<std::string> parent;
    for (const std::string& name : names) {
      auto made = create_folder(*session_, parent, name);
      EXPECT_TRUE(made) << fmt_session_error(made.error());
      parent = made ? std::optional(made->id) : std::nullopt;
    }
    return parent;
  }

  Node web_file(const std::optional<std::string>& parent, const std::string& name,
                const std::string& contents) {
    const fs::path source = sources_.path() / name;
    std::ofstream(source, std::ios::binary) << contents;
    auto node = upload_file(*session_, parent, source);
    EXPECT_TRUE(node) << fmt_session_error(node.error());
    return node ? *node : Node{};
  }

  Node web_folder(const std::optional<std::string>& parent, const std::string& name) {
    auto node = create_folder(*session_, parent, name);
    EXPECT_TRUE(node) << fmt_session_error(node.error());
    return node ? *node : Node{};
  }

  // The next change-feed reply reports `nodes` as changed, at cursor `cursor`.
  void feed_reports(const std::vector<Node>& nodes, std::uint64_t cursor) {
    Json listed = Json::array();
    for (const Node& node : nodes) {
      listed.push_back(Json::parse(to_compact_text(node_to_json(node))));
    }
    ASSERT_TRUE(server_.add_fault(
        {{"method", "GET"},
         {"path", "/api/v1/changes"},
         {"status", 200},
         {"body",
          {{"nodes", listed}, {"purged", Json::array()}, {"cursor", cursor}, {"more", false}}}}));
  }

  // The contents of a local file by its relative path, which may be too long to name whole.
  std::string local_contents(const std::string& relative) {
    auto root = platform::LocalSyncRoot::open(folder_.local_path);
    if (!root) {
      return "<no root>";
    }
    auto file = (*root)->open_for_reading(relative);
    if (!file) {
      return "<missing>";
    }
    auto text = file->read_all();
    return text ? *text : "<unreadable>";
  }

  platform::FakeClock clock_;
  testing::ScopedTestServer server_;
  platform::testing::TempFolder synced_;
  platform::testing::TempFolder sources_;
  platform::testing::TempFolder data_;
  SessionRef session_;
  SyncFolder folder_;
  PassControl control_;
  platform::FakeEnvironment process_;
  PendingChanges pending_{clock_};
};

// Folder names of 200 bytes whose joined path, with a file name of `file_bytes` after it, is
// `total` bytes long.
struct LongChain {
  std::vector<std::string> folders;
  std::string file;
  std::string path;
};

LongChain long_chain(std::size_t total) {
  LongChain chain;
  std::size_t length = 0;
  while (length + 201 + 21 <= total) {
    chain.folders.push_back(std::string(199, 'f') + std::to_string(chain.folders.size() % 10));
    length += 201;
  }
  chain.file = std::string(total - length - 4, 'x') + ".txt";
  for (const std::string& name : chain.folders) {
    chain.path += name + '/';
  }
  chain.path += chain.file;
  return chain;
}

TEST_F(WebTreePassTest, AWebPathTooLongForThisComputerIsAProblemAndNothingOfItArrives) {
  const std::size_t limit = longest_relative_path(folder_.local_path);
  // Short enough for the folder's own handle, too long for a path that names it whole.
  const LongChain chain = long_chain(limit + 10);
  ASSERT_LT(chain.path.size(), platform::kMaxPathBytes);
  web_file(web_folders(chain.folders), chain.file, "far down");

  const std::vector<SyncProblem> too_long = {{chain.path, std::string(kPathTooLongText)}};
  SyncSummary summary = pass();
  EXPECT_EQ(summary.problems, too_long);
  EXPECT_EQ(summary.downloaded, chain.folders.size());
  EXPECT_EQ(local_contents(chain.path), "<missing>");

  ASSERT_TRUE(server_.clear_log());
  summary = pass();
  EXPECT_EQ(summary.problems, too_long);
  EXPECT_EQ(summary.downloaded + summary.uploaded + summary.removed_local, 0u);
  EXPECT_EQ(server_.log().size(), 1u);
}

TEST_F(WebTreePassTest, ASyncedItemWhosePathBecameTooLongIsKeptOnBothSides) {
  const std::size_t limit = longest_relative_path(folder_.local_path);
  const LongChain chain = long_chain(limit - 50);
  web_file(web_folders(chain.folders), chain.file, "kept");
  pass();
  ASSERT_EQ(local_contents(chain.path), "kept");

  // The synced folder moves deeper: its longest paths no longer fit.
  const fs::path deeper = synced_.path() / std::string(200, 'd') / "Synced";
  fs::create_directories(deeper.parent_path());
  fs::rename(folder_.local_path, deeper);
  folder_.local_path = deeper;
  ASSERT_GT(chain.path.size(), longest_relative_path(deeper));

  // The first folder on the way, or the file, whose path is too long now.
  std::string first_too_long;
  for (const std::string& name : chain.folders) {
    first_too_long += name;
    if (first_too_long.size() > longest_relative_path(deeper)) {
      break;
    }
    first_too_long += '/';
  }
  if (first_too_long.ends_with('/')) {
    first_too_long += chain.file;
  }

  const SyncSummary summary = pass();
  EXPECT_EQ(summary.problems,
            (std::vector<SyncProblem>{{first_too_long, std::string(kPathTooLongText)}}));
  EXPECT_EQ(summary.removed_local + summary.trashed_remote, 0u);
  EXPECT_TRUE(summary.warnings.empty()) << summary.warnings.front();
  EXPECT_EQ(local_contents(chain.path), "kept");
  auto state = load_base_state(folder_.state_path, session_->email());
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->entries.contains(chain.path));
}

TEST_F(WebTreePassTest, SyncedFoldersThatTheWebPutsInsideThemselvesAreKeptHere) {
  Node a = web_folder(std::nullopt, "A");
  const Node b = web_folder(a.id, "B");
  web_file(b.id, "f.txt", "inside");
  Node self = web_folder(std::nullopt, "Self");
  web_file(self.id, "g.txt", "in itself");
  web_file(std::nullopt, "top.txt", "top");
  pass();
  ASSERT_EQ(local_contents("A/B/f.txt"), "inside");

  // A server gone wrong: A now lies in its own sub-folder B, and Self in itself.
  a.parent_id = b.id;
  a.seq = 1000;
  self.parent_id = self.id;
  self.seq = 1001;
  feed_reports({a, self}, 1001);
  const SyncSummary summary = pass();
  EXPECT_EQ(summary.problems, (std::vector<SyncProblem>{{"A", std::string(kInsideItselfText)},
                                                        {"Self", std::string(kInsideItselfText)}}));
  EXPECT_EQ(summary.removed_local + summary.trashed_remote + summary.uploaded, 0u);
  EXPECT_EQ(local_contents("A/B/f.txt"), "inside");
  EXPECT_EQ(local_contents("Self/g.txt"), "in itself");
  EXPECT_EQ(local_contents("top.txt"), "top");
  auto state = load_base_state(folder_.state_path, session_->email());
  ASSERT_TRUE(state);
  for (const char* path : {"A", "A/B", "A/B/f.txt", "Self", "Self/g.txt", "top.txt"}) {
    EXPECT_TRUE(state->entries.contains(path)) << path;
  }
}

}  // namespace
}  // namespace vandu
