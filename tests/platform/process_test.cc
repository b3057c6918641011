/*
 * Runs real system programs through spawn_child and start_detached and checks what the child is
 * given, what comes back and how it ends. Output tests go mostly through run_shell, which starts a
 * shell, reads until an end is known, kills the child if that end came early, and waits last, so a
 * status is read once the child is gone. The last two tests turn to the limits of the process
 * itself. State shared by the whole test process (signal mask, SIGINT handling, the open files
 * limit) is put back after use, and limits that cannot be undone are set in a forked child.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/resource_limits.h"
#include "tests/support/temp_folder.h"

namespace vandu::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The defaults are also what a failed start returns; run_shell has then already recorded the
// failure.
struct ShellRun {
  std::string output;
  OutputEnd end = OutputEnd::Finished;
  ExitStatus status;
};

// Reading comes before waiting: a child with more output than the pipe holds blocks until someone
// reads, so waiting first could hang.
ShellRun run_shell(const std::string& script, const ChildOptions& extra = {},
                   std::size_t limit = 1 << 20, std::chrono::milliseconds timeout = 60s) {
  ChildOptions options = extra;
  options.capture_output = true;
  auto child = spawn_child("/bin/sh", {"-c", script}, options);
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; hence the
  // separate early return below.
  EXPECT_TRUE(child) << (child ? "" : child.error().text());
  ShellRun run;
  if (!child) {
    return run;
  }
  auto end = child->read_output(run.output, limit, timeout);
  EXPECT_TRUE(end);
  run.end = end.value_or(OutputEnd::Finished);
  // Without the kill, wait() would last as long as the script, a full minute for "sleep 60".
  if (run.end != OutputEnd::Finished) {
    child->kill();
  }
  auto status = child->wait();
  EXPECT_TRUE(status);
  run.status = status.value_or(ExitStatus{});
  return run;
}

TEST(ProcessTest, OutputAndExitCode) {
  const ShellRun run = run_shell("printf 'hello'; exit 3");
  EXPECT_EQ(run.output, "hello");
  EXPECT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 3);
  EXPECT_FALSE(run.status.success());
  // A program that ran has used some memory, so 0 would mean the figure was not filled in.
  EXPECT_GT(run.status.peak_memory_bytes, 0u);
}

TEST(ProcessTest, FileOnStandardInput) {
  const testing::TempFolder folder;
  std::ofstream(folder / "input.txt") << "from the file";
  auto file = ReadOnlyFile::open(folder / "input.txt");
  ASSERT_TRUE(file);
  const ShellRun run = run_shell("cat", {.standard_input = &*file});
  EXPECT_EQ(run.output, "from the file");
  EXPECT_TRUE(run.status.success());
}

TEST(ProcessTest, OnlyRegularFilesAreHandedOver) {
  const testing::TempFolder folder;
  std::ofstream(folder / "target.txt") << "x";
  fs::create_symlink(folder / "target.txt", folder / "link");
  // A plain open of a pipe for reading waits for a writer, and there is none here: a missing check
  // would show as a hang.
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(ReadOnlyFile::open(folder / "link"));
  EXPECT_FALSE(ReadOnlyFile::open(folder / "fifo"));
  EXPECT_FALSE(ReadOnlyFile::open(folder.path()));
  EXPECT_FALSE(ReadOnlyFile::open(folder / "missing"));
}

// What a program started directly says about itself on its standard output.
std::string own_report(const std::string& program, const std::vector<std::string>& args) {
  // No shell in between, so /proc/self in the arguments is the spawned child itself and not a
  // process the shell forked.
  auto child = spawn_child(program, args, {.capture_output = true});
  EXPECT_TRUE(child);
  std::string output;
  if (child) {
    EXPECT_TRUE(child->read_output(output, 1 << 20, 60s));
    EXPECT_TRUE(child->wait());
  }
  return output;
}

// The child has its own session, /dev/null for the streams it was not given, none of our other
// descriptors, no blocked or ignored signals.
TEST(ProcessTest, ChildStartsClean) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // without O_CLOEXEC
  ASSERT_GE(leaked, 0);
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  // An ignored signal and a blocked one both survive exec, so the child would inherit SIGINT
  // ignored and SIGUSR1 blocked unless the spawn resets them.
  sigaction(SIGINT, &ignore, &before);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigset_t mask_before;
  pthread_sigmask(SIG_BLOCK, &blocked, &mask_before);

  // ls runs as a process of its own and lists the shell's descriptors, so the one it opens to read
  // the folder does not show. Stream 1 is the captured output, which is why just 0 and 2 are
  // resolved.
  const ShellRun run = run_shell("cd /proc/$$ && ls fd && readlink fd/0 fd/2");
  const std::string stat = own_report("/bin/cat", {"/proc/self/stat"});
  const std::string signals =
      own_report("/bin/grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"});

  // Restored before the checks, since a failing ASSERT leaves the test at once.
  pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  sigaction(SIGINT, &before, nullptr);
  ::close(leaked);

  EXPECT_EQ(run.output, "0\n1\n2\n/dev/null\n/dev/null\n");
  std::istringstream fields(stat);
  std::string pid, name, state, parent, group, session;
  // Splitting at spaces works because the name field, "(cat)", has none. A session leader has its
  // own pid as group and session.
  fields >> pid >> name >> state >> parent >> group >> session;
  EXPECT_EQ(session, pid) << stat;
  EXPECT_EQ(group, pid) << stat;
  std::istringstream lines(signals);
  std::string blocked_line, ignored_line;
  std::getline(lines, blocked_line);
  std::getline(lines, ignored_line);
  EXPECT_EQ(blocked_line, "SigBlk:\t0000000000000000") << signals;
  // The C library keeps its own real-time signals (32 and up) as it likes; none of the
  // ordinary ones stays ignored.
  ASSERT_EQ(ignored_line.rfind("SigIgn:\t", 0), 0u) << signals;
  // The number starts after the 8 characters of "SigIgn:" and the tab. Signal n is bit n-1, so an
  // ignored SIGINT (2) would show as 0x2, and 0x7fffffff covers signals 1 to 31.
  const unsigned long long ignored = std::stoull(ignored_line.substr(8), nullptr, 16);
  EXPECT_EQ(ignored & 0x7fffffffull, 0u) << ignored_line;
}

TEST(ProcessTest, OutputLimitAndTimeOut) {
  const ShellRun long_run = run_shell("head -c 100000 /dev/zero", {}, 1000);
  EXPECT_EQ(long_run.end, OutputEnd::TooLong);
  // What was read beyond the limit is kept, so the size is above 1000 and not cut to it.
  EXPECT_GT(long_run.output.size(), 1000u);

  const ShellRun slow = run_shell("sleep 60", {}, 1000, 100ms);
  EXPECT_EQ(slow.end, OutputEnd::TimedOut);
  EXPECT_FALSE(slow.status.exited);
  // The signal is the kill from run_shell after the time-out.
  EXPECT_EQ(slow.status.signal, SIGKILL);
}

TEST(ProcessTest, DroppedChildIsKilledAndWaitedFor) {
  pid_t pid = -1;
  {
    auto child = spawn_child("/bin/sleep", {"60"});
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  // waitpid would give 0 for a child still running and its pid for a zombie; -1 with ECHILD means
  // it has already been collected.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessTest, ProgramMustBeAbsoluteAndExist) {
  auto relative = spawn_child("sh", {"-c", "true"});
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().code, EINVAL);
  auto missing = spawn_child("/nonexistent/program", {});
  ASSERT_FALSE(missing);
  // The failed start is reported by spawn_child itself, not as the exit code of a child.
  EXPECT_EQ(missing.error().code, ENOENT);
}

// A detached child is collected by its reaper thread once it ends: its process entry goes away
// instead of staying behind as a zombie.
TEST(ProcessTest, DetachedChildLeavesNoZombie) {
  const testing::TempFolder folder;
  const fs::path pid_file = folder / "pid";
  // The argument after the script becomes $0. The pid is written under another name and then
  // moved, so the loop below cannot find the file still empty.
  ASSERT_TRUE(start_detached(
      "/bin/sh", {"-c", "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", pid_file.string()},
      nullptr));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(pid_file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  std::string pid;
  std::ifstream(pid_file) >> pid;
  // With an empty pid the next loop would watch /proc itself, which does not go away.
  ASSERT_FALSE(pid.empty());
  while (fs::exists("/proc/" + pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(fs::exists("/proc/" + pid)) << "the child was not reaped";
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// In a child of the test: the limits hold and cannot be raised again.
TEST(ResourceLimitsTest, LimitsHoldAndCannotBeRaised) {
  // A lowered hard limit cannot be raised again without privileges, so it must not touch the test
  // process. The child leaves with _exit, which skips the exit handlers and buffers it shares with
  // the parent.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const bool limited = limit_own_resources({.address_space_bytes = 512ull << 20,
                                              .cpu_time = std::chrono::seconds(30),
                                              .no_core_dumps = true})
                             .has_value();
    // 1 GiB cannot fit in an address space of 512 MiB, so malloc has to return null.
    void* big = std::malloc(1ull << 30);
    rlimit raised{RLIM_INFINITY, RLIM_INFINITY};
    // Root may raise a hard limit, so this part counts as passed there without a try.
    const bool raise_refused = geteuid() == 0 || setrlimit(RLIMIT_AS, &raised) != 0;
    rlimit core{};
    getrlimit(RLIMIT_CORE, &core);
    _exit(limited && big == nullptr && raise_refused && core.rlim_max == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

TEST(ResourceLimitsTest, TheSoftLimitOfOpenFilesIsRaisedToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  // The soft limit of 64 set below must lie under the hard one, or there would be nothing to
  // raise.
  if (before.rlim_max != RLIM_INFINITY && before.rlim_max <= 64) {
    GTEST_SKIP() << "the hard limit leaves no room below it";
  }
  rlimit lowered = before;
  lowered.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  ASSERT_TRUE(raise_open_files_limit());
  rlimit raised{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &raised), 0);
  EXPECT_EQ(raised.rlim_max, before.rlim_max);
  if (before.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(raised.rlim_cur, before.rlim_max);
  } else {
    // With an unlimited hard limit the exact result is left open; it just has to be above the 64
    // it started from.
    EXPECT_GT(raised.rlim_cur, 64u);
  }
  // Once at the hard limit, raising again changes nothing.
  ASSERT_TRUE(raise_open_files_limit());
  rlimit again{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &again), 0);
  EXPECT_EQ(again.rlim_cur, raised.rlim_cur);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
}

}  // namespace
}  // namespace vandu::platform
