/*
 * Sends one request over a Unix socket and reads one line in reply, with a new connection for each
 * call. send_request finds the socket's path and passes on to send_request_at, which connects,
 * writes, reads and parses in turn, each failure becoming a PipeError.
 */
#include "desktop/pipe_client.h"

#include <fmt/format.h>

#include <cerrno>

#include "core/crypto/secret.h"
#include "desktop/pipe_line.h"
#include "desktop/pipe_name.h"
#include "platform/unix_socket.h"

namespace vandu {

namespace {

std::expected<platform::UnixStream, PipeError> connect_to(const std::filesystem::path& path,
                                                          unsigned uid) {
  auto stream = platform::UnixStream::connect(path);
  if (!stream) {
    const int code = stream.error().code;
    // ENOENT means there is no socket file, ECONNREFUSED that one exists but nobody listens on it.
    // Both count as not running; other codes mean unreachable.
    const bool nobody = code == ENOENT || code == ECONNREFUSED;
    return std::unexpected(PipeError::os(
        nobody ? PipeError::Kind::NotRunning : PipeError::Kind::Unreachable, stream.error()));
  }
  auto peer = stream->peer_uid();
  if (!peer) {
    return std::unexpected(PipeError::os(PipeError::Kind::Unreachable, peer.error()));
  }
  // Checked before the stream is handed back, so no request text goes to a process of another
  // user.
  if (*peer != uid) {
    return std::unexpected(PipeError::of(
        PipeError::Kind::ForeignPeer,
        fmt::format("the socket {} is served by another user (uid {})", path.string(), *peer)));
  }
  return std::move(*stream);
}

}  // namespace

std::expected<Response, PipeError> send_request(std::string_view pipe_name, const Request& request,
                                                const platform::Environment& env) {
  auto path = pipe_path(env, pipe_name);
  if (!path) {
    return std::unexpected(path.error());
  }
  return send_request_at(*path, request, env.user_id());
}

std::expected<Response, PipeError> send_request_at(const std::filesystem::path& socket_path,
                                                   const Request& request, unsigned uid) {
  auto stream = connect_to(socket_path, uid);
  if (!stream) {
    return std::unexpected(stream.error());
  }
  std::string text = request_text(request);
  auto written = write_line(*stream, text);
  // Wiped before the result is looked at, so the text is cleared when the write failed too.
  wipe(text);
  if (!written) {
    return std::unexpected(written.error());
  }
  LineReader reader(*stream, kMaxPipeReplyBytes);
  std::string line;
  auto read = reader.read_line(line);
  if (!read) {
    return std::unexpected(read.error());
  }
  // Nothing at all was read, which is reported as a closed connection and not as a bad reply.
  if (*read == 0) {
    return std::unexpected(PipeError::of(PipeError::Kind::Io, "connection closed"));
  }
  auto response = read_response(without_trailing_white_space(line));
  if (!response) {
    return std::unexpected(PipeError::of(PipeError::Kind::BadReply, std::move(response.error())));
  }
  return std::move(*response);
}

}  // namespace vandu
