// vandu-ui: the window that talks to the Vandu service. Start-up, in this order: one window per
// user (a second start asks the first to come forward and ends with status 0), the service made
// to answer (started beside this program when none does) before the window opens, then the
// window with the tray's icon until it closes. The service keeps running when the window closes.
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <span>

#include "desktop/icon.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/thread.h"
#include "ui/app.h"
#include "ui/ensure_service.h"
#include "ui/folder_dialog.h"
#include "ui/launch_options.h"
#include "ui/launcher.h"
#include "ui/server_address.h"
#include "ui/service_client.h"
#include "ui/single_instance.h"
#include "ui/test_input.h"
#include "ui/window_shell.h"
#include "ui/worker_requests.h"

#ifndef VANDU_DEFAULT_SERVER
#error "VANDU_DEFAULT_SERVER names the server that the window signs in at"
#endif

namespace vandu::ui {
namespace {

// Where the desktop's folder dialog programs are installed.
constexpr const char* kFolderDialogFolder = "/usr/bin";

void warn_line(std::string_view line) {
  fmt::print(stderr, "{}\n", line);
}

RgbaImage window_icon() {
  const IconPixels pixels = render_tray_icon();
  return RgbaImage{kIconSize, kIconSize, {pixels.begin(), pixels.end()}};
}

int run(const LaunchOptions& options) {
  const platform::Environment& env = platform::process_environment();
  std::optional<std::vector<InputStep>> input;
  if (options.input) {
    auto script = platform::read_file(*options.input);
    if (!script) {
      warn_line(fmt::format("vandu-ui: cannot read the test input {}: {}", options.input->string(),
                            script.error().text()));
      return 2;
    }
    auto steps = parse_test_input(*script);
    if (!steps) {
      warn_line(fmt::format("vandu-ui: {}: {}", options.input->string(), steps.error()));
      return 2;
    }
    input = std::move(*steps);
  }
  const platform::Clock& clock = platform::real_clock();

  // Without the lock (an unusable runtime folder) two windows may run side by side.
  const auto paths = window_instance_paths(env);
  std::optional<platform::FileLock> instance_lock;
  if (!paths) {
    warn_line(fmt::format("vandu-ui: running without the single-instance lock: {}", paths.error()));
  } else if (auto claim = claim_window_instance(*paths); !claim) {
    warn_line(fmt::format("vandu-ui: running without the single-instance lock: {}", claim.error()));
  } else if (!*claim) {
    if (options.screenshot) {
      warn_line("vandu-ui: another window of this user is open, so no screenshot is taken");
      return 1;
    }
    if (auto raised = ask_window_to_raise(paths->raise_socket, env.user_id()); !raised) {
      warn_line(fmt::format("vandu-ui: the open window could not be asked to come forward: {}",
                            raised.error()));
    }
    return 0;
  } else {
    instance_lock = std::move(**claim);
  }
  // A second start is heard from now on; the window comes forward once it is open.
  const auto raise = std::make_shared<RaiseSignal>();
  std::unique_ptr<RaiseListener> raise_listener;
  if (instance_lock) {
    auto listening = RaiseListener::start(
        paths->raise_socket, env.user_id(), [raise] { raise->post(); }, warn_line);
    if (listening) {
      raise_listener = std::move(*listening);
    } else {
      warn_line(fmt::format("vandu-ui: a second start cannot bring this window forward: {}",
                            listening.error()));
    }
  }

  const auto client = std::make_shared<PipeServiceClient>(env, warn_line);
  const auto launcher = std::make_shared<ProgramLauncher>(warn_line);
  ensure_service_running(*client, *launcher, clock);

  AppSettings settings{window_server_address(env, VANDU_DEFAULT_SERVER), default_local_folder(env),
                       platform::data_folder_path(env)};
  if (!settings.server_address) {
    warn_line(fmt::format("vandu-ui: {}", settings.server_address.error()));
  }
  WorkerRequestSink requests(client, launcher, clock, warn_line);
  ProgramFolderDialog folder_dialog(kFolderDialogFolder, warn_line);

  WindowOptions window;
  window.icon = window_icon();
  window.screenshot = options.screenshot;
  window.input = input;
  window.warn = warn_line;
  window.raise = raise;
  const auto ran = run_window_shell(window, [&](std::shared_ptr<Waker> waker) {
    return std::make_unique<App>(AppServices{requests, clock, *launcher, waker, &folder_dialog},
                                 settings);
  });
  if (!ran) {
    warn_line(fmt::format("vandu-ui: {}", ran.error()));
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace vandu::ui

int main(int argc, char** argv) {
  using namespace vandu;
  const auto options = ui::parse_launch_options(std::span<const char* const>(argv + 1, argc - 1));
  if (!options) {
    fmt::print(stderr, "vandu-ui: {}\n", options.error());
    return 2;
  }
  // A fault that cannot happen (a thread that cannot start) ends the program with a line.
  int status = 1;
  platform::run_guarded([&] { status = ui::run(*options); },
                        [](std::string_view line) { fmt::print(stderr, "vandu-ui: {}\n", line); });
  return status;
}
