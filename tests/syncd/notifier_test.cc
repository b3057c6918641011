/*
 * Checks desktop notifications against a private session bus and a fake notification server, and
 * the limit on repeated notices against a fake clock. The fixture starts the bus before each test
 * body and stops it afterwards. A test then shows toasts through a notifier and compares what the
 * server received with the lines that the notifier logged. The throttle test needs no bus, since
 * it only moves its clock and asks again.
 */
#include "syncd/notifier.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/syncd/fake_notification_server.h"

namespace vandu {
namespace {

using testing::FakeNotificationServer;

// The lines the notifier logged.
class LogRecorder {
 public:
  LogFunction function() {
    // The returned function keeps a pointer to this recorder, so the recorder must outlive the
    // notifier that logs through it. In the fixture it does: each notifier is a local of the test
    // body.
    return [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    // A copy made under the lock, so a caller can look through it while more lines are added.
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Each test gets a session bus of its own, with no services that it could start.
class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    // Also points DBUS_SESSION_BUS_ADDRESS at the new bus, so this must come before anything
    // connects to the session bus.
    g_test_dbus_up(bus_);
  }
  void TearDown() override {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  GTestDBus* bus_ = nullptr;
  LogRecorder log_;
};

TEST_F(NotifierTest, PlainBodyWhereTheServerTakesNoMarkup) {
  const FakeNotificationServer server({"body", "persistence"});
  DesktopNotifier notifier(log_.function());
  notifier.show_toast("Vandu: 1 file can't sync", "a & <b> \"c\" 'd'");

  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].app_name, "Vandu");
  // In the desktop notification protocol, 0 asks for a new notification instead of replacing an
  // earlier one.
  EXPECT_EQ(received[0].replaces_id, 0u);
  EXPECT_EQ(received[0].app_icon, "");
  EXPECT_EQ(received[0].summary, "Vandu: 1 file can't sync");
  EXPECT_EQ(received[0].body, "a & <b> \"c\" 'd'");
  EXPECT_TRUE(received[0].actions.empty());
  EXPECT_EQ(received[0].hint_count, 0u);
  // -1 leaves it to the server when the notification expires.
  EXPECT_EQ(received[0].expire_timeout, -1);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(NotifierTest, BodyIsEscapedWhereTheServerTakesMarkup) {
  const FakeNotificationServer server({"body", "body-markup"});
  DesktopNotifier notifier(log_.function());
  notifier.show_toast("Vandu: sync problem", "<b>bold</b> & 'quoted' \"text\"\nline two");
  // The byte 0xff can't occur in valid UTF-8, which D-Bus strings must be. The checks below fix
  // only the text before it and the validity of the whole, not what takes its place.
  notifier.show_toast("Vandu: sync problem", "bad \xff byte");

  const auto received = server.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].summary, "Vandu: sync problem");
  EXPECT_EQ(received[0].body,
            "&lt;b&gt;bold&lt;/b&gt; &amp; &apos;quoted&apos; &quot;text&quot;\nline two");
  EXPECT_TRUE(g_utf8_validate(received[1].body.c_str(), -1, nullptr));
  EXPECT_EQ(received[1].body.substr(0, 4), "bad ");
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(NotifierTest, NoServerIsLoggedOnceUntilOneAppears) {
  DesktopNotifier notifier(log_.function());
  notifier.show_toast("a", "b");
  notifier.show_toast("a", "b");
  notifier.show_toast("a", "b");
  ASSERT_EQ(log_.lines().size(), 1u);
  // rfind from position 0 matches only at the start, so this tests the prefix and leaves the error
  // text after it open.
  EXPECT_EQ(log_.lines()[0].rfind("could not show a notification: ", 0), 0u) << log_.lines()[0];

  {
    const FakeNotificationServer server({"body"});
    notifier.show_toast("now", "there");
    // The same notifier reaches a server that came up after its earlier failures.
    EXPECT_EQ(server.received().size(), 1u);
  }
  // Gone again: said once more, then silence.
  notifier.show_toast("a", "b");
  notifier.show_toast("a", "b");
  EXPECT_EQ(log_.lines().size(), 2u);
}

TEST_F(NotifierTest, NoBusAtAllIsLoggedOnce) {
  // Replaces the address that SetUp put in place, and has to run before the notifier is made.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vandu-bus", 1);
  DesktopNotifier notifier(log_.function());
  notifier.show_toast("a", "b");
  notifier.show_toast("a", "b");
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_EQ(log_.lines()[0].rfind("could not show a notification: ", 0), 0u) << log_.lines()[0];
}

TEST_F(NotifierTest, ServerThatNeverAnswersDoesNotHoldTheCaller) {
  const FakeNotificationServer server({"body"}, FakeNotificationServer::Replies::Never);
  DesktopNotifier notifier(log_.function(), std::chrono::milliseconds(200));
  notifier.show_toast("a", "b");
  // The call did arrive; only the answer is missing, and that alone counts as a failure to log.
  EXPECT_EQ(server.received().size(), 1u);
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_EQ(log_.lines()[0].rfind("could not show a notification: ", 0), 0u);
}

TEST(NotifyThrottleTest, EachKeyWaitsItsIntervalInWholeSeconds) {
  platform::FakeClock clock;
  NotifyThrottle throttle(clock);
  EXPECT_TRUE(throttle.should_notify("errors", std::chrono::seconds(1800)));
  EXPECT_FALSE(throttle.should_notify("errors", std::chrono::seconds(1800)));
  EXPECT_TRUE(throttle.should_notify("guard", std::chrono::seconds(3600)));
  clock.advance(std::chrono::milliseconds(1'799'999));
  // 1799.999 seconds have passed, one millisecond short of 1800; the next step reaches it exactly.
  EXPECT_FALSE(throttle.should_notify("errors", std::chrono::seconds(1800)));
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(throttle.should_notify("errors", std::chrono::seconds(1800)));
  EXPECT_FALSE(throttle.should_notify("guard", std::chrono::seconds(3600)));
  // A refusal does not move the time on; an answer of true does.
  clock.advance(std::chrono::seconds(1800));
  // The clock is at 3600 s and "guard" was last allowed at 0. Had the refusal at 1800 s counted,
  // only 1800 s would have passed and this would be false.
  EXPECT_TRUE(throttle.should_notify("guard", std::chrono::seconds(3600)));
  EXPECT_TRUE(throttle.should_notify("errors", std::chrono::seconds(1800)));
  EXPECT_FALSE(throttle.should_notify("errors", std::chrono::seconds(1800)));
}

}  // namespace
}  // namespace vandu
