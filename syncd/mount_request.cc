#include "syncd/mount_request.h"

#include <fmt/format.h>

#include "core/crypto/unicode.h"
#include "platform/folder_identity.h"
#include "platform/path_info.h"
#include "syncd/folder_checks.h"
#include "syncd/start_sync.h"

namespace vandu {

namespace {

// The full check of `path`, and the other-account warning for `email` when one is given.
FolderCheck check_folder(DaemonState& state, std::string_view path, SyncMode mode,
                         const SessionRef& session) {
  FolderCheck check = check_sync_folder(path, mode, state.env, state.clock);
  // Without a session there is no e-mail to compare, so only the owner warning is left out.
  if (session) {
    if (auto owner = check_folder_owner(path, session->email(), state.env)) {
      check.warnings.push_back(std::move(*owner));
    }
  }
  return check;
}

// The folder that the user chose: a link named as the folder is followed once, here, since a
// pass never follows one in the synced folder's place.
std::string chosen_folder(std::string path) {
  auto kind = platform::entry_kind(path);
  if (kind && *kind == platform::EntryKind::Link) {
    if (auto resolved = platform::resolve_path(path)) {
      return resolved->string();
    }
  }
  return path;
}

// Puts one space between texts: "A." and "B." give "A. B.", and an empty list gives an empty
// string.
std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) {
    if (!all.empty()) {
      all += ' ';
    }
    all += text;
  }
  return all;
}

}  // namespace

Response handle_check_folder(Service& service, const CheckFolderRequest& request) {
  FolderCheck check =
      check_folder(service.state, request.local_path, request.mode, service.state.session.get());
  return FolderCheckResponse{std::move(check.problem), std::move(check.warnings)};
}

Response handle_mount(Service& service, const MountRequest& request) {
  DaemonState& state = service.state;
  const SessionRef session = state.session.get();
  if (!session) {
    return ErrorResponse{std::string(kLogInFirst)};
  }
  const FolderCheck check = check_folder(state, request.local_path, request.mode, session);
  if (check.problem) {
    state.log.line(fmt::format("refused to sync {}: {}", request.local_path, *check.problem));
    return ErrorResponse{*check.problem};
  }
  if (!request.confirmed && !check.warnings.empty()) {
    return ErrorResponse{
        fmt::format("{} Confirm in the Vandu window to go ahead.", joined(check.warnings))};
  }
  const std::string path = chosen_folder(trim_white_space(request.local_path));
  // None when the folder is yet to be made: the first pass makes it, and its identity is
  // recorded then.
  std::optional<platform::FolderIdentity> identity;
  if (auto found = platform::folder_identity(path)) {
    identity = *found;
  }
  std::optional<std::filesystem::path> previous;
  if (auto saved = state.settings.get().local_path; saved && *saved != path) {
    previous = *saved;
  }
  service.quick_access.spawn_pin_quick_access(path, std::move(previous));
  apply_mount(state, session->email(), path, request.mode, request.excluded,
              request.upload_new_only, identity);
  start_sync(state, session, path, request.mode, request.excluded, request.upload_new_only, false,
             identity);
  return OkResponse{};
}

void apply_mount(DaemonState& state, const std::string& account, const std::string& local_path,
                 SyncMode mode, const std::vector<std::string>& excluded, bool upload_new_only,
                 std::optional<platform::FolderIdentity> identity) {
  state.settings.with([&](Settings& settings) {
    settings.account = account;
    settings.local_path = local_path;
    settings.mode = mode;
    settings.excluded = excluded;
    settings.upload_new_only = upload_new_only;
    settings.folder_identity = identity;
    settings.enabled = true;
    settings.paused = false;
    if (auto saved = save_settings(settings, state.env); !saved) {
      state.log.line(fmt::format("could not save settings: {}", saved.error().text()));
    }
  });
}

}  // namespace vandu
