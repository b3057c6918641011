// The window's end of the service's socket: one request, one connection, one reply. The socket's
// name is worked out afresh for every request (VANDU_PIPE, else "vandu-syncd-{instance id}");
// without the override a failed connection is tried once more on the legacy name "vandu-syncd",
// and when that fails too the first failure is the one reported.
//
// The window knows three failures: the service is not running (no connection could be made: the
// frame update recognises exactly its text), the service did not answer within the exchange's
// time limit ("the Vandu background service did not answer": it is there, so the window stays
// open and goes on polling), and any other fault, reported by the fault's own text. A socket
// served by another user counts as not running, with a line on standard error. A service that
// did not answer is not tried again on the legacy name.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/pipe_error.h"
#include "desktop/request.h"
#include "desktop/response.h"
#include "platform/environment.h"

namespace vandu::ui {

// Hears the lines meant for standard error.
using WarnLine = std::function<void(std::string_view line)>;

inline constexpr std::string_view kServiceNotRunning = "the Vandu background service isn't running";

struct IpcError {
  enum class Kind {
    NotRunning,   // no connection could be made to the service's socket
    NoAnswer,     // the exchange ran out of time
    PipeFailure,  // anything later, or a socket name that cannot be used
  };
  Kind kind = Kind::NotRunning;
  std::string message;  // PipeFailure: the fault's own text

  static IpcError not_running() { return {Kind::NotRunning, {}}; }
  static IpcError no_answer() { return {Kind::NoAnswer, {}}; }
  static IpcError failure(std::string text) { return {Kind::PipeFailure, std::move(text)}; }
};

// "the Vandu background service isn't running", "the Vandu background service did not answer",
// or the fault's text.
std::string ipc_error_text(const IpcError& error);

// What a failed exchange means to the window. Foreign and unreachable sockets are told to `warn`.
IpcError ipc_error_of(const PipeError& error, const WarnLine& warn);

// Blocks until the service has answered or the exchange has failed.
[[nodiscard]] std::expected<Response, IpcError> request_service(const Request& request,
                                                                const platform::Environment& env,
                                                                const WarnLine& warn);

// request_service behind an interface, so that start-up and the workers can be driven in tests.
class ServiceClient {
 public:
  virtual ~ServiceClient() = default;
  // Thread-safe; blocks.
  [[nodiscard]] virtual std::expected<Response, IpcError> request(const Request& request) const = 0;
};

class PipeServiceClient final : public ServiceClient {
 public:
  // `env` must outlive the client.
  PipeServiceClient(const platform::Environment& env, WarnLine warn)
      : env_(env), warn_(std::move(warn)) {}
  [[nodiscard]] std::expected<Response, IpcError> request(const Request& request) const override {
    return request_service(request, env_, warn_);
  }

 private:
  const platform::Environment& env_;
  WarnLine warn_;
};

}  // namespace vandu::ui
