// The real window, the real vandu-syncd and a test server together, as a user meets them: the
// window under Xvfb signs in to an account made through the server's controls, starts syncing
// the default folder (answering the warning about the files already in it), shows the files
// saved there in its recent activity once they are stored on the server, saves a rule among the
// files to leave out that keeps a matching file from uploading, and signs out, after which the
// service is signed out and its token is refused by the server. The window is driven by its own
// test input, one run per step, each ending in a screenshot; the service is asked through the
// same pipe client as the window. The service runs without a session bus (no tray, the device
// key in its data folder), and everything started here is ended by the test, also when it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/session/file_meta.h"
#include "core/session/remote_nodes.h"
#include "core/session/sign_in.h"
#include "syncd/device_protection.h"
#include "syncd/remembered_device.h"
#include "tests/support/file_probe.h"
#include "tests/support/stored_file.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_server.h"
#include "tests/syncd/service_process.h"
#include "tests/ui/picture.h"
#include "tests/ui/ui_process.h"
#include "ui/palette.h"
#include "ui/panel_layout.h"

namespace vandu::ui {
namespace {

namespace fs = std::filesystem;
using vandu::testing::eventually_true;
using vandu::testing::ServiceProcess;
using vandu::testing::ServiceWorld;
using vandu::ui::testing::Picture;
using vandu::ui::testing::UiProcess;

constexpr char kEmail[] = "ann@example.com";
constexpr char kPassword[] = "ann's password";
// A window run plays a few steps, each waiting for the service's answers, and draws a few frames;
// under the sanitizers and a loaded machine that can take long.
constexpr auto kWindowLimit = std::chrono::minutes(3);
constexpr auto kSyncLimit = std::chrono::minutes(2);

// The recent activity's column on the status screen, right of the status card.
constexpr int kActivityLeft = 570;
constexpr int kActivityTop = 60;
constexpr int kActivityRight = 935;
constexpr int kActivityBottom = 640;
// The least height of one of its rows (the path and the caption beneath it).
constexpr int kActivityRowHeight = 25;

class JourneyWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "needs a display: run under xvfb-run";
    }
    // The service gets no session bus, so that it never reaches the desktop's own keyring.
    world_.env.erase("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(server_.create_account(kEmail, kPassword));
    service_ = std::make_unique<ServiceProcess>(world_);
    ASSERT_TRUE(eventually_true([&] { return world_.ask(StatusRequest{}).has_value(); }))
        << vandu::testing::slurp(world_.errors());
  }

