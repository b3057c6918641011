/*
 * Starts programs with posix_spawn and follows them to their end. spawn_child prepares the
 * optional pipe, the signal settings and the standard streams, then gives a Child the process id
 * and the pipe's read end. The caller drains that end with read_output and collects the result
 * with wait; a Child dropped before that is killed and waited for by its destructor.
 * start_detached leaves the waiting to a separate thread.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

extern char** environ;

namespace vandu::platform {
namespace {

// Sets the caller's variable to -1, so that a second call on it cannot close an unrelated
// descriptor that has since been given the same number.
void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Moves a descriptor above the standard streams, so that setting up the child's streams never
// overwrites it.
[[nodiscard]] std::expected<int, OsError> above_standard_streams(int fd) {
  if (fd > STDERR_FILENO) {
    return fd;
  }
  // When this process itself runs with a standard stream closed, a new descriptor can be 0, 1 or
  // 2; the duplicate gets the lowest free number from 3 up.
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  // The close below may change errno, so the result of fcntl is saved first.
  const int saved = errno;
  ::close(fd);
  if (moved < 0) {
    return std::unexpected(OsError::from_errno(saved));
  }
  return moved;
}

// posix_spawn's attribute and file-action objects, released however the start ends.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The posix_spawn functions return their error number instead of setting errno.
[[nodiscard]] std::expected<void, OsError> check(int rc) {
  if (rc != 0) {
    return std::unexpected(OsError::from_errno(rc));
  }
  return {};
}

}  // namespace

[[nodiscard]] std::expected<ReadOnlyFile, OsError> ReadOnlyFile::open(
    const std::filesystem::path& path) {
  int fd;
  do {
    // O_NONBLOCK keeps a named pipe from blocking the open; it is refused below.
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(OsError::last());
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int code = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return std::unexpected(OsError::refusal(code, path.string() + " is not a regular file"));
  }
  // Reads by the child block as reads of a file do.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  auto moved = above_standard_streams(fd);
  if (!moved) {
    return std::unexpected(moved.error());
  }
  return ReadOnlyFile(*moved);
}

ReadOnlyFile::~ReadOnlyFile() {
  close_fd(fd_);
}

// The source is left marked as waited for, so its destructor does not kill the process that the
// new object now owns.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_(std::exchange(other.output_, -1)),
      waited_(std::exchange(other.waited_, true)) {}

Child::~Child() {
  close_fd(output_);
  if (pid_ > 0 && !waited_) {
    kill();
    (void)wait();
  }
}

[[nodiscard]] std::expected<OutputEnd, OsError> Child::read_output(
    std::string& out, std::size_t limit, std::chrono::milliseconds timeout) {
  if (output_ < 0) {
    return std::unexpected(OsError::from_errno(EBADF));
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[65536];
  for (;;) {
    // The deadline is fixed once, so a child that trickles output cannot extend it. The cast drops
    // fractions: with 0.7 ms left the count is 0 and the call ends as TimedOut, leaving the pipe
    // open for another call.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return OutputEnd::TimedOut;
    }
    pollfd ready{output_, POLLIN, 0};
    // Capping a round at one minute keeps the count within poll's int. A silent child with a
    // timeout of 150,000 ms is polled for about 60,000, 60,000 and 30,000 ms.
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long>(left.count(), 60'000)));
    if (polled < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(OsError::last());
    }
    if (polled == 0) {
      continue;
    }
    const ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      return std::unexpected(OsError::last());
    }
    // End of file comes when every write end is closed, which can be later than the child's exit
    // if a process it started still holds the stream.
    if (n == 0) {
      close_fd(output_);
      return OutputEnd::Finished;
    }
    out.append(buffer, static_cast<std::size_t>(n));
    // The whole string is measured, including what it held before the call, and the bytes just
    // read stay in it. With a limit of 100,000, two reads of 65,536 leave 131,072 bytes and
    // TooLong.
    if (out.size() > limit) {
      close_fd(output_);
      return OutputEnd::TooLong;
    }
  }
}

void Child::kill() {
  // Once the child has been waited for, its id may belong to another process, so no signal is
  // sent.
  if (pid_ > 0 && !waited_) {
    // The child leads its own session, so its process group has its id.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
}

// A child that has filled its pipe blocks until somebody reads, so large captured output must be
// drained with read_output first, or this call does not return.
[[nodiscard]] std::expected<ExitStatus, OsError> Child::wait() {
  if (pid_ <= 0 || waited_) {
    return std::unexpected(OsError::from_errno(ECHILD));
  }
  int status = 0;
  rusage usage{};
  pid_t done;
  do {
    done = ::wait4(pid_, &status, 0, &usage);
  } while (done < 0 && errno == EINTR);
  if (done < 0) {
    return std::unexpected(OsError::last());
  }
  waited_ = true;
  close_fd(output_);
  ExitStatus result;
  result.exited = WIFEXITED(status);
  result.code = result.exited ? WEXITSTATUS(status) : 0;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // Linux reports ru_maxrss in units of 1,024 bytes.
  result.peak_memory_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  return result;
}

[[nodiscard]] std::expected<Child, OsError> spawn_child(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args,
                                                        const ChildOptions& options) {
  if (!program.is_absolute()) {
    return std::unexpected(
        OsError::refusal(EINVAL, program.string() + " is not an absolute program path"));
  }
  int output[2] = {-1, -1};
  if (options.capture_output) {
    if (::pipe2(output, O_CLOEXEC) != 0) {
      return std::unexpected(OsError::last());
    }
    for (int& end : output) {
      auto moved = above_standard_streams(end);
      if (!moved) {
        close_fd(output[0]);
        close_fd(output[1]);
        return std::unexpected(moved.error());
      }
      end = *moved;
    }
  }
  const auto fail = [&](OsError error) -> std::expected<Child, OsError> {
    close_fd(output[0]);
    close_fd(output[1]);
    return std::unexpected(std::move(error));
  };

  SpawnSetup setup;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // The braced list runs its calls from left to right before the loop looks at the first result.
  // The child performs the file actions in the order added, so closefrom comes last: earlier it
  // would close the input file and the pipe end before dup2 had copied them.
  for (int rc : {
           posix_spawnattr_setflags(
               &setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
           posix_spawnattr_setsigmask(&setup.attr, &none),
           posix_spawnattr_setsigdefault(&setup.attr, &all),
           options.standard_input != nullptr
               ? posix_spawn_file_actions_adddup2(&setup.actions, options.standard_input->fd(),
                                                  STDIN_FILENO)
               : posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null",
                                                  O_RDONLY, 0),
           options.capture_output
               ? posix_spawn_file_actions_adddup2(&setup.actions, output[1], STDOUT_FILENO)
               : posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null",
                                                  O_WRONLY, 0),
           posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY,
                                            0),
           posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1),
       }) {
    if (auto ok = check(rc); !ok) {
      return fail(ok.error());
    }
  }

  std::vector<std::string> arguments;
  arguments.reserve(args.size() + 1);
  arguments.push_back(program.string());
  arguments.insert(arguments.end(), args.begin(), args.end());
  // The pointers are taken after the last string has been added, since growing the vector could
  // move the strings and leave them dangling.
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (auto ok = check(
          ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ));
      !ok) {
    return fail(ok.error());
  }
  // While this process held a write end, read_output would never see the end of the stream.
  close_fd(output[1]);
  return Child(pid, output[0]);
}

[[nodiscard]] std::expected<void, OsError> start_detached(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args,
                                                          PanicLog log) {
  auto child = spawn_child(program, args);
  if (!child) {
    return std::unexpected(child.error());
  }
  // The closure keeps the Child alive until wait has returned; dropping it sooner would make the
  // destructor kill the program just started.
  spawn_thread(
      "reaper", [child = std::make_shared<Child>(std::move(*child))] { (void)child->wait(); },
      std::move(log))
      .detach();
  return {};
}

}  // namespace vandu::platform
