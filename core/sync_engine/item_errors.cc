/*
 * Sorts the error of a failed item into the pass summary: signed out, deferred, storage full,
 * passing error or lasting problem. The API or system error is first looked for directly and
 * inside a session error, and the tests then run in a fixed order in which the first match
 * decides.
 */
#include "core/sync_engine/item_errors.h"

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <string>

#include "core/progress/progress.h"

namespace vandu {
namespace {

// The operating-system error carried directly or inside a SessionError, if any.
const platform::OsError* carried_os_error(const SyncError& error) {
  // The returned pointer points into `error` and must not outlive it.
  if (error.kind == SyncError::Kind::Io) {
    return &error.io;
  }
  if (error.kind == SyncError::Kind::Session && error.session.kind == SessionError::Kind::Io) {
    return &error.session.io;
  }
  return nullptr;
}

bool in_use(const platform::OsError* os) {
  return os != nullptr && (os->code == EBUSY || os->code == ETXTBSY);
}

// A local file that went away between the scan and its upload: the next pass finds it gone, and
// nothing is wrong with it.
bool vanished_before_upload(const SyncError& error) {
  return error.kind == SyncError::Kind::Session && error.session.kind == SessionError::Kind::Io &&
         error.session.io.code == ENOENT;
}

bool passing_api_trouble(const ApiError* api) {
  if (api == nullptr) {
    return false;
  }
  if (api->kind == ApiError::Kind::Transport) {
    return true;
  }
  if (api->kind != ApiError::Kind::Server) {
    return false;
  }
  const std::uint16_t s = api->status;
  // Other server statuses, such as 400, are not passing and end up among the problems.
  return s == 408 || s == 429 || s >= 500 || s == 404 || s == 409;
}

bool passing_os_trouble(const platform::OsError* os) {
  if (os == nullptr) {
    return false;
  }
  const int c = os->code;
  return c == ECONNRESET || c == ECONNABORTED || c == ETIMEDOUT || c == EINTR;
}

// The user's wording for the system errors that have one.
std::optional<std::string_view> problem_wording(const platform::OsError* os) {
  if (os == nullptr) {
    return std::nullopt;
  }
  switch (os->code) {
    case ENAMETOOLONG:
      return kPathTooLongText;
    case EACCES:
    case EPERM:
      return "The system refused access to this item (permissions, or another program is "
             "protecting it)";
    case ENOSPC:
    case EDQUOT:
      return "The disk is full";
    case EILSEQ:
      return "The file system here does not allow this name";
    default:
      return std::nullopt;
  }
}

}  // namespace

const ApiError* carried_api_error(const SyncError& error) {
  if (error.kind == SyncError::Kind::Api) {
    return &error.api;
  }
  if (error.kind == SyncError::Kind::Session && error.session.kind == SessionError::Kind::Api) {
    return &error.session.api;
  }
  return nullptr;
}

// Goes by the server's code, not by the HTTP status.
bool is_quota_exceeded(const SyncError& error) {
  const ApiError* api = carried_api_error(error);
  return api != nullptr && api->kind == ApiError::Kind::Server && api->code == "quota_exceeded";
}

// Narrower than passing_api_trouble, which takes every transport error, transient or not.
bool is_server_unreachable(const SyncError& error) {
  const ApiError* api = carried_api_error(error);
  return api != nullptr && api->kind == ApiError::Kind::Transport && is_transient(*api);
}

bool record_item_error(SyncSummary& summary, std::string_view path, const SyncError& error,
                       const platform::Clock& clock) {
  const ApiError* api = carried_api_error(error);
  const std::string text = fmt_sync_error(error);
  // Tested first, since being signed out concerns more than this item; only this branch returns
  // true.
  if (api != nullptr && is_auth_failure(*api)) {
    summary.signed_out = true;
    summary.signed_out_reason = server_error_message(error);
    summary.errors.push_back(fmt::format("{}: {}", path, text));
    return true;
  }
  const platform::OsError* os = carried_os_error(error);
  // Only counted: no error text is kept for these.
  if (in_use(os) || vanished_before_upload(error)) {
    ++summary.deferred;
    return false;
  }
  // Must come before the passing errors, or a quota reply with status 409 or 507 would be listed
  // as one. The flag keeps the warning single however many items fail this way.
  if (is_quota_exceeded(error)) {
    if (!summary.storage_full) {
      summary.storage_full = true;
      summary.warnings.emplace_back(kStorageFullWarning);
    }
    return false;
  }
  // These go to the errors and the activity log, while what remains below goes to the problems: a
  // 503 is an error here, a full disk a problem.
  if (passing_api_trouble(api) || passing_os_trouble(os)) {
    log_activity(summary.activity, summary.recent.get(), ActivityKind::Error, std::string(path),
                 text, clock);
    summary.errors.push_back(fmt::format("{}: {}", path, text));
    return false;
  }
  const std::optional<std::string_view> wording = problem_wording(os);
  // Without a wording of its own, as for an error that carries no system error, the general text
  // is used.
  summary.problems.push_back(
      SyncProblem{std::string(path), wording ? std::string(*wording) : text});
  return false;
}

}  // namespace vandu
