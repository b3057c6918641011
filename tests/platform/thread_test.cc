#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/internal_error.h"

namespace vandu::platform {
namespace {

// Collects the lines a panic log receives, from whichever thread.
class Lines {
 public:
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
  thread.join();
  EXPECT_EQ(name, "vandu-test");
  EXPECT_EQ(lines.get(), std::vector<std::string>{"internal error (panic): boom"});
}

TEST(SpawnThreadTest, LongNameIsCutTo15Bytes) {
  Lines lines;
  std::string name;
  std::thread thread = spawn_thread(
      "vandu-sync-runner-0123", [&name] { name = current_thread_name(); }, lines.log());
  thread.join();
  EXPECT_EQ(name, "vandu-sync-runn");
  EXPECT_TRUE(lines.get().empty());
}

TEST(RunGuardedTest, ReportsEveryKindOfThrow) {
  Lines lines;
  EXPECT_TRUE(run_guarded([] {}, lines.log()));
  EXPECT_FALSE(
      run_guarded([] { throw InternalError("state lock cannot fail here"); }, lines.log()));
  EXPECT_FALSE(run_guarded([] { throw 42; }, lines.log()));
  EXPECT_EQ(lines.get(), (std::vector<std::string>{
                             "internal error (panic): state lock cannot fail here",
                             "internal error (panic): unknown",
                         }));
}

TEST(RunGuardedTest, WorksWithoutALogFunction) {
  EXPECT_FALSE(run_guarded([] { throw std::runtime_error("boom"); }, PanicLog()));
}

}  // namespace
}  // namespace vandu::platform