  // The window's environment: the service's world, the display, the test server, and the
  // settings of the other window tests (Mesa's renderer on the window's own thread, no leak
  // check of Mesa's driver).
  vandu::ui::testing::Environment window_env() const {
    auto env = world_.env;
    for (const char* passed : {"DISPLAY", "XAUTHORITY"}) {
      if (const char* value = std::getenv(passed)) {
        env[passed] = value;
      }
    }
    env["VANDU_SERVER"] = server_.base_url();
    env["LIBGL_ALWAYS_SOFTWARE"] = "1";
    env["LP_NUM_THREADS"] = "0";
    const auto asan = env.find("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = (asan == env.end() ? "" : asan->second + ":") + "detect_leaks=0";
    return env;
  }

  // Runs the window through the input lines to a screenshot, which it returns.
  Picture play(const std::string& name, const std::vector<std::string>& input) {
    const fs::path script = base_ / (name + ".input");
    {
      std::ofstream out(script);
      for (const std::string& line : input) {
        out << line << '\n';
      }
    }
    const fs::path shot = base_ / (name + ".png");
    UiProcess window({"--input", script.string(), "--screenshot", shot.string(), "--frames", "4"},
                     window_env());
    const auto ended = window.wait(kWindowLimit);
    EXPECT_EQ(ended.status, 0) << name << ": " << ended.err;
    Picture picture(shot);
    EXPECT_TRUE(picture.loaded()) << name;
    return picture;
  }

  // Saves a file into the folder whole (written beside it and moved in), so that no pass sees it
  // half written.
  void save(const fs::path& folder, const std::string& name, const std::string& text) {
    const fs::path written = base_ / (name + ".new");
    std::ofstream(written) << text;
    fs::rename(written, folder / name);
  }

  DaemonStatus status() {
    const auto reply = world_.ask(StatusRequest{});
    EXPECT_TRUE(reply && std::holds_alternative<DaemonStatus>(*reply)) << "no status";
    return reply && std::holds_alternative<DaemonStatus>(*reply) ? std::get<DaemonStatus>(*reply)
                                                                 : DaemonStatus{};
  }
  bool uploaded_in_recent(const std::string& path) {
    const DaemonStatus now = status();
    return std::any_of(now.recent.begin(), now.recent.end(), [&](const ActivityEvent& event) {
      return event.kind == ActivityKind::Uploaded && event.path == path;
    });
  }
  // Waits until no pass is under way, so that what a pass was to upload has been uploaded.
  bool settled() {
    return eventually_true([&] { return !status().progress; }, kSyncLimit);
  }

  // The test's own sign-in, to read what the account holds as the web would.
  const ApiSession& web() {
    if (!web_) {
      auto session =
          session_login(server_.base_url(), kEmail, kPassword, device_name("web"), std::nullopt);
      EXPECT_TRUE(session);
      web_ = session ? *session : nullptr;
    }
    return *web_;
  }
  // The id of the file of that name at the top of the account; none when there is none.
  std::optional<std::string> on_the_web(const std::string& name) {
    auto children = list_children(web(), "root");
    if (!children) {
      return std::nullopt;
    }
    for (const Node& node : *children) {
      if (auto shown = node_meta(web(), node.meta); shown && *shown == name) {
        return node.id;
      }
    }
    return std::nullopt;
  }
  // What the server stores for the file of that name, opened with the account's keys.
  std::string stored_text(const std::string& name) {
    const auto id = on_the_web(name);
    if (!id) {
      return "(not on the server)";
    }
    const auto stored = vandu::testing::read_stored_file(server_, web(), *id);
    return stored ? std::string(stored->contents.begin(), stored->contents.end()) : "(unreadable)";
  }

  // Asks the server who it is with `token`; the HTTP status.
  int me_with(const std::string& token) {
    const auto reply = server_.control().Get("/api/v1/me", {{"Authorization", "Bearer " + token}});
    return reply ? reply->status : -1;
  }

  platform::testing::TempFolder base_;
  vandu::testing::ScopedTestServer server_;
  ServiceWorld world_{base_.path()};
  std::unique_ptr<ServiceProcess> service_;
  SessionRef web_;
};

// The top of the recent activity's "Open log file" link, the one text in the accent colour in
// the activity's column, which stands below the last row: one row further down for each row.
// -1 when it is not drawn.
int log_link_top(const Picture& picture) {
  for (int y = kActivityTop; y < kActivityBottom; ++y) {
    if (picture.count(kAccent, kActivityLeft, y, kActivityRight, y + 1, 40) > 0) {
      return y;
    }
  }
  return -1;
}

TEST_F(JourneyWindowTest, SignInSyncLeaveOutAndSignOutThroughTheWindow) {
  const fs::path folder = world_.home() / "Vandu";
  fs::create_directories(folder);
  std::ofstream(folder / "hello.txt") << "here before syncing";

  // Signed in through the form; the device is remembered, as the form's tick box says by default.
  play("sign-in", {std::string("type ") + kEmail, "key Tab", std::string("type ") + kPassword,
                   "click Sign in"});
  DaemonStatus now = status();
  ASSERT_EQ(now.logged_in_as, kEmail) << vandu::testing::slurp(world_.errors());
  EXPECT_TRUE(now.remembered);
  EXPECT_FALSE(now.syncing_path);

  // The default folder has a file, so the window asks first; started anyway, the file goes up.
  play("start", {"click Start syncing", "click Start anyway"});
  EXPECT_EQ(status().syncing_path, folder.string());
  ASSERT_TRUE(eventually_true([&] { return uploaded_in_recent("hello.txt"); }, kSyncLimit));
  ASSERT_TRUE(settled());
  EXPECT_EQ(stored_text("hello.txt"), "here before syncing");
  const Picture one_row = play("status-one", {});

  // A file saved in the folder is stored on the server and shown in the recent activity.
  save(folder, "notes.txt", "saved while syncing");
  ASSERT_TRUE(eventually_true([&] { return uploaded_in_recent("notes.txt"); }, kSyncLimit));
  EXPECT_EQ(stored_text("notes.txt"), "saved while syncing");
  const Picture two_rows = play("status-two", {});
  // The status screen draws the new row above the older one.
  const int one = log_link_top(one_row);
  const int two = log_link_top(two_rows);
  EXPECT_GT(one, kActivityTop) << "the recent activity is not drawn";
  EXPECT_GE(two - one, kActivityRowHeight) << "no second row";
  EXPECT_LT(two - one, 2 * kActivityRowHeight) << "more than one row more";

  // A name that a rule is about to match still uploads; once the rule is saved through the
  // window into the folder's rules file, a later file that matches it stays here, and one beside
  // it that does not match goes up. The matching file is saved first, so that any pass that sees
  // the other file sees it too.
  save(folder, "early.draft", "before the rule");
  ASSERT_TRUE(eventually_true([&] { return uploaded_in_recent("early.draft"); }, kSyncLimit));
  play("leave-out", {"click Files to leave out", "click own rules", "type *.draft", "click Save"});
  EXPECT_NE(vandu::testing::slurp(folder / ".vanduignore").find("\n*.draft\n"), std::string::npos)
      << vandu::testing::slurp(folder / ".vanduignore");
  save(folder, "later.draft", "left out");
  save(folder, "kept.txt", "not left out");
  ASSERT_TRUE(eventually_true([&] { return on_the_web("kept.txt").has_value(); }, kSyncLimit));
  ASSERT_TRUE(settled());
  EXPECT_EQ(stored_text("kept.txt"), "not left out");
  EXPECT_FALSE(on_the_web("later.draft"));
  EXPECT_FALSE(uploaded_in_recent("later.draft"));
  EXPECT_EQ(stored_text("early.draft"), "before the rule");

  // Signed out on the account screen: the service forgets the sign-in and the folder, the window
  // is back at the sign-in form, and the server refuses the service's token.
  platform::FakeEnvironment service_env = world_.fake();
  DeviceProtection protection(service_env, nullptr);
  const auto remembered = read_remembered_device(protection, service_env);
  ASSERT_TRUE(remembered && *remembered) << "the sign-in was not remembered";
  const std::string token = (*remembered)->token;
  ASSERT_EQ(me_with(token), 200);
  const Picture signed_out = play("sign-out", {"click Account", "click Sign out"});
  now = status();
  EXPECT_FALSE(now.logged_in_as);
  EXPECT_FALSE(now.syncing_path);
  EXPECT_FALSE(now.remembered);
  EXPECT_FALSE(fs::exists(world_.data() / "device.dat"));
  EXPECT_EQ(me_with(token), 401);
  // The welcome panel of the sign-in form fills the left of the window.
  const int panel = static_cast<int>(panel_layout(LeftPanel::Welcome).width);
  EXPECT_GT(signed_out.count(kCard, 0, 300, panel - 2, 500), 10000);

  const auto reply = world_.ask(ShutdownRequest{});
  EXPECT_TRUE(reply && std::holds_alternative<OkResponse>(*reply));
  EXPECT_EQ(service_->wait(std::chrono::seconds(60)), 0);
}

}  // namespace
}  // namespace vandu::ui
