// Runs the real `vandu` binary for a test, in an environment of the test's own (data and
// temporary folders in a fresh folder, never the real home), either on pipes without a
// controlling terminal, or on a pseudo-terminal that the test types into.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vandu::cli::testing {

// How a run ended: the exit status, or the signal that ended it.
struct Ended {
  std::optional<int> status;
  std::optional<int> signal;
};

struct Finished {
  Ended ended;
  std::string out;
  std::string err;
  int status() const { return ended.status.value_or(-1); }
};

using Environment = std::map<std::string, std::string>;

// The child's whole environment: LOCALAPPDATA, TMPDIR and HOME in folders below `base` (made
// here), plus PATH; nothing else of the test's environment is passed on.
Environment private_environment(const std::filesystem::path& base);

// Runs vandu with `args`, standard input fed from `input` and then closed, and no controlling
// terminal (so the hidden prompt has none to open), in `folder` when one is given.
Finished run_vandu(const std::vector<std::string>& args, const Environment& env,
                   const std::string& input = {}, const std::filesystem::path& folder = {});

// vandu on a pseudo-terminal: standard input, standard output and the controlling terminal are
// the terminal's; standard error goes to a pipe of its own.
class TerminalRun {
 public:
  TerminalRun(const std::vector<std::string>& args, const Environment& env);
  ~TerminalRun();
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  // Reads the terminal until everything read so far contains `text`; false after `limit`.
  bool wait_for(const std::string& text,
                std::chrono::milliseconds limit = std::chrono::seconds(30));
  void type(const std::string& text);
  // Whether the terminal currently echoes what is typed.
  bool echo_on() const;
  // Waits for the process to end, reading the rest of its output.
  Ended finish();

  const std::string& screen() const { return screen_; }
  const std::string& err() const { return err_; }

 private:
  void read_available(int timeout_ms);

  int master_ = -1;
  int slave_ = -1;
  int err_pipe_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  std::string err_;
};

}  // namespace vandu::cli::testing
