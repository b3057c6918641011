/*
 * Checks what becomes of an exception thrown on a thread. Under spawn_thread and run_guarded it is
 * caught and turned into one log line; when nothing catches it, the installed panic hook reports
 * it before the process aborts. The log lines gather in a Lines object, which the tests read once
 * the work is over.
 */
#include "platform/thread.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <mutex>
#include <source_location>
#include <stdexcept>
#include <vector>

#include "platform/internal_error.h"

namespace vandu::platform {
namespace {

// Collects the lines a panic log receives, from whichever thread.
class Lines {
 public:
  // The returned function keeps a pointer to this object, so Lines must outlive every thread that
  // logs to it.
  PanicLog log() {
    return [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

std::string current_thread_name() {
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(SpawnThreadTest, CatchesAnExceptionAndLogsIt) {
  Lines lines;
  std::string name;
  std::thread thread = spawn_thread(
      "vandu-test",
      [&name] {
        name = current_thread_name();
        throw std::runtime_error("boom");
      },
      lines.log());
  // The join must come before the checks: it makes the thread's write to name visible here without
  // a lock.
  thread.join();
  EXPECT_EQ(name, "vandu-test");
  EXPECT_EQ(lines.get(), std::vector<std::string>{"internal error (panic): boom"});
}

// Linux holds 16 bytes for a thread name, the closing zero included, and pthread_setname_np
// rejects a longer one outright, so the name has to be cut before it is set.
TEST(SpawnThreadTest, LongNameIsCutTo15Bytes) {
  Lines lines;
  std::string name;
  std::thread thread = spawn_thread(
      "vandu-sync-runner-0123", [&name] { name = current_thread_name(); }, lines.log());
  thread.join();
  EXPECT_EQ(name, "vandu-sync-runn");
  EXPECT_TRUE(lines.get().empty());
}

TEST(RunGuardedTest, ReportsEveryKindOfThrowAndWhereAnInternalErrorWasRaised) {
  Lines lines;
  EXPECT_TRUE(run_guarded([] {}, lines.log()));
  // The + 1 points at the throw, so that statement must stay on the very next line.
  const std::uint_least32_t line = std::source_location::current().line() + 1;
  auto fault = [] { throw InternalError("state lock cannot fail here"); };
  EXPECT_FALSE(run_guarded(fault, lines.log()));
  EXPECT_FALSE(run_guarded([] { throw 42; }, lines.log()));
  const std::vector<std::string> got = lines.get();
  // The first call threw nothing and logged nothing.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].starts_with("internal error (panic): panicked at ")) << got[0];
  EXPECT_NE(got[0].find(fmt::format("thread_test.cc:{}:", line)), std::string::npos) << got[0];
  EXPECT_TRUE(got[0].ends_with(":\nstate lock cannot fail here")) << got[0];
  EXPECT_EQ(got[1], "internal error (panic): unknown");
}

TEST(PanicHookTest, AnExceptionThatNothingCatchesIsReportedBeforeTheProcessAborts) {
  // This style runs the test binary anew for the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        install_panic_hook([](std::string_view line) {
          fprintf(stderr, "%.*s\n", int(line.size()), line.data());
        });
        std::thread([] { throw InternalError("the tray loop cannot fail here"); }).join();
      },
      "internal error \\(panic\\): panicked at .*thread_test.cc:[0-9]+:[0-9]+:\n"
      "the tray loop cannot fail here");
}

TEST(RunGuardedTest, WorksWithoutALogFunction) {
  // The exception is still caught and turned into false.
  EXPECT_FALSE(run_guarded([] { throw std::runtime_error("boom"); }, PanicLog()));
}

}  // namespace
}  // namespace vandu::platform
