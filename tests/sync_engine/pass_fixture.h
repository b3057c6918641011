// A fixture for whole passes against the test server in real temporary folders: the web side
// changed as another client would change it, the local side as its user would, and passes in an
// environment of the test's own (a fake clock and process environment, a table of settling
// changes, and the file system in `files_`, which a test may replace to inject faults).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "core/session/remote_nodes.h"
#include "core/sync_engine/local_renames.h"
#include "core/sync_engine/pass_environment.h"
#include "core/sync_engine/pending_changes.h"
#include "core/sync_engine/remote_folders.h"
#include "core/sync_engine/remote_tree.h"
#include "core/sync_engine/sync_pass.h"
#include "core/upload/upload.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "tests/support/file_probe.h"
#include "tests/support/signed_in.h"
#include "tests/support/stored_file.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_server.h"

namespace vandu::testing {

class PassFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    process_.set("LOCALAPPDATA", (data_.path() / "appdata").string())
        .set("XDG_RUNTIME_DIR", data_.path().string());
    session_ = testing::signed_in_session(server_, email_, &clock_);
    ASSERT_TRUE(session_);
    folder_.local_path = synced_.path() / "Synced";
    std::filesystem::create_directories(folder_.local_path);
    folder_.state_path = data_.path() / "state.json";
    control_.stop = stop_;
  }

  // --- the web side, changed as another client would ---

  std::string web_file(const std::string& path, const std::string& contents,
                       std::int64_t mtime_ms = 0) {
    const std::filesystem::path source =
        sources_.path() / std::to_string(++sources_made_) / last(path);
    std::filesystem::create_directories(source.parent_path());
    std::ofstream(source, std::ios::binary) << contents;
    if (mtime_ms > 0) {
      set_mtime(source, mtime_ms);
    }
    RemoteFolderResolver folders(*session_);
    auto parent = folders.resolve(path);
    EXPECT_TRUE(parent) << fmt_sync_error(parent.error());
    auto node = upload_file(*session_, parent ? *parent : std::nullopt, source);
    EXPECT_TRUE(node) << fmt_session_error(node.error());
    return node ? node->id : "";
  }

  // The web's tree as a fresh walk of its listings sees it.
  RemoteTree web() {
    RemoteTree tree;
    const TreeFilters filters{};
    auto walked = walk_remote_tree(*session_, api_lister(*session_), filters, tree);
    EXPECT_TRUE(walked) << fmt_sync_error(walked.error());
    return tree;
  }

  std::string web_contents(std::string_view path) {
    const RemoteTree tree = web();
    auto it = tree.find(path);
    if (it == tree.end()) {
      return "<not on the web>";
    }
    if (it->second.is_dir()) {
      return "<a folder>";
    }
    auto stored = testing::read_stored_file(server_, *session_, it->second.node().to_node().id);
    if (!stored) {
      return "<unreadable>";
    }
    return std::string(stored->contents.begin(), stored->contents.end());
  }

  void web_trash(const std::string& path) {
    ASSERT_TRUE(trash_node(*session_, web().at(path).node().to_node().id));
  }

  // --- the local side ---

  std::filesystem::path local(const std::string& path) { return folder_.local_path / path; }
  void write(const std::string& path, const std::string& contents) {
    std::filesystem::create_directories(local(path).parent_path());
    std::ofstream(local(path), std::ios::binary | std::ios::trunc) << contents;
  }
  std::string read(const std::string& path) {
    return std::filesystem::exists(local(path)) ? testing::slurp(local(path)) : "<missing>";
  }
  static void set_mtime(const std::filesystem::path& path, std::int64_t mtime_ms) {
    const timespec times[2] = {{0, UTIME_OMIT}, {mtime_ms / 1000, (mtime_ms % 1000) * 1000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  static std::string last(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }

  // --- passes ---

  SyncSummary pass() {
    auto summary = run_sync_pass(*session_, folder_, control_, nullptr, env());
    EXPECT_TRUE(summary) << fmt_sync_error(summary.error());
    return summary ? std::move(*summary) : SyncSummary{};
  }

  // A pass that finds nothing to do: one request, and no change on either side.
  void expect_quiet() {
    ASSERT_TRUE(server_.clear_log());
    const SyncSummary summary = pass();
    EXPECT_EQ(summary.downloaded + summary.uploaded + summary.removed_local +
                  summary.trashed_remote + summary.conflicts + summary.deferred,
              0u);
    EXPECT_TRUE(summary.errors.empty()) << summary.errors.front();
    EXPECT_TRUE(summary.warnings.empty()) << summary.warnings.front();
    const Json log = server_.log();
    ASSERT_EQ(log.size(), 1u) << log.dump();
    EXPECT_EQ(log[0]["path"], "/api/v1/changes");
  }

  const std::string email_ = "passes@example.com";
  platform::FakeClock clock_;
  testing::ScopedTestServer server_;
  platform::testing::TempFolder synced_;
  platform::testing::TempFolder sources_;
  platform::testing::TempFolder data_;
  int sources_made_ = 0;
  SessionRef session_;
  SyncFolder folder_;
  PassControl control_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  PendingChanges pending_{clock_};
  LocalRenames renames_;
  platform::FakeEnvironment process_;
  // What the passes write through.
  platform::FileSystem* files_ = &platform::local_file_system();
  PassEnvironment env() { return {clock_, process_, *files_, pending_, &renames_}; }
};

}  // namespace vandu::testing
