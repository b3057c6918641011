// vandu-testserver run as a program of its own for a test, so that the test can stop it (or
// kill it outright) and start it again on the same data folder, as an operator would.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vandu::testing {

class ServerProcess {
 public:
  // Starts the program with --port `port` (0: any free port) and --data `data`, standard error
  // appended to `err_file`, and waits for its first line; a server that does not print it is a
  // test failure (and base_url() leads nowhere).
  ServerProcess(const std::filesystem::path& data, const std::filesystem::path& err_file,
                int port = 0);
  ~ServerProcess();  // kills the program if it still runs
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  const std::string& base_url() const { return base_url_; }

  // SIGTERM, then the exit status once it has ended (-1 when a signal ended it).
  int stop();
  // SIGKILL: the program ends at once, without any chance to tidy up.
  void kill();

 private:
  int wait();

  pid_t pid_ = -1;
  int port_ = 0;
  std::string base_url_;
};

// Runs the program on `data` with `port` 0 and expects it to refuse to start: its exit status.
int run_failing_server(const std::filesystem::path& data, const std::filesystem::path& err_file);

}  // namespace vandu::testing
