/*
 * Carries one request to the service and brings its reply back, turning each failure into a
 * PipeError kind the caller can act on. Both public entry points fix an absolute deadline first
 * and then run the same exchange, one finding the socket from a pipe name and the other taking its
 * path. The exchange connects, checks the listener's user, writes the line, and reads and parses
 * the reply, stopping at the first failure. The stream is local to the exchange, so every request
 * makes a new connection.
 */
#include "desktop/pipe_client.h"

#include <fmt/format.h>

#include <cerrno>
#include <type_traits>
#include <variant>

#include "core/crypto/secret.h"
#include "desktop/pipe_line.h"
#include "desktop/pipe_name.h"
#include "platform/clock.h"
#include "platform/unix_socket.h"

namespace vandu {

namespace {

PipeError no_answer() {
  return PipeError::of(PipeError::Kind::NoAnswer, std::string(kServiceDidNotAnswer));
}

// A stream that ran out of time is the service not answering, whatever step it was in.
PipeError as_seen(PipeError error) {
  return error.kind == PipeError::Kind::NoAnswer ? no_answer() : std::move(error);
}

platform::MonoTime deadline_of(const Request& request,
                               std::optional<std::chrono::milliseconds> time_limit) {
  // Connecting, writing and reading share this one point in time: if connecting uses 4 of 10
  // seconds, 6 remain for the rest. The clock is monotonic, so setting the system time does not
  // move it.
  return platform::real_clock().monotonic_now() + time_limit.value_or(exchange_time_limit(request));
}

[[nodiscard]] std::expected<platform::UnixStream, PipeError> connect_to(
    const std::filesystem::path& path, unsigned uid, platform::MonoTime deadline) {
  auto stream = platform::UnixStream::connect(path, deadline);
  if (!stream) {
    const int code = stream.error().code;
    if (code == ETIMEDOUT) {
      return std::unexpected(no_answer());
    }
    // ENOENT means there is no socket file, ECONNREFUSED that a file is there but nobody listens,
    // as after a crash. Other codes, such as EACCES, don't show that the service is down.
    const bool nobody = code == ENOENT || code == ECONNREFUSED;
    return std::unexpected(PipeError::os(
        nobody ? PipeError::Kind::NotRunning : PipeError::Kind::Unreachable, stream.error()));
  }
  auto peer = stream->peer_uid();
  if (!peer) {
    return std::unexpected(PipeError::os(PipeError::Kind::Unreachable, peer.error()));
  }
  // This must come before anything is written, since a login request carries a password.
  if (*peer != uid) {
    return std::unexpected(PipeError::of(
        PipeError::Kind::ForeignPeer,
        fmt::format("the socket {} is served by another user (uid {})", path.string(), *peer)));
  }
  return std::move(*stream);
}

[[nodiscard]] std::expected<Response, PipeError> exchange(const std::filesystem::path& socket_path,
                                                          const Request& request, unsigned uid,
                                                          platform::MonoTime deadline) {
  auto stream = connect_to(socket_path, uid, deadline);
  if (!stream) {
    return std::unexpected(stream.error());
  }
  std::string text = request_text(request);
  auto written = write_line(*stream, text);
  // Wiped before the result is looked at, so that a failed write leaves no password in this text
  // either.
  wipe(text);
  if (!written) {
    return std::unexpected(as_seen(written.error()));
  }
  // The limit counts the "\n" too, so the longest reply text ending in one is 16,777,215 bytes.
  LineReader reader(*stream, kMaxPipeReplyBytes);
  std::string line;
  auto read = reader.read_line(line);
  if (!read) {
    return std::unexpected(as_seen(read.error()));
  }
  // Zero means the stream ended before any byte; a reply that ends without "\n" still goes on to
  // be parsed.
  if (*read == 0) {
    return std::unexpected(PipeError::of(PipeError::Kind::Io, "connection closed"));
  }
  auto response = read_response(without_trailing_white_space(line));
  if (!response) {
    return std::unexpected(PipeError::of(PipeError::Kind::BadReply, std::move(response.error())));
  }
  return std::move(*response);
}

}  // namespace

std::chrono::milliseconds exchange_time_limit(const Request& request) {
  return std::visit(
      [](const auto& kind) -> std::chrono::milliseconds {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, LoginRequest>) {
          return kLoginExchangeTime;
        } else if constexpr (std::is_same_v<Kind, LogoutRequest> ||
                             std::is_same_v<Kind, ListFoldersRequest>) {
          return kServerExchangeTime;
        } else if constexpr (std::is_same_v<Kind, CheckFolderRequest> ||
                             std::is_same_v<Kind, MountRequest>) {
          return kFolderExchangeTime;
        } else {
          // A request type not named above lands here without a compile error, so a new one that
          // waits on the server needs its own branch.
          return kQuickExchangeTime;
        }
      },
      request);
}

[[nodiscard]] std::expected<Response, PipeError> send_request(
    std::string_view pipe_name, const Request& request, const platform::Environment& env,
    std::optional<std::chrono::milliseconds> time_limit) {
  // Making the runtime folder on the way counts against the limit too.
  const platform::MonoTime deadline = deadline_of(request, time_limit);
  auto path = pipe_path(env, pipe_name);
  if (!path) {
    return std::unexpected(path.error());
  }
  return exchange(*path, request, env.user_id(), deadline);
}

[[nodiscard]] std::expected<Response, PipeError> send_request_at(
    const std::filesystem::path& socket_path, const Request& request, unsigned uid,
    std::optional<std::chrono::milliseconds> time_limit) {
  return exchange(socket_path, request, uid, deadline_of(request, time_limit));
}

}  // namespace vandu
