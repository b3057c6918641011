// The real vandu-ui program run by a test: in an environment of the test's own (data, runtime
// and temporary folders in a fresh folder; the display of the test), its standard error read,
// ended by the test or waited for with a generous limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vandu::ui::testing {

using Environment = std::map<std::string, std::string>;

// Folders below `base` (made here) for LOCALAPPDATA, XDG_RUNTIME_DIR, TMPDIR and HOME, PATH, the
// display and sanitizer settings of the test's own environment, Mesa's software renderer, and no
// leak check in the window program (see window_environment).
Environment window_environment(const std::filesystem::path& base);

struct Ended {
  std::optional<int> status;  // none when it ended by a signal or did not end in time
  std::string err;
};

class UiProcess {
 public:
  UiProcess(const std::vector<std::string>& args, const Environment& env);
  ~UiProcess();  // kills it when it is still running
  UiProcess(const UiProcess&) = delete;
  UiProcess& operator=(const UiProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for it to end, reading its standard error.
  Ended wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  std::string err_text_;
};

// Runs it to the end.
Ended run_ui(const std::vector<std::string>& args, const Environment& env);

}  // namespace vandu::ui::testing
