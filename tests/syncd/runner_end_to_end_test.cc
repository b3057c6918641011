// One runner on a real folder against a test server, with the real remote check and the real
// engine: a file saved in the folder (reported as the watcher reports it) is uploaded, and the
// upload shows in the status's recent activity and on the server; a sequence check that the
// server trickles ends at the speed floor, shows as under way while it lasts, and a "Sync now"
// given meanwhile leads to a pass. Only the clock is replaced, so that the settle waits take no
// real time.
#include <gtest/gtest.h>

#include <fstream>

#include "core/session/file_meta.h"
#include "core/session/remote_nodes.h"
#include "core/sync_engine/pending_changes.h"
#include "platform/folder_identity.h"
#include "syncd/settings.h"
#include "syncd/start_sync.h"
#include "syncd/status_builder.h"
#include "syncd/sync_commands.h"
#include "tests/support/file_probe.h"
#include "tests/support/folder_identity_printer.h"
#include "tests/support/signed_in.h"
#include "tests/support/test_server.h"
#include "tests/syncd/service_fixture.h"

namespace vandu {
namespace {

using testing::eventually;

struct EndToEndTest : ::testing::Test, testing::ServiceFixture {
  EndToEndTest() {
    RunnerServices& services = state.runner_services;
    services.check_remote = check_remote;
    services.run_pass = engine_pass(&pending);
    // A watcher that hands the test the flags it would raise.
    services.start_watcher = [this](const std::filesystem::path&, SharedFlag rescan,
                                    SharedFlag changed) {
      std::lock_guard lock(watcher_mu);
      watcher_rescan = std::move(rescan);
      watcher_changed = std::move(changed);
      return std::make_unique<testing::FakeWatcher>(std::make_shared<std::atomic<bool>>(true));
    };
    std::filesystem::create_directory(synced);
  }

  // What the watcher does when a file is saved.
  void report_change() {
    std::lock_guard lock(watcher_mu);
    watcher_rescan->store(true);
    watcher_changed->store(true);
  }

