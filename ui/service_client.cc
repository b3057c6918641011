// The window's exchanges with the service over the pipe client of the desktop library.
#include "ui/service_client.h"

#include <fmt/format.h>

#include "desktop/pipe_client.h"
#include "desktop/pipe_name.h"

namespace vandu::ui {

namespace {

// Failures of the connection itself, after which the legacy name is worth a try.
bool failed_to_connect(PipeError::Kind kind) {
  // Sends a request to the service's pipe and turns pipe errors into the fewer kinds that the
  // window shows. request_service tries the legacy name when the usual one cannot be connected to;
  // ipc_error_of then maps the failure, and ipc_error_text words it.
  switch (kind) {
    case PipeError::Kind::BadName:
    case PipeError::Kind::NotRunning:
    case PipeError::Kind::ForeignPeer:
    case PipeError::Kind::Unreachable:
      return true;
    // A connection was made in these cases, so the request may have arrived; sending it again
    // could carry it out twice.
    case PipeError::Kind::NoAnswer:
    case PipeError::Kind::Io:
    case PipeError::Kind::BadReply:
      return false;
  }
  return false;
}

void tell_unreachable(const PipeError& error, const WarnLine& warn) {
  if (warn) {
    warn(fmt::format("vandu-ui: cannot reach the service: {}", error.text()));
  }
}

}  // namespace

std::string ipc_error_text(const IpcError& error) {
  switch (error.kind) {
    case IpcError::Kind::NotRunning:
      return std::string(kServiceNotRunning);
    case IpcError::Kind::NoAnswer:
      return std::string(kServiceDidNotAnswer);
    case IpcError::Kind::PipeFailure:
      return error.message;
  }
  return error.message;
}

IpcError ipc_error_of(const PipeError& error, const WarnLine& warn) {
  switch (error.kind) {
    case PipeError::Kind::NotRunning:
      return IpcError::not_running();
    // Shown to the user as a service that is not running; the actual cause goes only to the
    // warning line.
    case PipeError::Kind::ForeignPeer:
    case PipeError::Kind::Unreachable:
      tell_unreachable(error, warn);
      return IpcError::not_running();
    case PipeError::Kind::NoAnswer:
      return IpcError::no_answer();
    case PipeError::Kind::BadName:
    case PipeError::Kind::Io:
    case PipeError::Kind::BadReply:
      return IpcError::failure(error.text());
  }
  return IpcError::failure(error.text());
}

[[nodiscard]] std::expected<Response, IpcError> request_service(const Request& request,
                                                                const platform::Environment& env,
                                                                const WarnLine& warn) {
  // A name set by override is used alone: the legacy pipe is not tried after it.
  const auto override_name = pipe_name_override(env);
  auto reply = send_request(override_name ? *override_name : service_pipe_name(env), request, env);
  if (reply) {
    return std::move(*reply);
  }
  if (!override_name && failed_to_connect(reply.error().kind)) {
    auto legacy = send_request(kLegacyPipeName, request, env);
    if (legacy) {
      return std::move(*legacy);
    }
    // Of the legacy attempt's failures only this one is told, as a warning.
    if (legacy.error().kind == PipeError::Kind::ForeignPeer) {
      tell_unreachable(legacy.error(), warn);
    }
  }
  // The first attempt's error is the one returned, even when the legacy name failed differently.
  return std::unexpected(ipc_error_of(reply.error(), warn));
}

}  // namespace vandu::ui
