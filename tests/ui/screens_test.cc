// The screens drawn in the toolkit without a display, with App on scripted answers and a fake
// clock, driven by the window's own test input: what each screen shows, which of its items can
// be used, what a click or a key sends, and that every screen can be worked from the keyboard.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "tests/ui/scripted_service.h"
#include "tests/ui/toolkit_fixture.h"
#include "ui/app.h"
#include "ui/frame_view.h"
#include "ui/input_player.h"
#include "ui/kit/item_locator.h"
#include "ui/sync_mode_texts.h"

namespace vandu::ui {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;

constexpr int kMostFrames = 400;

DaemonStatus signed_out() {
  DaemonStatus status;
  status.daemon_version = "0.1.1";
  return status;
}

DaemonStatus signed_in_syncing() {
  DaemonStatus status = signed_out();
  status.logged_in_as = "ann@example.com";
  status.syncing_path = status.saved_path = "/home/ann/Vandu";
  status.mode = status.saved_mode = SyncMode::Sync;
  status.sync_status = SyncStatus::Idle;
  return status;
}

class ScreensTest : public testing::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(940, 640);
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    for (int key = 0; key < ImGuiKey_COUNT; ++key) {
      io.KeyMap[key] = key;
    }
    kit::locate_items(true);
    app_ = std::make_unique<App>(AppServices{sink_, clock_, launcher_, nullptr},
                                 AppSettings{"https://vandu.example", "/home/ann/Vandu"});
  }
  void TearDown() override {
    app_.reset();
    kit::locate_items(false);
    ToolkitTest::TearDown();
  }

  App& app() { return *app_; }

  void draw() {
    app().update();
    ImGui::NewFrame();
    draw_frame(app());
    ImGui::Render();
  }
  // Answers the first status request and draws until the screen has settled.
  void start_with(DaemonStatus status) {
    sink_.reply(0, std::move(status));
    draw();
    draw();
  }
  // Plays a test input script to its end (requests stay unanswered unless the test answers).
  void play(std::string_view script) {
    auto steps = parse_test_input(script);
    ASSERT_TRUE(steps) << steps.error();
    InputPlayer player(std::move(*steps));
    for (int frame = 0; frame < kMostFrames && !player.done(); ++frame) {
      auto fed = player.feed(ImGui::GetIO(), true, clock_.monotonic_now());
      ASSERT_TRUE(fed) << fed.error();
      draw();
    }
    ASSERT_TRUE(player.done()) << script;
  }
  bool shows(std::string_view label) {
    draw();
    return kit::find_item(label).has_value();
  }
  // Whether the item labelled so is drawn and can be used: a click on a disabled one sends
  // nothing, so the test clicks it and sees whether anything was sent.
  std::size_t sent() const { return sink_.sent.size(); }

  platform::FakeClock clock_;
  testing::ScriptedSink sink_;
  testing::CountingLauncher launcher_;
  std::unique_ptr<App> app_;
};

TEST_F(ScreensTest, SignInSendsOnlyWithBothFieldsByButtonOrEnter) {
  start_with(signed_out());
  ASSERT_EQ(app().screen(), Screen::SignIn);
  EXPECT_TRUE(shows("Email"));
  EXPECT_TRUE(shows("Remember this device"));
  // The e-mail field has the focus: typing goes there, and Enter with no password sends nothing.
  play("type ann@example.com\nkey Enter\nclick Sign in");
  EXPECT_EQ(app().sign_in().email, "ann@example.com");
  EXPECT_EQ(sent(), 1u);

  // Tab moves to the password; Enter there signs in.
  play("click Email\nkey Tab\ntype secret\nkey Enter");
  ASSERT_EQ(sent(), 2u);
  const LoginRequest& login = sink_.request<LoginRequest>(1);
  EXPECT_EQ(login.email, "ann@example.com");
  EXPECT_EQ(login.password, "secret");
  EXPECT_EQ(login.code, std::nullopt);
  EXPECT_TRUE(login.remember);
  EXPECT_TRUE(shows("Signing in..."));
  play("key Enter\nclick Signing in...");  // one sign-in at a time
  EXPECT_EQ(sent(), 2u);

  sink_.reply(1, ErrorResponse{"Wrong email or password."});
  draw();
  EXPECT_EQ(app().error_line(), "Wrong email or password.");
  play("click Remember this device\nclick Sign in");
  ASSERT_EQ(sent(), 3u);
  EXPECT_FALSE(sink_.request<LoginRequest>(2).remember);
}

