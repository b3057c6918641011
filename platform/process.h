// Starting other programs: the window starts the service, the tray starts the window, the
// service starts the picture-preview helper. A program is started by its absolute path with
// posix_spawn, in a session of its own, with its signals at their defaults, its standard
// streams on /dev/null unless the caller hands it a file or reads its output, and no other
// descriptor of ours. Every child is waited for, so none is left behind as a zombie.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/thread.h"

namespace vandu::platform {

// A regular file opened read-only, to be handed to a child as its standard input. The last
// name is never followed if it is a link, and anything that is not a regular file (a folder, a
// named pipe, a device) is refused.
class ReadOnlyFile {
 public:
  [[nodiscard]] static std::expected<ReadOnlyFile, OsError> open(const std::filesystem::path& path);

  ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile();

  int fd() const { return fd_; }

 private:
  explicit ReadOnlyFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

struct ChildOptions {
  const ReadOnlyFile* standard_input = nullptr;  // none: /dev/null
  bool capture_output = false;                   // false: standard output on /dev/null
};

struct ExitStatus {
  bool exited = false;  // ended by exit (else by a signal)
  int code = 0;         // the exit code, when it exited
  int signal = 0;       // the signal that ended it, otherwise
  std::uint64_t peak_memory_bytes = 0;

  bool success() const { return exited && code == 0; }
};

enum class OutputEnd { Finished, TooLong, TimedOut };

// A running child. Dropping one that was not waited for kills and waits for it.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // Appends the child's standard output to `out` until it ends (Finished), more than `limit`
  // bytes have come (TooLong; the rest is not read), or `timeout` has passed (TimedOut).
  [[nodiscard]] std::expected<OutputEnd, OsError> read_output(std::string& out, std::size_t limit,
                                                              std::chrono::milliseconds timeout);

  // Ends the child and everything in its session's process group at once.
  void kill();

  // Waits for the child to end.
  [[nodiscard]] std::expected<ExitStatus, OsError> wait();

 private:
  friend std::expected<Child, OsError> spawn_child(const std::filesystem::path&,
                                                   const std::vector<std::string>&,
                                                   const ChildOptions&);
  Child(pid_t pid, int output) : pid_(pid), output_(output) {}

  pid_t pid_ = -1;
  int output_ = -1;
  bool waited_ = false;
};

// Starts `program` (an absolute path) with `args` after its own name.
[[nodiscard]] std::expected<Child, OsError> spawn_child(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args,
                                                        const ChildOptions& options = {});

// Starts a program that lives on by itself, keeping nothing of it; a thread of its own waits
// for its end so that no zombie is left. `log` receives a fault of that thread.
[[nodiscard]] std::expected<void, OsError> start_detached(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args,
                                                          PanicLog log);

}  // namespace vandu::platform
