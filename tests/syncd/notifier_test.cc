/*
 * Sends toasts from a DesktopNotifier to a fake notification server over D-Bus, then compares what
 * the server received with what was sent. Each NotifierTest runs on a private session bus and
 * collects the notifier's log lines in a recorder, so a test can check both delivery and silence.
 * Within a test the server comes first, then the notifier, then the toasts, except where the
 * absence of a server is itself the case. The throttle test at the end needs no bus: it moves a
 * fake clock by hand and checks when a key may notify again.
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
  // The returned function captures this recorder by pointer, so the recorder must outlive the
  // notifier that holds it. As a fixture member it does: the notifiers are locals of the test
  // bodies.
  LogFunction function() {
    return [this](std::string_view line) {
      std::lock_guard lock(mu_);
      // The view is copied into a string, as the text behind it need not last beyond the call.
      lines_.emplace_back(line);
    };
  }
  // Returns a copy made under the lock, so a test can index the result while lines may still be
  // added.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Each test gets a session bus of its own, with no services that it could start.
class NotifierTest : public ::testing::Test {
 protected:
  // Bringing the bus up also points DBUS_SESSION_BUS_ADDRESS at it, so servers and notifiers must
  // be made after this, as those in the test bodies are.
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  // Runs after the test body's locals are destroyed, which matters because g_test_dbus_down waits
  // for the shared session connection to be released.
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
  // In the notification protocol, 0 means a new notification that replaces none; the expiry of -1
  // below leaves the duration to the server.
  EXPECT_EQ(received[0].replaces_id, 0u);
  EXPECT_EQ(received[0].app_icon, "");
  EXPECT_EQ(received[0].summary, "Vandu: 1 file can't sync");
  EXPECT_EQ(received[0].body, "a & <b> \"c\" 'd'");
  EXPECT_TRUE(received[0].actions.empty());
  EXPECT_EQ(received[0].hint_count, 0u);
  EXPECT_EQ(received[0].expire_timeout, -1);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(NotifierTest, BodyIsEscapedWhereTheServerTakesMarkup) {
  const FakeNotificationServer server({"body", "body-markup"});
  DesktopNotifier notifier(log_.function());
  notifier.show_toast("Vandu: sync problem", "<b>bold</b> & 'quoted' \"text\"\nline two");
  // A lone 0xff is never valid UTF-8, and D-Bus strings must be valid, so the byte has to be
  // replaced before sending, on the markup path too.
  notifier.show_toast("Vandu: sync problem", "bad \xff byte");

  const auto received = server.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].summary, "Vandu: sync problem");
  EXPECT_EQ(received[0].body,
            "&lt;b&gt;bold&lt;/b&gt; &amp; &apos;quoted&apos; &quot;text&quot;\nline two");
  EXPECT_EQ(received[1].body, "bad \ufffd byte");
  EXPECT_TRUE(log_.lines().empty());
}

// Each bad byte here gets its own U+FFFD: 0xe9 opens a three-byte sequence that never follows, and
// 0xff 0xfe become two marks, not one. The title is repaired as well as the body.
TEST_F(NotifierTest, TextsThatAreNotUtf8HaveTheirBadBytesReplaced) {
  const FakeNotificationServer server({"body"});
  DesktopNotifier notifier(log_.function());
  notifier.show_toast("Vandu: caf\xe9", "caf\xe9 \xff\xfe.txt: refused");
  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].summary, "Vandu: caf\ufffd");
  EXPECT_EQ(received[0].body, "caf\ufffd \ufffd\ufffd.txt: refused");
  EXPECT_TRUE(log_.lines().empty());
}

// The sync runner's notifications as the server receives them, word for word: the title as it
// is, the body as it is or escaped where the server takes markup.
TEST_F(NotifierTest, TheRunnersNotificationsArriveWordForWord) {
  struct Case {
    const char* title;
    const char* body;
    // Differs from `body` only in the "sync problem" case, the one body with characters to escape.
    // Apostrophes in titles stay as they are in both rounds.
    const char* markup_body;
  };
  const Case cases[] = {
      {"Vandu: sync paused",
       "Your account is over its storage limit, so syncing is paused and nothing on this computer "
       "will change. Free up space on the web or choose a plan, and syncing resumes by itself.",
       "Your account is over its storage limit, so syncing is paused and nothing on this computer "
       "will change. Free up space on the web or choose a plan, and syncing resumes by itself."},
      {"Vandu: 1 file can't sync",
       "Open Vandu to see which ones and why. Everything else is up to date.",
       "Open Vandu to see which ones and why. Everything else is up to date."},
      {"Vandu: 12 files can't sync",
       "Open Vandu to see which ones and why. Everything else is up to date.",
       "Open Vandu to see which ones and why. Everything else is up to date."},
      {"Vandu: storage full",
       "Uploads are paused. Free up space or upgrade your plan; downloads carry on.",
       "Uploads are paused. Free up space or upgrade your plan; downloads carry on."},
      {"Vandu needs your attention",
       "A lot of files disappeared from your folder at once, so nothing was removed from your web "
       "drive. Open Vandu to restore them or confirm you removed them.",
       "A lot of files disappeared from your folder at once, so nothing was removed from your web "
       "drive. Open Vandu to restore them or confirm you removed them."},
      {"Vandu: sync problem",
       "Tom's <draft> & \"notes\".txt: The system refused access to this item",
       "Tom&apos;s &lt;draft&gt; &amp; &quot;notes&quot;.txt: The system refused access to this "
       "item"},
      {"Vandu: sign in again",
       "Your session ended, so syncing has stopped. Open Vandu and sign in again.",
       "Your session ended, so syncing has stopped. Open Vandu and sign in again."},
  };
  // Both objects live inside the loop body, so the plain server is gone before the markup one is
  // made, and each round's notifier meets just one set of capabilities.
  for (const bool markup : {false, true}) {
    const FakeNotificationServer server(markup ? std::vector<std::string>{"body", "body-markup"}
                                               : std::vector<std::string>{"body"});
    DesktopNotifier notifier(log_.function());
    for (const Case& c : cases) {
      notifier.show_toast(c.title, c.body);
    }
    const auto received = server.received();
    // Must stop the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(received.size(), std::size(cases));
    for (std::size_t i = 0; i < received.size(); ++i) {
      EXPECT_EQ(received[i].app_name, "Vandu");
      EXPECT_EQ(received[i].summary, cases[i].title);
      EXPECT_EQ(received[i].body, markup ? cases[i].markup_body : cases[i].body)
          << (markup ? "markup " : "plain ") << cases[i].title;
    }
  }
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(NotifierTest, NoServerIsLoggedOnceUntilOneAppears) {
  DesktopNotifier notifier(log_.function());
  notifier.show_toast("a", "b");
  notifier.show_toast("a", "b");
  notifier.show_toast("a", "b");
  ASSERT_EQ(log_.lines().size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // reason after the prefix is left open.
  EXPECT_EQ(log_.lines()[0].rfind("could not show a notification: ", 0), 0u) << log_.lines()[0];

  {
    const FakeNotificationServer server({"body"});
    // The notifier that failed three times must still deliver now. This success also rearms the
    // log: the count goes from 1 to 2 on the next failure and stays there on the one after.
    notifier.show_toast("now", "there");
    EXPECT_EQ(server.received().size(), 1u);
  }
  // Gone again: said once more, then silence.
  notifier.show_toast("a", "b");
  notifier.show_toast("a", "b");
  EXPECT_EQ(log_.lines().size(), 2u);
}

TEST_F(NotifierTest, NoBusAtAllIsLoggedOnce) {
  // Replaces the address set in SetUp and must come before the notifier is made. Here the
  // connection itself fails, whereas the test above has a bus but no server on it.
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
  // The call did reach the server; only the reply is missing, so the 200 ms limit ends the wait
  // and the toast is logged as failed.
  EXPECT_EQ(server.received().size(), 1u);
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_EQ(log_.lines()[0].rfind("could not show a notification: ", 0), 0u);
}

TEST(NotifyThrottleTest, EachKeyWaitsItsIntervalInWholeSeconds) {
  platform::FakeClock clock;
  NotifyThrottle throttle(clock);
  // A key with no earlier notification is let through at once, and "guard" below is not held back
  // by "errors".
  EXPECT_TRUE(throttle.should_notify("errors", std::chrono::seconds(1800)));
  EXPECT_FALSE(throttle.should_notify("errors", std::chrono::seconds(1800)));
  EXPECT_TRUE(throttle.should_notify("guard", std::chrono::seconds(3600)));
  clock.advance(std::chrono::milliseconds(1'799'999));
  // At 1,799,999 ms only 1799 whole seconds have passed; one millisecond more makes 1800, and the
  // limit itself counts as reached.
  EXPECT_FALSE(throttle.should_notify("errors", std::chrono::seconds(1800)));
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(throttle.should_notify("errors", std::chrono::seconds(1800)));
  EXPECT_FALSE(throttle.should_notify("guard", std::chrono::seconds(3600)));
  // A refusal does not move the time on; an answer of true does.
  clock.advance(std::chrono::seconds(1800));
  // The clock stands at 3600 s. "guard" last passed at 0 s, so its refusal at 1800 s cost it
  // nothing; "errors" last passed at 1800 s and is due again too.
  EXPECT_TRUE(throttle.should_notify("guard", std::chrono::seconds(3600)));
  EXPECT_TRUE(throttle.should_notify("errors", std::chrono::seconds(1800)));
  EXPECT_FALSE(throttle.should_notify("errors", std::chrono::seconds(1800)));
}

}  // namespace
}  // namespace vandu