TEST_F(ScreensTest, TheSignedOutReasonStandsInItsNoticeAboveTheForm) {
  DaemonStatus status = signed_out();
  status.signed_out_reason = "Your session ended on the server. Sign in again.";
  start_with(status);
  EXPECT_TRUE(drew_colour(kAmber));  // the notice's outline
  status.signed_out_reason.reset();
  clock_.advance(milliseconds(1001));
  draw();
  sink_.reply(sink_.sent.size() - 1, status);
  draw();
  EXPECT_FALSE(drew_colour(kAmber));
}

TEST_F(ScreensTest, ARestoreIsNamedInPlaceOfTheFormUntilAnotherAccountIsChosen) {
  DaemonStatus status = signed_out();
  status.restoring_as = "ann@example.com";
  start_with(status);
  EXPECT_FALSE(shows("Email"));
  EXPECT_FALSE(shows("Sign in"));
  EXPECT_TRUE(shows("Sign in as another account"));
  EXPECT_FALSE(drew_colour(kAmber));  // the first try is no warning yet
  status.restore_retrying = true;
  clock_.advance(milliseconds(1001));
  draw();
  sink_.reply(sink_.sent.size() - 1, status);
  draw();
  EXPECT_TRUE(drew_colour(kAmber));
  EXPECT_FALSE(shows("Password"));

  // The form, with its focus on the e-mail address, beneath the notice.
  play("click Sign in as another account\ntype bob@example.com\nkey Tab\ntype secret\nkey Enter");
  EXPECT_TRUE(drew_colour(kAmber));
  EXPECT_FALSE(shows("Sign in as another account"));
  EXPECT_TRUE(shows("Remember this device"));
  ASSERT_TRUE(sink_.last_is<LoginRequest>());
  EXPECT_EQ(sink_.request<LoginRequest>(sink_.sent.size() - 1).email, "bob@example.com");
}

TEST_F(ScreensTest, TwoStepVerifiesTheTypedCodeAndBackKeepsTheForm) {
  start_with(signed_out());
  play("type ann@example.com\nkey Tab\ntype secret\nclick Sign in");
  sink_.reply(1, TotpRequiredResponse{});
  draw();
  ASSERT_EQ(app().screen(), Screen::TwoStep);
  // The code field has the focus; "Verify" waits for a code.
  play("type 123 456\nkey Backspace\nkey Backspace\nkey Backspace\nkey Backspace\nkey Backspace");
  play("key Backspace\nkey Backspace\nclick Verify");
  EXPECT_EQ(app().sign_in().code.view(), "");
  EXPECT_EQ(sent(), 2u);
  play("click Code\ntype 123 456\nkey Enter");
  ASSERT_EQ(sent(), 3u);
  EXPECT_EQ(sink_.request<LoginRequest>(2).code, "123 456");
  EXPECT_TRUE(shows("Verifying..."));
  sink_.reply(2, ErrorResponse{"That code was not accepted."});
  draw();
  play("click Back");
  EXPECT_EQ(app().screen(), Screen::SignIn);
  EXPECT_EQ(app().sign_in().password.view(), "secret");
  EXPECT_FALSE(app().error_line());
}

TEST_F(ScreensTest, TheStatusScreensButtonsSendTheirCommands) {
  DaemonStatus status = signed_in_syncing();
  status.sync_status = SyncStatus::Paused;  // the guard holds deletions back
  status.recent = {{0, ActivityKind::Uploaded, "Docs/a.txt", std::nullopt},
                   {0, ActivityKind::RemovedLocal, "Docs/b.txt", std::nullopt}};
  status.problems = {{0, ActivityKind::Error, "Bad/CON.txt", "This name can't be used"}};
  start_with(status);
  ASSERT_EQ(app().screen(), Screen::Status);
  play("click Restore missing items");
  EXPECT_TRUE(sink_.last_is<ResolveGuardRequest>());
  // The guard's buttons wait for the answer.
  const std::size_t before = sent();
  play("click I removed them on purpose\nclick Sync now");
  EXPECT_EQ(sent(), before);
  sink_.reply(sent() - 1, ErrorResponse{"no"});
  play("click I removed them on purpose");
  EXPECT_TRUE(sink_.last_is<AcceptDeletionsRequest>());
  sink_.reply(sent() - 1, ErrorResponse{"no"});
  play("click Sync now");
  EXPECT_TRUE(sink_.last_is<SyncNowRequest>());
  EXPECT_TRUE(shows("Checking..."));
  play("click Checking...");
  EXPECT_TRUE(sink_.last_is<SyncNowRequest>());
  clock_.advance(milliseconds(2500));
  EXPECT_TRUE(shows("Sync now"));
  play("click Pause");
  EXPECT_TRUE(sink_.last_is<PauseRequest>());

  // "Show" is there for the upload and the problem, not for the removal.
  launcher_.opened.clear();
  play("click Show");
  EXPECT_THAT(launcher_.opened, ElementsAre("show Bad/CON.txt in /home/ann/Vandu"));
  play("click Open folder\nclick Open on the web\nclick Open log file");
  ASSERT_EQ(launcher_.opened.size(), 4u);
  EXPECT_EQ(launcher_.opened[1], "folder /home/ann/Vandu");
  EXPECT_EQ(launcher_.opened[2], "page https://vandu.example");
  play("click Change");
  EXPECT_EQ(app().screen(), Screen::Folders);
}

