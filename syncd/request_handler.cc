/*
 * Turns one request into one response, choosing the code to run by the type the request variant
 * holds. Small requests are handled by the helpers here, while sign-in, mounting and status go to
 * functions of their own. They all work on the same Service: settings and the runner are changed
 * inside `with` callbacks, and flags tell the runner and the main thread what to do next, so a
 * reply often means "asked", not "done".
 */
#include "syncd/request_handler.h"

#include <fmt/format.h>

#include "core/sync_engine/remote_subfolders.h"
#include "syncd/mount_request.h"
#include "syncd/sign_in_request.h"
#include "syncd/status_builder.h"
#include "syncd/sync_commands.h"

namespace vandu {

namespace {

Response list_folders(Service& service, const ListFoldersRequest& request) {
  const SessionRef session = service.state.session.get();
  if (!session) {
    return ErrorResponse{std::string(kLogInFirst)};
  }
  auto names = list_remote_subfolders(*session, request.path);
  if (!names) {
    const std::string text = fmt_api_error(names.error());
    service.state.log.line(fmt::format("could not list folders under {}: {}", request.path, text));
    return ErrorResponse{text};
  }
  return FoldersResponse{std::move(*names)};
}

Response unmount(Service& service) {
  DaemonState& state = service.state;
  // The sync is told to stop first, before its folder loses the bookmark and the settings change.
  stop_sync(state);
  if (auto saved = state.settings.get().local_path) {
    service.quick_access.spawn_unpin_quick_access(*saved);
  }
  state.settings.with([&](Settings& settings) {
    // Only `enabled` is cleared; `local_path` stays, so the chosen folder is still known
    // afterwards. A failed save is logged and the reply is still Ok, as the sync has been asked to
    // stop by then.
    settings.enabled = false;
    if (auto saved = save_settings(settings, state.env); !saved) {
      state.log.line(fmt::format("could not save settings: {}", saved.error().text()));
    }
  });
  state.log.line("sync stop requested");
  return OkResponse{};
}

// Sets the runner's one-shot `flag` with a pass at once; `error` without a runner.
Response ask_runner(DaemonState& state, SharedFlag RunnerHandle::*flag, std::string_view line) {
  // The test for a runner and the stores share one callback, so the flags go to the very runner
  // that was found. The one-shot flag is set before `sync_now` and `changed`, so that a pass they
  // prompt finds it set. For a ResolveGuardRequest that means `restore_missing`, then `sync_now`,
  // then `changed`.
  const bool asked = state.runner.with([&](std::unique_ptr<RunnerHandle>& runner) {
    if (!runner) {
      return false;
    }
    ((*runner).*flag)->store(true);
    runner->sync_now->store(true);
    runner->changed->store(true);
    return true;
  });
  if (!asked) {
    return ErrorResponse{std::string(kNothingSyncing)};
  }
  state.log.line(line);
  return OkResponse{};
}

Response pause_or_resume(DaemonState& state, bool paused) {
  set_paused(state, paused);
  state.log.line(paused ? "syncing paused by the user" : "syncing resumed by the user");
  return OkResponse{};
}

Response set_autostart(Service& service, const SetAutostartRequest& request) {
  if (auto changed = switch_autostart(service, request.enabled); !changed) {
    return ErrorResponse{fmt::format("could not change the setting: {}", changed.error())};
  }
  service.state.log.line(fmt::format("start at sign-in: {}", request.enabled ? "true" : "false"));
  return OkResponse{};
}

}  // namespace

// Changes the system's setting first and the service's own flag only after that worked, so a
// failure leaves the flag at its earlier value.
[[nodiscard]] std::expected<void, std::string> switch_autostart(Service& service, bool enabled) {
  if (auto changed = service.autostart.set_autostart(enabled); !changed) {
    return std::unexpected(changed.error().text());
  }
  service.state.autostart.store(enabled);
  return {};
}

Response handle_request(Service& service, Request request) {
  DaemonState& state = service.state;
  // `kind` refers into `request`, which this function owns until the visit returns; a handler must
  // not keep a reference to it for later work.
  return std::visit(
      [&](auto& kind) -> Response {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, LoginRequest>) {
          return handle_login(service, kind);
        } else if constexpr (std::is_same_v<Kind, LogoutRequest>) {
          return handle_logout(service);
        } else if constexpr (std::is_same_v<Kind, MountRequest>) {
          return handle_mount(service, kind);
        } else if constexpr (std::is_same_v<Kind, CheckFolderRequest>) {
          return handle_check_folder(service, kind);
        } else if constexpr (std::is_same_v<Kind, ListFoldersRequest>) {
          return list_folders(service, kind);
        } else if constexpr (std::is_same_v<Kind, UnmountRequest>) {
          return unmount(service);
        } else if constexpr (std::is_same_v<Kind, ResolveGuardRequest>) {
          return ask_runner(state, &RunnerHandle::restore_missing,
                            "safety guard resolved: restoring missing items from the server");
        } else if constexpr (std::is_same_v<Kind, AcceptDeletionsRequest>) {
          return ask_runner(
              state, &RunnerHandle::accept_deletions,
              "mass delete confirmed by the user: moving the missing items to the web trash");
        } else if constexpr (std::is_same_v<Kind, SyncNowRequest>) {
          // Unlike the two requests above, this sets no one-shot flag; the refusal text comes from
          // sync_now itself.
          if (auto asked = sync_now(state); !asked) {
            return ErrorResponse{asked.error()};
          }
          return OkResponse{};
        } else if constexpr (std::is_same_v<Kind, PauseRequest>) {
          return pause_or_resume(state, true);
        } else if constexpr (std::is_same_v<Kind, ResumeRequest>) {
          return pause_or_resume(state, false);
        } else if constexpr (std::is_same_v<Kind, SetAutostartRequest>) {
          return set_autostart(service, kind);
        } else if constexpr (std::is_same_v<Kind, StatusRequest>) {
          return build_status(state);
        } else {
          // Makes a newly added request type a compile error until it has a branch of its own;
          // without this it would fall through and shut the service down.
          static_assert(std::is_same_v<Kind, ShutdownRequest>);
          // Only raises the flag and returns, since ending the process here would cut off the
          // reply; the main thread does the quitting.
          state.quit.set(true);
          return OkResponse{};
        }
      },
      request);
}

}  // namespace vandu
