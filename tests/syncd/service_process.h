// The real vandu-syncd program run by a test: in an environment of the test's own (HOME and the
// XDG folders inside a fresh folder, a pipe name of its own, no display, and a session bus only
// when the test started one), its standard error kept in a file beside them, asked through the
// same pipe client as the window, and ended by the test or waited for with a generous limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop/request.h"
#include "desktop/response.h"
#include "platform/environment.h"

namespace vandu::testing {

using ProcessEnvironment = std::map<std::string, std::string>;

// The folders of one service's world below `base`, and its environment.
struct ServiceWorld {
  // `pipe`: the VANDU_PIPE to set; none leaves it unset (the socket is then named by the
  // instance id, and an older service is looked for on the legacy name).
  explicit ServiceWorld(const std::filesystem::path& base,
                        std::optional<std::string> pipe = unique_pipe_name());

  static std::string unique_pipe_name();

  std::filesystem::path home() const { return base / "home"; }
  std::filesystem::path data() const { return base / "home/.local/share/Vandu"; }
  std::filesystem::path config() const { return base / "home/.config"; }
  std::filesystem::path runtime() const { return base / "runtime"; }
  std::filesystem::path errors() const { return base / "stderr.txt"; }

  // The environment as the service's libraries read it, for the test's own requests.
  platform::FakeEnvironment fake() const;
  // The service's pipe name in that environment.
  std::string pipe_name() const;
  // One exchange with the service; none when it does not answer.
  std::optional<Response> ask(const Request& request) const;
  // The text of every log file of the service.
  std::string log_text() const;
  bool logged(std::string_view line) const;

  std::filesystem::path base;
  ProcessEnvironment env;
};

// Waits until `done` holds, looking every few milliseconds; false after `limit`.
bool eventually_true(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(60));

class ServiceProcess {
 public:
  ServiceProcess(const ServiceWorld& world, const std::vector<std::string>& args = {},
                 const std::filesystem::path& program = VANDU_SYNCD_BINARY);
  ~ServiceProcess();  // kills it when it still runs
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Its exit status once it ended by exit; none when it was killed or is still running after
  // `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
  bool running();
  void kill_hard();

 private:
  pid_t pid_ = -1;
  std::optional<int> wait_status_;  // once it was waited for
};

}  // namespace vandu::testing