TEST_F(ScreensTest, PausedTheStatusScreenOffersResumeAndNoSyncNow) {
  DaemonStatus status = signed_in_syncing();
  status.paused = true;
  start_with(status);
  play("click Sync now\nclick Resume");
  EXPECT_EQ(sink_.count<SyncNowRequest>(), 0u);
  EXPECT_TRUE(sink_.last_is<ResumeRequest>());
  EXPECT_FALSE(shows("Pause"));

  // A saved folder that is not syncing starts again from the saved choices.
  status.paused = false;
  status.syncing_path.reset();
  clock_.advance(milliseconds(1001));
  draw();
  sink_.reply(sent() - 1, status);
  play("click Start syncing");
  EXPECT_EQ(sink_.request<MountRequest>(sent() - 1).local_path, "/home/ann/Vandu");
}

TEST_F(ScreensTest, TheAccountScreenTogglesStartAtSignInAndSignsOut) {
  DaemonStatus status = signed_in_syncing();
  status.autostart = true;
  status.plan_name = "Plus";
  status.quota_bytes = 1000;
  status.used_bytes = 250;
  start_with(status);
  play("click Account");
  ASSERT_EQ(app().screen(), Screen::Account);
  EXPECT_TRUE(drew_colour(kStrongAccent));  // the storage bar
  play("click Start Vandu when I sign in");
  EXPECT_EQ(sink_.request<SetAutostartRequest>(sent() - 1).enabled, false);
  play("click Manage your plan on the web\nclick Open log file");
  EXPECT_THAT(launcher_.opened,
              ElementsAre("page https://vandu.example/#/settings/storage", "text syncd.log"));
  play("click Sign out");
  EXPECT_TRUE(sink_.last_is<LogoutRequest>());
  const std::size_t before = sent();
  play("click Sign out");  // disabled while it runs
  EXPECT_EQ(sent(), before);
}

TEST_F(ScreensTest, TheServiceDownScreenRetriesOnceAtATime) {
  sink_.fail(0, "the Vandu background service isn't running");
  draw();
  draw();
  ASSERT_EQ(app().screen(), Screen::ServiceDown);
  play("click Retry");
  ASSERT_EQ(sent(), 2u);
  EXPECT_TRUE(sink_.sent[1].start_service_first);
  EXPECT_TRUE(shows("Starting..."));
  play("click Starting...");
  EXPECT_EQ(sent(), 2u);
  play("click Open log");
  EXPECT_THAT(launcher_.opened, ElementsAre("text syncd.log"));
}

TEST_F(ScreensTest, TheTabsFollowTheSavedFolderAndTheCurrentTabDoesNothing) {
  DaemonStatus status = signed_in_syncing();
  status.saved_path.reset();
  status.syncing_path.reset();
  start_with(status);
  ASSERT_EQ(app().screen(), Screen::Folders);
  EXPECT_TRUE(shows("Folders"));
  EXPECT_TRUE(shows("Account"));
  EXPECT_FALSE(shows("Status"));
  EXPECT_FALSE(shows("Files to leave out"));

  app().show(Screen::Account);
  clock_.advance(milliseconds(1001));
  draw();
  sink_.reply(sent() - 1, signed_in_syncing());
  draw();
  EXPECT_TRUE(shows("Status"));
  EXPECT_TRUE(shows("Files to leave out"));
  app().set_error_line("Kept");
  play("click Account");
  EXPECT_EQ(app().error_line(), "Kept");
  play("click Files to leave out");
  EXPECT_EQ(app().screen(), Screen::LeaveOut);
  EXPECT_FALSE(app().error_line());
}

