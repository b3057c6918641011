// vandu-testserver --port 0 --data DIR [--account EMAIL:PASSWORD]...
//
// Runs the test server until SIGINT or SIGTERM. The first line on standard output is
// "listening on http://127.0.0.1:PORT", so that a script that started it with port 0 can read
// the address. The state kept in DIR is loaded first; each --account that it does not hold yet
// is created with argon2id-v1 before the server starts listening, and one that it holds is kept
// as it is, so that the same command line starts the server again.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/kdf.h"
#include "core/crypto/secret.h"
#include "testserver/server.h"

namespace {

// Set by the signal handler; a lock-free atomic store is all a handler may safely do.
std::atomic<bool> g_stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void request_stop(int) {
  g_stop_requested.store(true);
}

constexpr auto kStopPoll = std::chrono::milliseconds(50);

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The Vandu API server for tests and local trials (127.0.0.1 only)."};
  int port = 0;
  std::string data_dir;
  std::vector<std::string> accounts;
  app.add_option("--port", port, "port to listen on; 0 picks a free one")
      ->check(CLI::Range(0, 65535));
  app.add_option("--data", data_dir, "folder for the server's state and stored chunks")->required();
  app.add_option("--account", accounts, "create an account (argon2id-v1) as EMAIL:PASSWORD");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }

  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);

  vandu::testserver::TestServer server({.data_dir = data_dir});
  if (auto opened = server.open(); !opened) {
    for (std::string& account : accounts) {
      vandu::wipe(account);
    }
    fmt::print(stderr, "vandu-testserver: {}\n", opened.error());
    return 1;
  }
  for (std::string& account : accounts) {
    const std::size_t colon = account.find(':');
    if (colon == std::string::npos || colon == 0) {
      vandu::wipe(account);
      fmt::print(stderr, "vandu-testserver: --account must be EMAIL:PASSWORD\n");
      return 2;
    }
    vandu::testserver::NewAccount request;
    request.email = account.substr(0, colon);
    request.password = account.substr(colon + 1);
    request.kdf = std::string(vandu::kKdfArgon2id);
    vandu::wipe(account);
    if (server.has_account(request.email)) {
      continue;
    }
    auto created = server.create_account(request);
    if (!created) {
      fmt::print(stderr, "vandu-testserver: cannot create the account {}: {}\n", request.email,
                 created.error());
      return 1;
    }
  }

  auto bound = server.start(port);
  if (!bound) {
    fmt::print(stderr, "vandu-testserver: {}\n", bound.error());
    return 1;
  }
  fmt::print("listening on {}\n", server.base_url());
  std::fflush(stdout);

  while (!g_stop_requested.load()) {
    std::this_thread::sleep_for(kStopPoll);
  }
  server.stop();
  return 0;
}
