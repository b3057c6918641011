// The service's side of the socket: a listener thread that accepts clients and one short-lived
// thread per connection, each reading one request line and writing one reply.
//
// A connection from another user is closed without a reply. A request that cannot be read is
// logged as "bad request: {}" (the reader's text names the position, key and expected type,
// never a value) and answered with an `error` reply. A failed accept waits 100 ms before the
// next; a connection whose thread cannot start is closed and logged, and the listener goes on.
//
// Nobody holds the service for good: a connection that sends no whole request line within a few
// seconds is closed with a log line, a reply that the client does not take within a few seconds
// is given up, and only a bounded number of connections are served at once, so that idle or
// hostile clients cannot use up the process's descriptors; the listener accepts the next one
// when a connection ends, and the rest wait in the listen backlog. How long a request takes to
// handle (a sign-in waits on the server) is not limited here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/pipe_error.h"
#include "desktop/request.h"
#include "desktop/response.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/unix_socket.h"
#include "syncd/service_log.h"

namespace vandu {

// What the service does with one readable request; runs on the connection's thread.
using RequestHandler = std::function<Response(Request request)>;

// Starts `body` on a thread of its own that nobody joins; an error text when it cannot start.
using ThreadStarter = std::function<std::expected<void, std::string>(std::function<void()> body)>;

struct PipeServerLimits {
  // Connections served at once; enough that fifty clients at once are all served together.
  std::size_t connections = 64;
  // From the connection to the request line's "\n" (or the end of the stream).
  std::chrono::milliseconds request_time = std::chrono::seconds(5);
  // For writing the reply, once it is ready.
  std::chrono::milliseconds reply_time = std::chrono::seconds(10);
};

// Takes the socket of `pipe_name` as the first instance: its lock, then the socket itself.
[[nodiscard]] std::expected<platform::UnixListener, PipeError> open_pipe_listener(
    const platform::Environment& env, std::string_view pipe_name);

// One connection, on the service side: the peer check, one request line, one reply.
void serve_connection(platform::UnixStream& stream, unsigned uid, const RequestHandler& handler,
                      ServiceLog& log, const PipeServerLimits& limits = {});

class PipeServer {
 public:
  // Connections from users other than `uid` are dropped. `starter` defaults to detached
  // threads whose escaped exceptions go to `log` as the panic report.
  PipeServer(platform::UnixListener listener, RequestHandler handler, ServiceLog& log, unsigned uid,
             ThreadStarter starter = {}, const platform::Clock& clock = platform::real_clock(),
             PipeServerLimits limits = {});
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;
  ~PipeServer();

  // Logs "ipc listening" and accepts on a thread of its own until stop().
  void start();

  // Stops accepting, ends the connections still open and waits until their threads are done
  // (a handler at work included). The running service never calls it; tests and benchmarks do.
  void stop();

 private:
  struct Connections;

  // Waits until fewer than the limit of connections are served; false once stop() was called.
  bool wait_for_room();
  void accept_loop();
  void start_connection(platform::UnixStream stream);

  platform::UnixListener listener_;
  RequestHandler handler_;
  ServiceLog& log_;
  unsigned uid_;
  ThreadStarter starter_;
  const platform::Clock& clock_;
  PipeServerLimits limits_;
  std::shared_ptr<Connections> connections_;
  std::thread thread_;
};

}  // namespace vandu