TEST_F(ScreensTest, TheOwnRulesAndTheTesterTakeWhatIsTypedIntoThem) {
  start_with(signed_in_syncing());
  play("click Files to leave out\nclick own rules\ntype *.bak\nkey Enter\ntype /build");
  EXPECT_EQ(app().leave_out().own_rules, "*.bak\n/build");
  play("click tester\ntype old.bak");
  EXPECT_EQ(app().leave_out().tester_text, "old.bak");
  EXPECT_EQ(app().leave_out().own_rules, "*.bak\n/build");
}

TEST_F(ScreensTest, TheTabsAndTheScreensButtonsAreReachedFromTheKeyboard) {
  start_with(signed_in_syncing());
  ASSERT_EQ(app().screen(), Screen::Status);
  // Down the tabs with the arrow keys, and Space takes the one that has the focus.
  play("click Status\nkey Down\nkey Down\nkey Down\nkey Space");
  ASSERT_EQ(app().screen(), Screen::Account);
  // Right into the page, then down to "Sign out".
  play("key Right");
  const auto sign_out = kit::find_item("Sign out");
  ASSERT_TRUE(sign_out);
  for (int i = 0; i < 12 && GImGui->NavId != sign_out->id; ++i) {
    play("key Down");
  }
  ASSERT_EQ(GImGui->NavId, sign_out->id);
  play("key Space");
  EXPECT_TRUE(sink_.last_is<LogoutRequest>());
}

// The popup window of the open list, drawn in the last frame.
const ImGuiWindow* open_list() {
  for (const ImGuiWindow* window : GImGui->Windows) {
    if ((window->Flags & ImGuiWindowFlags_Popup) != 0 && window->Active) {
      return window;
    }
  }
  return nullptr;
}

int vertices_of_colour(const ImDrawList& list, Rgb colour) {
  int count = 0;
  for (const ImDrawVert& vertex : list.VtxBuffer) {
    count += vertex.col == IM_COL32(colour.r, colour.g, colour.b, 255) ? 1 : 0;
  }
  return count;
}

TEST_F(ScreensTest, TheOpenModeListIsNoWiderThanItsBoxAndShowsEveryLineWhole) {
  DaemonStatus status = signed_out();
  status.logged_in_as = "ann@example.com";
  start_with(status);
  ASSERT_EQ(app().screen(), Screen::Folders);
  const auto box = kit::find_item("Two-way sync");
  ASSERT_TRUE(box);
  EXPECT_EQ(open_list(), nullptr);
  play("click Two-way sync");
  const ImGuiWindow* list = open_list();
  ASSERT_NE(list, nullptr);
  // Below the box and within its edges, so that the folder tree beside it stays in sight.
  EXPECT_GE(list->Pos.x, box->min.x - 0.5f);
  EXPECT_LE(list->Pos.x + list->Size.x, box->max.x + 0.5f);
  EXPECT_GE(list->Pos.y, box->max.y - 0.5f);
  // Each row's line wraps within the list: every glyph of the three is drawn (the toolkit skips
  // the glyphs that fall outside a window).
  int glyphs = 0;
  for (SyncMode mode : kSyncModes) {
    const std::string line = " - " + std::string(mode_line(mode));
    glyphs +=
        static_cast<int>(std::count_if(line.begin(), line.end(), [](char c) { return c != ' '; }));
  }
  EXPECT_EQ(vertices_of_colour(*list->DrawList, kMutedText), 4 * glyphs);
}

TEST_F(ScreensTest, AnOlderSignedInServiceIsNamedInAmberInThePanelAndOnTheAccount) {
  DaemonStatus status = signed_in_syncing();
  status.daemon_version = "0.1.0";
  start_with(status);
  EXPECT_TRUE(drew_colour(kAmber));  // the notice above the version line
  play("click Account");
  ASSERT_EQ(app().screen(), Screen::Account);
  EXPECT_TRUE(drew_colour(kAmber));

  // Signed out, the same service is not named.
  status.logged_in_as.reset();
  clock_.advance(milliseconds(1001));
  draw();
  sink_.reply(sent() - 1, status);
  draw();
  ASSERT_EQ(app().screen(), Screen::SignIn);
  EXPECT_FALSE(drew_colour(kAmber));
}

}  // namespace
}  // namespace vandu::ui
