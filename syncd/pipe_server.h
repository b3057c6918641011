// The service's side of the socket: a listener thread that accepts any number of clients and
// one short-lived thread per connection, each reading one request line and writing one reply.
//
// A connection from another user is closed without a reply. A request that cannot be read is
// logged as "bad request: {}" (the reader's text names the position, key and expected type,
// never a value) and answered with an `error` reply. A failed accept waits 100 ms before the
// next; a connection whose thread cannot start is closed and logged, and the listener goes on.
#pragma once

#include <atomic>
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

// Takes the socket of `pipe_name` as the first instance: its lock, then the socket itself.
std::expected<platform::UnixListener, PipeError> open_pipe_listener(
    const platform::Environment& env, std::string_view pipe_name);

// One connection, on the service side: the peer check, one request line, one reply.
void serve_connection(platform::UnixStream& stream, unsigned uid, const RequestHandler& handler,
                      ServiceLog& log);

class PipeServer {
 public:
  // Connections from users other than `uid` are dropped. `starter` defaults to detached
  // threads whose escaped exceptions go to `log` as the panic report.
  PipeServer(platform::UnixListener listener, RequestHandler handler, ServiceLog& log, unsigned uid,
             ThreadStarter starter = {}, const platform::Clock& clock = platform::real_clock());
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;
  ~PipeServer();

  // Logs "ipc listening" and accepts on a thread of its own until stop().
  void start();

  // Stops accepting, ends the connections still open and waits until their threads are done.
  // The running service never calls it; tests and benchmarks do.
  void stop();

 private:
  struct Connections;

  void accept_loop();
  void start_connection(platform::UnixStream stream);

  platform::UnixListener listener_;
  RequestHandler handler_;
  ServiceLog& log_;
  unsigned uid_;
  ThreadStarter starter_;
  const platform::Clock& clock_;
  std::shared_ptr<Connections> connections_;
  std::thread thread_;
};

}  // namespace vandu
