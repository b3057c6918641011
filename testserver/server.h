// vandu-testserver: the server side of the system's HTTP API, for tests and local trials.
//
// It listens on 127.0.0.1 only, serves every connection on a thread of its own (so that a
// request held up by a scripted delay does not hold up the others) and keeps its state in the
// data folder: accounts, nodes, counters and live tokens in a journal (state_journal.h), stored
// chunks and thumbnails as files (blob_files.h). Every change is on the disk before it is
// answered, so a server started again on the same folder serves the same accounts, whether it
// was stopped or killed; the test controls' faults, switches and request log start afresh, and
// so do transfer addresses, which live minutes anyway (a client asks again after a 403). It
// checks what a real server checks (bearer tokens, credentials, suspension, parents, cycles,
// chunk sizes and counts, quota) and never decrypts anything.
//
// Requests under /api/v1/ and to transfer addresses (/t/...) go through, in this order: the
// request log, the scripted faults, the bearer check (every /api/v1 endpoint except the
// parameters and login requests, and every unknown /api/v1 path), then the endpoint; an
// unknown path is 404 "not_found". Errors are JSON bodies {"error": code, "message": text}.
// The endpoints: auth_routes.h, account_routes.h, node_routes.h, change_routes.h,
// transfer_routes.h.
//
// Tests steer the server through /_test/ endpoints, which need no token and are neither
// logged nor faulted (control_routes.h lists them):
//   POST /_test/accounts                         create an account
//   POST /_test/accounts/{email}/{suspend|unsuspend|lock|unlock|wipe}
//   POST /_test/seq404 {"on": bool}              make /api/v1/seq answer 404
//   POST /_test/faults, POST /_test/faults/clear scripted faults (faults.h)
//   GET  /_test/log, POST /_test/log/clear       the request log (request_log.h)
//   POST /_test/address-form, /_test/address-lifetime, /_test/addresses/expire,
//        /_test/batching-off, /_test/feed-page-size, /_test/feed-without-purged
//                                                transfer addresses and the change feed
//   GET  /_test/nodes, /_test/chunks/{id}/{i}, /_test/thumbs/{id}
//                                                what is stored (peek_routes.h)
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "testserver/registration.h"

namespace vandu::testserver {

struct TestServerOptions {
  // Where the state journal and the stored chunks and thumbnails are kept; created when
  // missing.
  std::filesystem::path data_dir;
  // The most threads that serve connections (connection_workers.h); one connection occupies
  // one thread while it is open.
  std::size_t worker_threads = 256;
};

class TestServer {
 public:
  explicit TestServer(TestServerOptions options);
  ~TestServer();  // stops the server
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Loads the state kept in the data folder (none: an empty state). Done by start() and
  // create_account() when not done yet; the error says why the state cannot be used.
  [[nodiscard]] std::expected<void, std::string> open();

  // Binds 127.0.0.1:`port` (0: any free port) and serves on a background thread. Returns the
  // bound port, or why the server could not start.
  [[nodiscard]] std::expected<int, std::string> start(int port = 0);

  // Stops accepting, cuts scripted delays short and waits for the requests in flight. Safe to
  // call more than once.
  void stop();

  // 0 before start().
  int port() const;
  // "http://127.0.0.1:PORT".
  std::string base_url() const;

  // Creates an account as POST /_test/accounts does, durably; the error says why not.
  [[nodiscard]] std::expected<void, std::string> create_account(const NewAccount& request);
  // Whether an account with that e-mail address (trimmed and lower-cased) exists.
  bool has_account(std::string_view email);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vandu::testserver