  testing::ScopedTestServer server;
  PendingChanges pending{clock};
  platform::testing::TempFolder top;
  const std::filesystem::path synced = top.path() / "Vandu";
  std::mutex watcher_mu;
  SharedFlag watcher_rescan;
  SharedFlag watcher_changed;
};

TEST_F(EndToEndTest, AFileSavedInTheFolderIsUploaded) {
  const SessionRef session = testing::signed_in_session(server, "ann@example.com", &clock);
  ASSERT_TRUE(session);
  state.session.set(session);
  start_sync(state, session, synced.string(), SyncMode::Sync, {}, false, false, std::nullopt);
  ASSERT_TRUE(eventually([&] { return build_status(state).note == "Up to date"; }));

  std::ofstream(synced / "hello.txt") << "hello from the folder";
  report_change();
  // The first pass that sees the file lets it settle; the quick retry uploads it.
  ASSERT_TRUE(eventually([&] {
    return log_text().find("s: 1 uploaded, 0 downloaded, 0 error(s)\n") != std::string::npos;
  }));
  const DaemonStatus status = build_status(state);
  ASSERT_FALSE(status.recent.empty());
  EXPECT_EQ(status.recent.front().kind, ActivityKind::Uploaded);
  EXPECT_EQ(status.recent.front().path, "hello.txt");
  EXPECT_TRUE(status.last_check);

  auto children = list_children(*session, "root");
  ASSERT_TRUE(children);
  ASSERT_EQ(children->size(), 1u);
  auto meta = decrypt_node_meta(*session, children->front().meta);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->name, "hello.txt");
  EXPECT_EQ(meta->size, std::string("hello from the folder").size());
  stop_runners();
}

// How many requests of the server's log went to `path`.
std::size_t requests_to(const Json& log, std::string_view path) {
  return static_cast<std::size_t>(std::ranges::count_if(
      log, [&](const Json& entry) { return entry.at("path").get<std::string>() == path; }));
}

TEST_F(EndToEndTest, ATrickledCheckEndsAtTheFloorAndSyncNowThenRunsAPass) {
  const SessionRef signed_in = testing::signed_in_session(server, "bea@example.com", &clock);
  ASSERT_TRUE(signed_in);
  // The agent's limits on a scale of seconds: a floor of 1 KiB a second over one second.
  HttpLimits limits;
  limits.floor_window = std::chrono::seconds(1);
  ApiClient client = signed_in->client();
  client.agent = HttpAgent::create(limits);
  const SessionRef session =
      std::make_shared<ApiSession>(client, signed_in->email(), signed_in->master_key());
  // The second sequence check trickles: ten bytes a second, above the silence limit, of a
  // reply that would take nearly seven minutes.
  ASSERT_TRUE(server.add_fault({{"method", "GET"},
                                {"path", "/api/v1/seq"},
                                {"status", 200},
                                {"body", std::string(4000, ' ')},
                                {"trickle_bps", 10},
                                {"skip", 1}}));
  ASSERT_TRUE(server.clear_log());
  state.session.set(session);
  start_sync(state, session, synced.string(), SyncMode::Sync, {}, false, false, std::nullopt);
  ASSERT_TRUE(eventually([&] { return requests_to(server.log(), "/api/v1/seq") == 2; }));

  // The check is under way: the status says so, not "up to date".
  const DaemonStatus checking = build_status(state);
  ASSERT_TRUE(checking.sync_status);
  EXPECT_EQ(sync_status_name(*checking.sync_status), "syncing");
  ASSERT_TRUE(checking.progress);
  EXPECT_EQ(checking.progress->verb, "Checking for changes");
  const std::size_t feeds_before = requests_to(server.log(), "/api/v1/changes");
  ASSERT_TRUE(sync_now(state));

  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (requests_to(server.log(), "/api/v1/changes") == feeds_before) {
    ASSERT_TRUE(std::chrono::steady_clock::now() < give_up) << "no pass after the trickled check";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The pass came of the request, right after the check ended, not of a later cycle.
  const Json log = server.log();
  std::size_t seq_seen = 0;
  std::size_t after_trickle = 0;
  while (after_trickle < log.size() && seq_seen < 2) {
    seq_seen += log[after_trickle++].at("path") == "/api/v1/seq" ? 1 : 0;
  }
  ASSERT_LT(after_trickle, log.size());
  EXPECT_EQ(log[after_trickle].at("path"), "/api/v1/changes") << log.dump();
  ASSERT_TRUE(eventually([&] {
    const DaemonStatus status = build_status(state);
    return status.sync_status == SyncStatus::Idle && status.note == "Up to date";
  }));
  stop_runners();
}

// How many lines of the service log hold `text`.
int lines_with(const std::string& log, const std::string& text) {
  int count = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(EndToEndTest, AFolderReplacedByALinkIsRefusedUntilItIsBackAndARestartKnowsIt) {
  const SessionRef session = testing::signed_in_session(server, "ann@example.com", &clock);
  ASSERT_TRUE(session);
  state.session.set(session);
  // Settings from before identities were kept: the first pass records the folder's.
  Settings older = state.settings.get();
  older.local_path = synced.string();
  older.mode = SyncMode::Sync;
  older.enabled = true;
  state.settings.set(older);
  std::ofstream(synced / "notes.txt") << "mine";
  start_sync(state, session, synced.string(), SyncMode::Sync, {}, false, false, std::nullopt);
  const auto identity = platform::folder_identity(synced);
  ASSERT_TRUE(identity);
  ASSERT_TRUE(eventually([&] { return load_settings(folders.env).folder_identity == *identity; }));
  ASSERT_TRUE(eventually([&] { return build_status(state).note == "1 uploaded"; }));

  // Replaced by a link to a folder of someone else's files.
  const std::filesystem::path away = top.path() / "Away";
  const std::filesystem::path other = top.path() / "Other";
  std::filesystem::create_directory(other);
  std::ofstream(other / "sources.list") << "not yours";
  std::filesystem::rename(synced, away);
  std::filesystem::create_directory_symlink(other, synced);
  report_change();
  const std::string refusal =
      "state file error: the synced folder " + synced.string() + " was replaced; choose it again";
  ASSERT_TRUE(eventually([&] { return build_status(state).note == "Sync error: " + refusal; }));
  EXPECT_EQ(build_status(state).sync_status, SyncStatus::Error);
  // The runner tries again at its usual waits, and refuses again.
  ASSERT_TRUE(eventually(
      [&] { return lines_with(log_text(), "] sync pass failed: " + refusal + "\n") >= 2; }));
  auto children = list_children(*session, "root");
  ASSERT_TRUE(children);
  ASSERT_EQ(children->size(), 1u);
  auto meta = decrypt_node_meta(*session, children->front().meta);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->name, "notes.txt");
  EXPECT_EQ(testing::slurp(other / "sources.list"), "not yours");

  // The folder put back is synced again, and so it is after the service starts anew.
  std::filesystem::remove(synced);
  std::filesystem::rename(away, synced);
  ASSERT_TRUE(eventually([&] { return build_status(state).note == "Up to date"; }));
  stop_runners();
  const int refusals = lines_with(log_text(), refusal);
  const Settings reloaded = load_settings(folders.env);
  ASSERT_TRUE(reloaded.folder_identity);
  start_sync(state, session, synced.string(), SyncMode::Sync, {}, false, false,
             reloaded.folder_identity);
  ASSERT_TRUE(eventually([&] { return build_status(state).note == "Up to date"; }));
  EXPECT_EQ(lines_with(log_text(), refusal), refusals);
  stop_runners();
}

}  // namespace
}  // namespace vandu
