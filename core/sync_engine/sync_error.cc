/*
 * Turns a sync error into names, texts and answers by looking at its kind and reading only the
 * member that belongs to it. The other members keep their default values, so reading them would
 * give a meaningless result. Session and API errors are passed on to their own formatters.
 */
#include "core/sync_engine/sync_error.h"

#include <fmt/format.h>

namespace vandu {

std::string_view sync_error_kind_name(SyncError::Kind kind) {
  switch (kind) {
    case SyncError::Kind::Session:
      return "Session";
    case SyncError::Kind::Api:
      return "Api";
    case SyncError::Kind::Io:
      return "Io";
    case SyncError::Kind::State:
      return "State";
    case SyncError::Kind::DiskFull:
      return "DiskFull";
  }
  // Reached only by a value outside the enum; without a default case, compilers can warn when a
  // new kind is not handled.
  return {};
}

std::string fmt_sync_error(const SyncError& error) {
  switch (error.kind) {
    case SyncError::Kind::Session:
      return fmt_session_error(error.session);
    case SyncError::Kind::Api:
      return fmt_api_error(error.api);
    case SyncError::Kind::Io:
      return fmt::format("io error: {}", error.io.text());
    case SyncError::Kind::State:
      return fmt::format("state file error: {}", error.text);
    case SyncError::Kind::DiskFull:
      return error.text;
  }
  return {};
}

std::optional<std::string> sync_error_cause(const SyncError& error) {
  switch (error.kind) {
    case SyncError::Kind::Io:
      return error.io.text();
    case SyncError::Kind::Session:
      return session_error_cause(error.session);
    default:
      // Api, State and DiskFull errors name no separate cause.
      return std::nullopt;
  }
}

std::optional<std::string> server_error_message(const SyncError& error) {
  // Points into the error passed in, whichever of the two places holds the API error; the text is
  // copied on return.
  const ApiError* api = nullptr;
  if (error.kind == SyncError::Kind::Api) {
    api = &error.api;
  } else if (error.kind == SyncError::Kind::Session &&
             error.session.kind == SessionError::Kind::Api) {
    api = &error.session.api;
  }
  if (api == nullptr || api->kind != ApiError::Kind::Server || api->message.empty()) {
    return std::nullopt;
  }
  return api->message;
}

bool is_cancellation(const SyncError& error) {
  return error.kind == SyncError::Kind::Session &&
         error.session.kind == SessionError::Kind::Cancelled;
}

}  // namespace vandu
