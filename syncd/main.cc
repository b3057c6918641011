// vandu-syncd: the background service. Start-up, in this order: the command line (--uninstall
// cleans up and ends), the panic report, the soft limit of open descriptors raised to the hard
// one, one service per user, the hand-over from an older
// service on the legacy socket name, the socket, the shared state, then the socket's listener,
// the restore of the remembered sign-in and the account refresh on threads of their own, and
// finally the tray with GLib's main loop on the main thread until the service quits. Without a
// desktop (no session bus, no panel) the service runs on as a plain process that answers on
// its socket.
//
// The process ends only in quit_service, with _exit(0) after its last log line, so that no
// static destructor runs while the detached threads still work.
#include <fmt/format.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/api/address.h"
#include "desktop/pipe_client.h"
#include "desktop/pipe_name.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/internal_error.h"
#include "platform/resource_limits.h"
#include "platform/thread.h"
#include "syncd/account_refresh.h"
#include "syncd/daemon_state.h"
#include "syncd/pipe_server.h"
#include "syncd/request_handler.h"
#include "syncd/service_log.h"
#include "syncd/service_tray_actions.h"
#include "syncd/session_restore.h"
#include "syncd/startup.h"
#include "syncd/tray.h"
#include "syncd/uninstall.h"

#ifndef VANDU_DEFAULT_SERVER
#error "VANDU_DEFAULT_SERVER names the server that the service's web page link opens"
#endif

namespace vandu {
namespace {

// Start at sign-in where the user has no configuration folder: every change fails with why.
class NoAutostart final : public Autostart {
 public:
  explicit NoAutostart(platform::OsError why) : why_(std::move(why)) {}
  bool is_enabled() const override { return false; }
  std::expected<void, platform::OsError> set_autostart(bool) override {
    return std::unexpected(why_);
  }
  std::expected<void, platform::OsError> remove_autostart() override {
    return std::unexpected(why_);
  }

 private:
  platform::OsError why_;
};

// Bookmarks where the user has no configuration folder: nothing is pinned.
class NoQuickAccess final : public QuickAccess {
 public:
  explicit NoQuickAccess(platform::OsError why) : why_(std::move(why)) {}
  void spawn_pin_quick_access(std::filesystem::path,
                              std::optional<std::filesystem::path>) override {}
  void spawn_unpin_quick_access(std::filesystem::path) override {}
  std::expected<void, platform::OsError> unpin_quick_access(const std::filesystem::path&) override {
    return std::unexpected(why_);
  }

 private:
  platform::OsError why_;
};

std::unique_ptr<Autostart> user_autostart(const platform::Environment& env) {
  auto entry = AutostartEntry::for_user(env);
  if (!entry) {
    return std::make_unique<NoAutostart>(entry.error());
  }
  return std::make_unique<AutostartEntry>(std::move(*entry));
}

std::unique_ptr<QuickAccess> user_bookmarks(const platform::Environment& env, LogFunction log) {
  auto pins = BookmarkPins::for_user(env, std::move(log));
  if (!pins) {
    return std::make_unique<NoQuickAccess>(pins.error());
  }
  return std::move(*pins);
}

// The address that "Open Vandu on the web" opens before anybody signs in: VANDU_SERVER when it
// is set and allowed, else the build's.
std::string first_server_address(const platform::Environment& env) {
  if (auto chosen = env_non_empty(env, "VANDU_SERVER"); chosen && check_server_address(*chosen)) {
    return *chosen;
  }
  return VANDU_DEFAULT_SERVER;
}

int uninstall(const platform::Environment& env, bool remove_data) {
  const LogFunction quiet = [](std::string_view) {};
  std::unique_ptr<QuickAccess> bookmarks = user_bookmarks(env, quiet);
  std::unique_ptr<Autostart> autostart = user_autostart(env);
  uninstall_service(env, remove_data, *bookmarks, *autostart, &secret_service_keyring());
  return 0;
}

int run_service(const platform::Environment& env) {
  ServiceLog& log = service_log();
  const LogFunction log_line = [&log](std::string_view text) { log.line(text); };
  platform::install_panic_hook([&log](std::string_view text) { log.report(text); });
  // The listener serves a bounded number of connections, but the runner, the folder watcher and
  // the server's connections need descriptors too; the 1,024 that desktops leave is not much.
  if (auto raised = platform::raise_open_files_limit(); !raised) {
    log.line(fmt::format("could not raise the limit of open files: {}", raised.error().text()));
  }

  auto instance = claim_service_instance(env);
  if (instance && !*instance) {
    log.line(
        "syncd not started: another Vandu background service is already running for this "
        "user");
    return 0;
  }
  log.line("syncd starting");

  const platform::Clock& clock = platform::real_clock();
  if (!pipe_name_override(env)) {
    const PipeExchange exchange = [&env](std::string_view name, const Request& request) {
      return send_request(name, request, env);
    };
    if (!hand_over_from_older_service(exchange, clock, log_line)) {
      return 0;
    }
  }
  const std::string pipe_name = service_pipe_name(env);
  auto listener = open_service_pipe(env, pipe_name, clock);
  if (!listener) {
    log.line("syncd not started: " + listener.error());
    return 0;
  }

  std::unique_ptr<Autostart> autostart = user_autostart(env);
  std::unique_ptr<QuickAccess> bookmarks = user_bookmarks(env, log_line);
  DeviceProtection protection(env, &secret_service_keyring());
  DaemonState state(env, log, first_server_address(env), autostart->is_enabled(), clock);
  Service service{state, *autostart, *bookmarks, protection};

  PipeServer pipe(
      std::move(*listener),
      [&service](Request request) { return handle_request(service, std::move(request)); }, log,
      getuid());
  pipe.start();
  spawn_restore_session(state, protection).detach();
  spawn_account_refresh(state).detach();

  ServiceTrayActions actions(service);
  run_tray(actions, log_line);
  // run_tray returns only if quitting returned, which quit_service never does.
  throw platform::InternalError("the tray's loop cannot end here");
}

}  // namespace
}  // namespace vandu

int main(int argc, char** argv) {
  const vandu::platform::Environment& env = vandu::platform::process_environment();
  const vandu::ServiceArguments arguments =
      vandu::read_service_arguments(std::vector<std::string>(argv, argv + argc));
  if (arguments.uninstall) {
    return vandu::uninstall(env, arguments.remove_data);
  }
  return vandu::run_service(env);
}
