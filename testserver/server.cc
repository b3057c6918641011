#include "testserver/server.h"

#include <fmt/format.h>
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/crypto/random.h"
#include "core/crypto/unicode.h"
#include "platform/os_error.h"
#include "platform/thread.h"
#include "testserver/account_routes.h"
#include "testserver/auth_routes.h"
#include "testserver/bearer.h"
#include "testserver/change_routes.h"
#include "testserver/connection_workers.h"
#include "testserver/context.h"
#include "testserver/control_routes.h"
#include "testserver/node_record.h"
#include "testserver/node_routes.h"
#include "testserver/peek_routes.h"
#include "testserver/router.h"
#include "testserver/transfer_addresses.h"
#include "testserver/transfer_routes.h"

namespace vandu::testserver {
namespace {

constexpr std::string_view kHost = "127.0.0.1";
constexpr std::size_t kDecoySecretSize = 32;
// Idle keep-alive connections are closed after this long, so that stop() does not wait for
// them long and they do not hold worker threads.
constexpr time_t kKeepAliveSeconds = 1;
constexpr std::size_t kKeepAliveRequests = 1000;
// A dropped reply announces this many body bytes and sends none of them.
constexpr std::size_t kDroppedBodyLength = 64;
// The largest request body: a chunk of the largest size the server takes, sealed.
constexpr std::size_t kMaxBodyLength = kMaxChunkSize + kSealOverhead;
// Bodies from this size on (chunks) are sent from the reply itself instead of a copy.
constexpr std::size_t kProvidedBodyLength = 64 * 1024;
// A trickled body goes out in this many pieces a second.
constexpr std::size_t kTricklePiecesPerSecond = 10;

void log_to_stderr(std::string_view line) {
  fmt::print(stderr, "vandu-testserver: {}\n", line);
}

// The raw query text of the request target, without the '?'.
std::string query_of(const httplib::Request& request) {
  std::size_t mark = request.target.find('?');
  return mark == std::string::npos ? std::string() : request.target.substr(mark + 1);
}

// The Content-Length of a request, as far as the server takes bodies that long.
std::size_t announced_length(const httplib::Request& request) {
  const std::string text = request.get_header_value("Content-Length");
  std::size_t length = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  return error == std::errc() ? std::min(length, kMaxBodyLength) : 0;
}

// The library listens with a backlog of 5 connections: a burst of connections while its accept
// loop waits for the processor then meets refused handshakes, which the client retries only a
// second later. Listening again on the bound socket widens the backlog.
class HttpServer : public httplib::Server {
 public:
  bool widen_backlog() { return ::listen(svr_sock_, SOMAXCONN) == 0; }
};

Reply settle(Outcome outcome) {
  return outcome ? std::move(*outcome) : std::move(outcome).error();
}

// Waits the time given; false when the server stops meanwhile.
using PauseFunction = std::function<bool(std::chrono::milliseconds)>;

// The body in small pieces, each after the pause that keeps it to `bytes_per_second`; the head
// announces the whole length at once. A server that stops breaks the reply off.
void write_trickled(std::string body, const std::string& content_type, std::size_t bytes_per_second,
                    PauseFunction pause, httplib::Response& response) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  const std::size_t piece = std::max<std::size_t>(1, bytes_per_second / kTricklePiecesPerSecond);
  const auto piece_time = std::chrono::milliseconds(piece * 1000 / bytes_per_second);
  response.set_content_provider(
      shared->size(), content_type,
      [shared, piece, piece_time, pause = std::move(pause)](std::size_t offset, std::size_t length,
                                                            httplib::DataSink& sink) {
        if (!pause(piece_time)) {
          return false;
        }
        return sink.write(shared->data() + offset, std::min(piece, length));
      });
}

void write_reply(Reply reply, httplib::Response& response, PauseFunction pause) {
  if (reply.drop) {
    // The client receives a header that promises a body, then the connection closes: a
    // broken reply, not a short one.
    response.status = 200;
    response.set_content_provider(
        kDroppedBodyLength, "application/octet-stream",
        [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return;
  }
  response.status = reply.status;
  if (reply.trickle_bps != 0) {
    write_trickled(std::move(reply.body), reply.content_type, reply.trickle_bps, std::move(pause),
                   response);
    return;
  }
  if (reply.body.size() < kProvidedBodyLength) {
    response.set_content(reply.body, reply.content_type);
    return;
  }
  auto body = std::make_shared<const std::string>(std::move(reply.body));
  response.set_content_provider(
      body->size(), reply.content_type,
      [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(body->data() + offset, length);
      });
}

}  // namespace

struct TestServer::Impl {
  explicit Impl(TestServerOptions options_in)
      : options(std::move(options_in)), context(options.data_dir, random_bytes(kDecoySecretSize)) {
    add_auth_routes(api, context);
    add_account_routes(api, context);
    add_node_routes(api, context);
    add_change_routes(api, context);
    add_transfer_routes(api, context);
    add_control_routes(control, context);
    add_peek_routes(control, context);

    const std::size_t workers = options.worker_threads;
    http.new_task_queue = [workers] { return new ConnectionWorkers(workers, log_to_stderr); };
    http.set_keep_alive_timeout(kKeepAliveSeconds);
    http.set_keep_alive_max_count(kKeepAliveRequests);
    http.set_payload_max_length(kMaxBodyLength);
    // A reply goes out as two writes (head, then body); with Nagle's algorithm the body waits
    // for the client's delayed acknowledgement, some 40 ms per request.
    http.set_tcp_nodelay(true);
    // The library's default options include SO_REUSEPORT, with which a second server binds a
    // port that is already taken and the two silently share it. SO_REUSEADDR alone still
    // refuses a port that another server listens on, but lets a restarted server bind its port
    // while the connections of the one before linger in TIME_WAIT.
    http.set_socket_options([](socket_t sock) {
      const int on = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
    auto serve_request = [this](const httplib::Request& request, httplib::Response& response) {
      write_reply(serve(request), response, pauser());
    };
    http.Get(".*", serve_request);
    http.Post(".*", serve_request);
    // PUT bodies are read here rather than by the library, which refuses a body over 8 KiB
    // that comes labelled as form data (libcurl's default type for a body) instead of keeping
    // it; a chunk is raw bytes whatever its label says.
    http.Put(".*", [this](const httplib::Request& request, httplib::Response& response,
                          const httplib::ContentReader& read_body) {
      httplib::Request with_body = request;
      with_body.body.reserve(announced_length(request));
      if (!read_body([&with_body](const char* data, std::size_t length) {
            with_body.body.append(data, length);
            return true;
          })) {
        return;  // the library has set the status (413 for a body over the limit)
      }
      write_reply(serve(with_body), response, pauser());
    });
    http.Patch(".*", serve_request);
    http.Delete(".*", serve_request);
    http.Options(".*", serve_request);
  }

  Reply serve(const httplib::Request& request) {
    if (request.path.starts_with("/_test/")) {
      return durable(guarded([&] { return route(control, request, /*bearer_by_default=*/false); }));
    }
    const std::uint64_t id =
        context.log.begin(request.method, loggable_path(request.path), query_of(request),
                          request.has_header("Authorization"));
    const TransferGauge::Scope counted(is_chunk_transfer_path(request.path) ? &context.transfers
                                                                            : nullptr);
    Reply reply = durable(faulted_or_handled(request));
    context.log.finish(id, reply.drop ? 0 : reply.status);
    return reply;
  }

  // The reply, once every change it reports (or that it saw) is on the disk; a 500 when the
  // journal cannot be written.
  Reply durable(Reply reply) {
    if (auto written = context.journal->make_durable(); !written) {
      log_to_stderr(written.error());
      return error_reply(500, "internal_error", "the server cannot store its state");
    }
    return reply;
  }

  std::expected<void, std::string> open() {
    if (context.journal) {
      return {};
    }
    auto journal = StateJournal::open(options.data_dir, context.mu, context.accounts,
                                      context.tokens, log_to_stderr);
    if (!journal) {
      return std::unexpected(std::move(journal).error());
    }
    context.journal = std::move(*journal);
    std::map<std::string, StoredFiles, std::less<>> live;
    {
      std::lock_guard lock(context.mu);
      for (const auto& [email, account] : context.accounts.all()) {
        for (const ServerNode* node : account.nodes.all()) {
          live[node->store] = {node->store, node->stored_chunks, node->thumb_size.has_value()};
        }
      }
    }
    context.blobs.sweep(live);
    return {};
  }

  Reply faulted_or_handled(const httplib::Request& request) {
    std::optional<Fault> fault = context.faults.take(request.method, request.path);
    if (fault) {
      if (fault->delay.count() > 0) {
        pause(fault->delay);
      }
      if (fault->drop) {
        Reply dropped;
        dropped.drop = true;
        return dropped;
      }
      if (fault->status) {
        Reply scripted{*fault->status, fault->body, fault->content_type};
        scripted.trickle_bps = fault->trickle_bps;
        return scripted;
      }
    }
    Reply reply = guarded([&] {
      return route(api, request, /*bearer_by_default=*/request.path.starts_with("/api/v1/"));
    });
    if (fault) {
      reply.trickle_bps = fault->trickle_bps;
    }
    return reply;
  }

  // Finds the endpoint and runs it. A path that no endpoint serves still needs a token when
  // `bearer_by_default` holds, so that an unsigned caller learns nothing about the API.
  Reply route(const Router& router, const httplib::Request& request, bool bearer_by_default) {
    std::optional<Router::Match> match = router.find(request.method, request.path);
    Call call{request, {}, {}, {}};
    const bool bearer = match ? match->route->access == Access::Bearer : bearer_by_default;
    if (bearer) {
      auto caller = authenticate(context, request);
      if (!caller) {
        return std::move(caller).error();
      }
      call.email = std::move(caller->email);
      call.token_key = std::move(caller->token_key);
    }
    if (!match) {
      return not_found();
    }
    call.params = std::move(match->params);
    return settle(match->route->handler(call));
  }

  // A handler that throws has a fault of its own; the request gets a 500 and the server goes
  // on serving.
  template <typename Body>
  Reply guarded(Body body) {
    try {
      return body();
    } catch (const std::exception& e) {
      log_to_stderr(fmt::format("internal error (panic): {}", e.what()));
      return error_reply(500, "internal_error", "the server failed to handle the request");
    }
  }

  // Waits `delay`, or less when the server stops meanwhile; false when it stopped.
  bool pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(stop_mu);
    return !stop_cv.wait_for(lock, delay, [this] { return stopping; });
  }
  PauseFunction pauser() {
    return [this](std::chrono::milliseconds delay) { return pause(delay); };
  }

  TestServerOptions options;
  ServerContext context;
  Router api;
  Router control;
  HttpServer http;
  std::thread listener;
  std::atomic<bool> listen_returned{false};
  int port = 0;

  std::mutex stop_mu;
  std::condition_variable stop_cv;
  bool stopping = false;  // guarded by stop_mu
};

TestServer::TestServer(TestServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

TestServer::~TestServer() {
  stop();
}

[[nodiscard]] std::expected<int, std::string> TestServer::start(int port) {
  Impl& impl = *impl_;
  if (impl.listener.joinable()) {
    return std::unexpected("the server has been started already");
  }
  if (auto opened = impl.open(); !opened) {
    return std::unexpected(std::move(opened).error());
  }
  const std::string host(kHost);
  int bound = -1;
  if (port == 0) {
    bound = impl.http.bind_to_any_port(host);
  } else if (impl.http.bind_to_port(host, port)) {
    bound = port;
  }
  if (bound <= 0) {
    return std::unexpected(fmt::format("cannot listen on {}:{}", kHost, port));
  }
  if (!impl.http.widen_backlog()) {
    return std::unexpected(
        fmt::format("cannot listen on {}:{}: {}", kHost, bound, platform::OsError::last().text()));
  }
  impl.port = bound;
  impl.context.port = bound;
  impl.listener = platform::spawn_thread(
      "testserver",
      [&impl] {
        impl.http.listen_after_bind();
        impl.listen_returned = true;
      },
      log_to_stderr);
  // stop() only reaches a server whose accept loop runs, so wait for it to begin.
  while (!impl.http.is_running() && !impl.listen_returned) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!impl.http.is_running()) {
    impl.listener.join();
    return std::unexpected(fmt::format("the server on {}:{} ended at once", kHost, bound));
  }
  return bound;
}

void TestServer::stop() {
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.stop_mu);
    impl.stopping = true;
  }
  impl.stop_cv.notify_all();
  impl.http.stop();
  if (impl.listener.joinable()) {
    impl.listener.join();
  }
}

int TestServer::port() const {
  return impl_->port;
}

std::string TestServer::base_url() const {
  return fmt::format("http://{}:{}", kHost, impl_->port);
}

[[nodiscard]] std::expected<void, std::string> TestServer::open() {
  return impl_->open();
}

[[nodiscard]] std::expected<void, std::string> TestServer::create_account(
    const NewAccount& request) {
  if (auto opened = impl_->open(); !opened) {
    return opened;
  }
  auto created = vandu::testserver::create_account(impl_->context, request);
  if (!created) {
    return std::unexpected(std::move(created).error().message);
  }
  return impl_->context.journal->make_durable();
}

bool TestServer::has_account(std::string_view email) {
  const std::string key = lower_case(trim_white_space(email));
  std::lock_guard lock(impl_->context.mu);
  return impl_->context.accounts.find(key) != nullptr;
}

}  // namespace vandu::testserver
