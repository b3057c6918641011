#include "syncd/pipe_server.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "core/crypto/secret.h"
#include "desktop/pipe_line.h"
#include "desktop/pipe_name.h"
#include "platform/internal_error.h"
#include "platform/thread.h"

namespace vandu {

// The connections being served, so that the accept loop can wait for room and stop() can end
// them and wait for their threads.
struct PipeServer::Connections {
  std::mutex mu;
  std::condition_variable idle;  // a connection ended, or stop() began
  std::set<platform::UnixStream*> open;
  std::size_t running = 0;
  bool stopping = false;
};

namespace {

constexpr std::chrono::milliseconds kAcceptPause{100};

void reply(platform::UnixStream& stream, const Response& response, const PipeServerLimits& limits) {
  stream.set_deadline(platform::real_clock().monotonic_now() + limits.reply_time);
  // A client that vanished before its reply, or that does not read it, only makes this write
  // fail.
  static_cast<void>(write_line(stream, response_text(response)));
}

void bad_request(platform::UnixStream& stream, ServiceLog& log, std::string_view why,
                 const PipeServerLimits& limits) {
  log.line(fmt::format("bad request: {}", why));
  reply(stream, ErrorResponse{std::string(kRequestNotUnderstood)}, limits);
}

// The request line, wiped however serving ends: it may hold a password.
struct RequestLine {
  std::string text;
  RequestLine() = default;
  RequestLine(const RequestLine&) = delete;
  RequestLine& operator=(const RequestLine&) = delete;
  ~RequestLine() { wipe(text); }
};

}  // namespace

[[nodiscard]] std::expected<platform::UnixListener, PipeError> open_pipe_listener(
    const platform::Environment& env, std::string_view pipe_name) {
  auto path = pipe_path(env, pipe_name);
  if (!path) {
    return std::unexpected(path.error());
  }
  auto listener = platform::UnixListener::listen(*path, pipe_lock_path(*path));
  if (!listener) {
    return std::unexpected(PipeError::os(PipeError::Kind::Io, listener.error()));
  }
  return std::move(*listener);
}

void serve_connection(platform::UnixStream& stream, unsigned uid, const RequestHandler& handler,
                      ServiceLog& log, const PipeServerLimits& limits) {
  auto peer = stream.peer_uid();
  if (!peer || *peer != uid) {
    log.line(peer ? fmt::format("pipe: dropped a connection from another user (uid {})", *peer)
                  : fmt::format("pipe: dropped a connection: {}", peer.error().text()));
    return;
  }
  stream.set_deadline(platform::real_clock().monotonic_now() + limits.request_time);
  LineReader reader(stream);
  RequestLine line;
  auto read = reader.read_line(line.text);
  if (!read && read.error().kind == PipeError::Kind::NoAnswer) {
    log.line("pipe: closed a connection that sent no whole request in time");
    return;
  }
  if (!read) {
    bad_request(stream, log, read.error().text(), limits);
    return;
  }
  if (*read == 0) {
    bad_request(stream, log, "connection closed", limits);
    return;
  }
  auto request = read_request(without_trailing_white_space(line.text));
  wipe(line.text);
  if (!request) {
    bad_request(stream, log, request.error(), limits);
    return;
  }
  reply(stream, handler(std::move(*request)), limits);
}

PipeServer::PipeServer(platform::UnixListener listener, RequestHandler handler, ServiceLog& log,
                       unsigned uid, ThreadStarter starter, const platform::Clock& clock,
                       PipeServerLimits limits)
    : listener_(std::move(listener)),
      handler_(std::move(handler)),
      log_(log),
      uid_(uid),
      starter_(std::move(starter)),
      clock_(clock),
      limits_(limits),
      connections_(std::make_shared<Connections>()) {
  if (!starter_) {
    starter_ = [&log](std::function<void()> body) -> std::expected<void, std::string> {
      try {
        platform::spawn_thread("pipe-connection", std::move(body), [&log](std::string_view text) {
          log.report(text);
        }).detach();
        return {};
      } catch (const platform::InternalError& e) {
        return std::unexpected(std::string(e.what()));
      }
    };
  }
}

PipeServer::~PipeServer() {
  stop();
}

void PipeServer::start() {
  thread_ = platform::spawn_thread(
      "pipe-listener", [this] { accept_loop(); },
      [this](std::string_view text) { log_.report(text); });
}

void PipeServer::stop() {
  {
    std::lock_guard lock(connections_->mu);
    connections_->stopping = true;
    connections_->idle.notify_all();  // an accept loop waiting for room
  }
  listener_.stop();
  if (thread_.joinable()) {
    thread_.join();
  }
  std::unique_lock lock(connections_->mu);
  for (platform::UnixStream* stream : connections_->open) {
    stream->shut_down();
  }
  connections_->idle.wait(lock, [this] { return connections_->running == 0; });
}

bool PipeServer::wait_for_room() {
  std::unique_lock lock(connections_->mu);
  connections_->idle.wait(lock, [this] {
    return connections_->stopping || connections_->running < limits_.connections;
  });
  return !connections_->stopping;
}

void PipeServer::accept_loop() {
  log_.line("ipc listening");
  while (wait_for_room()) {
    auto next = listener_.accept();
    if (!next) {
      clock_.sleep_for(kAcceptPause);
      continue;
    }
    if (!*next) {
      return;
    }
    start_connection(std::move(**next));
  }
}

void PipeServer::start_connection(platform::UnixStream stream) {
  auto connection = std::make_shared<platform::UnixStream>(std::move(stream));
  {
    std::lock_guard lock(connections_->mu);
    ++connections_->running;
  }
  // The thread holds what it uses by shared reference, the log and handler included through the
  // server, which stop() keeps alive until every connection is done.
  auto body = [connections = connections_, connection, this] {
    {
      std::lock_guard lock(connections->mu);
      connections->open.insert(connection.get());
      if (connections->stopping) {
        connection->shut_down();
      }
    }
    // Done, however serving ended (a handler's exception included).
    struct Leave {
      Connections& connections;
      platform::UnixStream* stream;
      ~Leave() {
        std::lock_guard lock(connections.mu);
        connections.open.erase(stream);
        --connections.running;
        connections.idle.notify_all();
      }
    } leave{*connections, connection.get()};
    serve_connection(*connection, uid_, handler_, log_, limits_);
  };
  auto started = starter_(body);
  if (!started) {
    log_.line(fmt::format("could not serve a pipe connection: {}", started.error()));
    std::lock_guard lock(connections_->mu);
    --connections_->running;
    connections_->idle.notify_all();
  }
}

}  // namespace vandu
