// The real vandu-ui program run by a test: in an environment of the test's own (data, runtime
// and temporary folders in a fresh folder, a pipe name of its own; the display of the test), its
// standard error read, ended by the test or waited for with a generous limit. Beside it the
// test service of this build (tests/ui/stub_service.cc), started in the same environment.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vandu::ui::testing {

using Environment = std::map<std::string, std::string>;

// Folders below `base` (made here) for LOCALAPPDATA, XDG_RUNTIME_DIR, TMPDIR and HOME, a
// VANDU_PIPE of its own, the test service's request log in `base`, PATH, the display and
// sanitizer settings of the test's own environment, Mesa's software renderer, and no leak check
// in the window program (see window_environment).
Environment window_environment(const std::filesystem::path& base);

// Waits until `done` holds, checking every few milliseconds; false after a generous limit.
bool eventually_true(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(60));

// The vandu-ui and test service programs of this build.
std::filesystem::path ui_program();
std::filesystem::path stub_service_program();

struct Ended {
  std::optional<int> status;  // none when it ended by a signal or did not end in time
  std::string err;
};

class UiProcess {
 public:
  UiProcess(const std::vector<std::string>& args, const Environment& env,
            const std::filesystem::path& program = ui_program());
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
Ended run_ui(const std::vector<std::string>& args, const Environment& env,
             const std::filesystem::path& program = ui_program());

// The test service in a window's environment, answering once the constructor returns (else the
// test fails). It is asked to end when it is dropped.
class StubService {
 public:
  explicit StubService(const Environment& env,
                       const std::filesystem::path& program = stub_service_program());
  ~StubService();
  StubService(const StubService&) = delete;
  StubService& operator=(const StubService&) = delete;

  // Whether a service answers `status` on the environment's socket.
  static bool answers(const Environment& env);
  // Asks the service of the environment to end; whether it said yes.
  static bool shut_down(const Environment& env);
  // The names of the requests that the service has heard, in order.
  static std::vector<std::string> requests(const Environment& env);
  // The requests heard, in order, each as its name, a blank and its JSON text (secrets hidden).
  static std::vector<std::string> request_lines(const Environment& env);

 private:
  Environment env_;
  std::optional<UiProcess> process_;
};

}  // namespace vandu::ui::testing
