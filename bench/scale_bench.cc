// A large synced folder end to end, as a user's computer meets it: at 100,000 files and again at
// 1,000,000 (100 files of 0 to 1 KiB in each folder, built once on the disk), the command-line
// client's first `vandu sync` that uploads them and its idle `vandu sync` (wall time and the
// process's peak memory, beside a bare readdir + fstatat walk of the same tree and a bare
// sign-in), then the service's high-water mark while it uploads the same tree for another account
// and through the full check asked for after it, and the growth of each figure from the smaller
// size to the larger. Needs a running vandu-testserver whose data folder is on the disk (the
// uploaded files take several GB); each account is wiped once measured, so that its files go.
//
//   vandu_scale_bench --server http://127.0.0.1:PORT --folder DIR [--files 1000000]
//                     [--small 100000] [--per-folder 100] [--rounds 3] [--cli PROGRAM]
//                     [--service PROGRAM]
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/service_run.h"
#include "core/crypto/hash.h"
#include "core/crypto/random.h"

#ifndef VANDU_SYNCD_BINARY
#error "VANDU_SYNCD_BINARY names the service program under measure"
#endif
#ifndef VANDU_CLI_BINARY
#error "VANDU_CLI_BINARY names the command-line client under measure"
#endif

// POSIX leaves it to the program to declare this pointer to its own environment; run_program
// copies from it.
extern char** environ;

namespace vandu {
namespace {

using namespace bench;

// The programs under measure: the builds beside this one unless told.
std::string cli_program = VANDU_CLI_BINARY;
// Both paths can be changed so that main can bind --cli and --service to them. run_program hands
// the first one to posix_spawn, which does not search PATH, so a bare program name is looked for
// in the current folder.
std::string service_program = VANDU_SYNCD_BINARY;

// Besides being the default of --files, this is the size from which measure_size prints the
// large-tree targets. A tree of 500,000 files is therefore set beside the targets for 100,000.
constexpr std::uint64_t kLargeFiles = 1'000'000;
constexpr double kIdleWalkTarget = 5.0;        // at 1,000,000 files
constexpr double kSmallIdleWalkTarget = 3.0;   // at 100,000 files
constexpr double kIdleMemoryTargetMB = 500.0;  // at 1,000,000 files
constexpr double kBytesPerFileTarget = 500.0;  // at 100,000 files
constexpr double kServiceTargetMB = 600.0;     // at 1,000,000 files
constexpr double kSmallServiceTargetMB = 150.0;
// Ten times the files may cost at most 5% more than ten times the time or memory. The figure suits
// the default sizes and does not follow --small and --files. Like the other targets it is only
// printed and does not change the exit status.
constexpr double kGrowthTarget = 10.5;

// Takes its own copy, so sorting leaves the caller's order alone. An even count yields the upper
// of the two middle values: {1, 2, 3, 4} gives index 2, which is 3. The list must not be empty;
// main's minimum of one round keeps to that.
template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Decimal megabytes, not MiB: 1,500,000 bytes print as 1.5 before rounding. The MB targets above
// use the same unit.
double mb(std::uint64_t bytes) {
  return static_cast<double>(bytes) / 1e6;
}

// One run of a program: its exit status, wall time and peak resident memory.
struct Measured {
  // Stays -1 when the program could not be started or was ended by a signal, so a test for 0
  // covers these cases too.
  int status = -1;
  double seconds = 0;
  std::uint64_t peak_bytes = 0;
};

// Runs `args` (an absolute program and its arguments) with `env` added to this environment,
// its output dropped, and waits for it.
Measured run_program(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string name(entry.substr(0, entry.find('=')));
    // An inherited variable that `env` also sets is left out. Otherwise the child would get the
    // name twice, and which value it reads would depend on its lookup.
    if (!env.contains(name)) {
      environment.emplace_back(entry);
    }
  }
  for (const auto& [name, value] : env) {
    environment.push_back(name + "=" + value);
  }
  // The array only borrows the strings of `args`, which outlive the spawn call. posix_spawn wants
  // pointers to non-const char but does not write through them, hence the const_cast; the closing
  // null pointer marks the end of the list.
  std::vector<char*> argv;
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  // Pointers are taken only once `environment` is complete, because a later push_back could move
  // the strings and leave these dangling.
  std::vector<char*> envp;
  for (const std::string& entry : environment) {
    envp.push_back(const_cast<char*>(entry.c_str()));
  }
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only descriptor 1 goes to /dev/null. Standard error stays shared with the bench, so the
  // child's own error messages still reach the terminal.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  Measured measured;
  // Starting the clock before the spawn makes the wall time include loading the program and its
  // exit.
  const auto start = Clock::now();
  pid_t pid = -1;
  // posix_spawn returns an error number rather than setting errno. The early return leaves the
  // defaults: status -1, zero seconds and zero peak.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return measured;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child. getrusage with RUSAGE_CHILDREN would give the
  // largest peak among all children waited for so far, so the first sync would hide the smaller
  // peak of a later idle one.
  if (::wait4(pid, &status, 0, &usage) == pid) {
    measured.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Linux gives ru_maxrss in KiB: 204,800 becomes 209,715,200 bytes.
    measured.peak_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  }
  measured.seconds = seconds_since(start);
  return measured;
}

// Files are numbered through the whole tree, and the folder is the number divided by `per_folder`:
// with 100 per folder, file 250 lands in folder-00002, which was created at file 200. `per_folder`
// must not be zero, which main's option check ensures.
bool build_tree(const std::filesystem::path& top, std::uint64_t files, std::uint64_t per_folder) {
  const std::string fill(1024, 'x');
  for (std::uint64_t i = 0; i < files; ++i) {
    const std::filesystem::path folder = top / fmt::format("folder-{:05}", i / per_folder);
    if (i % per_folder == 0) {
      std::filesystem::create_directories(folder);
    }
    std::ofstream out(folder / fmt::format("document-{:07}.txt", i), std::ios::binary);
    // Sizes cycle through 0 to 1,024 bytes: file 1,024 gets 1,024 bytes and file 1,025 is empty
    // again. The modulus is one more than the fill so that the full length occurs and the write
    // never reads past it.
    out.write(fill.data(), static_cast<std::streamsize>(i % (fill.size() + 1)));
    // A file that could not be opened is caught here too, since the stream is then already in a
    // failed state.
    if (!out) {
      return false;
    }
  }
  return true;
}

struct Account {
  std::string email;
  std::string password;
};

// The random suffix of eight hex digits keeps accounts apart between the two tree sizes and
// between repeated runs against one server. A missing reply and any status but 200 both yield
// nullopt.
std::optional<Account> new_account(const ApiClient& anonymous, std::string_view label) {
  Account account{fmt::format("{}-{}@vandu.test", label, to_hex(random_bytes(4))),
                  to_hex(random_bytes(16))};
  // The quota is 2^50 bytes (1 PiB), far above what the trees hold, so the uploads do not run into
  // it.
  const OrderedJson body{{"email", account.email},
                         {"password", account.password},
                         {"kdf", "pbkdf2-sha256"},
                         {"iters", 1000},
                         {"quota", std::uint64_t{1} << 50}};
  if (auto created = control(anonymous, "POST", "/_test/accounts", body);
      !created || created->status != 200) {
    fmt::print(stderr, "cannot create an account\n");
    return std::nullopt;
  }
  return account;
}

// Wipes the account, whose stored files the server then removes.
void wipe(const ApiClient& anonymous, const Account& account) {
  (void)control(anonymous, "POST", fmt::format("/_test/accounts/{}/wipe", account.email),
                OrderedJson::object());
}

// `ok` turns true only after the last step, so the other fields count only when it is set. Idle
// time is in seconds but the walk is in milliseconds, which measure_size evens out before
// dividing.
struct CliFigures {
  bool ok = false;
  Measured first;
  double idle_seconds = 0;
  std::uint64_t idle_peak = 0;
  double walk_ms = 0;
  std::uint64_t sign_in_peak = 0;
};

// The command-line client over the tree: the first sync, one more that takes its own uploads
// from the feed, then idle syncs beside bare walks, and a sign-in to an empty account.
CliFigures measure_cli(const std::string& server, const ApiClient& anonymous,
                       const std::filesystem::path& work, const std::filesystem::path& tree,
                       int rounds) {
  CliFigures figures;
  // The first account receives the tree. The second is never synced and serves only the sign-in
  // whose memory is the baseline.
  const std::optional<Account> account = new_account(anonymous, "scale-cli");
  const std::optional<Account> empty = new_account(anonymous, "scale-empty");
  if (!account || !empty) {
    return figures;
  }
  // All runs share one LOCALAPPDATA folder inside the work folder, which keeps them off the user's
  // own folder. Server and tree go on the command line, while the credentials go through the
  // environment.
  const auto env_of = [&work](const Account& a) {
    return std::map<std::string, std::string>{{"LOCALAPPDATA", (work / "cli-data").string()},
                                              {"VANDU_EMAIL", a.email},
                                              {"VANDU_PASSWORD", a.password}};
  };
  const std::vector<std::string> sync = {cli_program, "--server", server, "sync", tree.string()};
  figures.first = run_program(sync, env_of(*account));
  if (figures.first.status != 0) {
    fmt::print(stderr, "the first vandu sync failed with status {}\n", figures.first.status);
    return figures;
  }
  fmt::print("  vandu sync, first (uploads them): {:.1f} s, peak memory {:.0f} MB\n",
             figures.first.seconds, mb(figures.first.peak_bytes));
  // Standard output is block-buffered when it goes to a file or pipe; flushing shows each figure
  // before the next long step.
  std::fflush(stdout);
  const Measured catch_up = run_program(sync, env_of(*account));
  fmt::print(
      "  vandu sync, second (information, reads its own uploads from the feed): {:.1f} s, "
      "peak memory {:.0f} MB\n",
      catch_up.seconds, mb(catch_up.peak_bytes));
  std::uint64_t seen = 0;
  // The walk brings the tree's directory entries and inodes into the kernel's caches, so the first
  // timed walk is not slower than those after it.
  time_bare_walk(tree, seen);  // warm-up
  std::vector<double> idle;
  std::vector<std::uint64_t> peaks;
  std::vector<double> walks;
  // Each idle sync is followed at once by a walk, so both medians are drawn from the same stretch
  // of time and a passing load on the machine touches both.
  for (int round = 0; round < rounds; ++round) {
    const Measured pass = run_program(sync, env_of(*account));
    if (pass.status != 0) {
      fmt::print(stderr, "an idle vandu sync failed with status {}\n", pass.status);
      return figures;
    }
    idle.push_back(pass.seconds);
    peaks.push_back(pass.peak_bytes);
    walks.push_back(time_bare_walk(tree, seen));
  }
  figures.idle_seconds = median(idle);
  figures.idle_peak = median(peaks);
  figures.walk_ms = median(walks);
  // measure_size subtracts this peak from the idle one, leaving the memory that comes with the
  // tree rather than with starting and signing in.
  figures.sign_in_peak =
      run_program({cli_program, "--server", server, "login"}, env_of(*empty)).peak_bytes;
  wipe(anonymous, *account);
  wipe(anonymous, *empty);
  // The next tree size uses the same path, so it must not find the state left by this one.
  std::filesystem::remove_all(work / "cli-data");
  figures.ok = true;
  return figures;
}

struct ServiceFigures {
  bool ok = false;
  double upload_seconds = 0;
  std::uint64_t upload_peak = 0;
  std::uint64_t check_peak = 0;
  std::uint64_t idle_bytes = 0;
};

// The service is asked for its status this often while it works through the tree.
constexpr std::chrono::milliseconds kStatusPoll{250};

// The service keeps the tree in step for another account: its high-water mark once the tree
// is uploaded (its first pass is a full check), then through a full check asked for with
// "sync now".
ServiceFigures measure_service(const std::string& server, const ApiClient& anonymous,
                               const std::filesystem::path& work, const std::filesystem::path& tree,
                               std::uint64_t items) {
  ServiceFigures figures;
  const std::optional<Account> account = new_account(anonymous, "scale-service");
  if (!account) {
    return figures;
  }
  const std::filesystem::path base = work / "service";
  ServiceRun run(service_program, base, "vandu-scale-bench");
  // Every exit from here on goes through this helper. It stops the service before its account is
  // wiped and its folder removed, so the service is not working on either as they go. It returns
  // `figures` as they stand, with `ok` still false unless the last step set it.
  const auto finish = [&] {
    run.stop();
    wipe(anonymous, *account);
    std::filesystem::remove_all(base);
    return figures;
  };
  // No reply at all and a reply of another kind both count as a refusal.
  const auto ok = [](const std::optional<Response>& reply) {
    return reply && std::holds_alternative<OkResponse>(*reply);
  };
  // The steps depend on one another, and || stops at the first that fails: start the process, wait
  // up to 30 seconds for any status, sign in, then hand over the folder.
  if (!run.start() ||
      !wait_for(
          run, [](const DaemonStatus&) { return true; }, std::chrono::seconds(30), kStatusPoll) ||
      !ok(run.ask(LoginRequest(server, account->email, account->password, std::nullopt, false))) ||
      !ok(run.ask(MountRequest{tree.string(), SyncMode::Sync, {}, false, true}))) {
    fmt::print(stderr, "the service did not start, sign in or take the folder\n");
    return finish();
  }
  const auto start = Clock::now();
  const bool in_step = wait_for(
      run,
      [&](const DaemonStatus& status) {
        // An idle status alone might be seen before the first pass has begun, so the upload count
        // must also reach `items`. It is tested last, so the log is consulted only when the status
        // already looks finished.
        return status.note == "Up to date" && status.sync_status == SyncStatus::Idle &&
               run.uploaded_in_log() >= items;
      },
      std::chrono::hours(4), kStatusPoll);
  if (!in_step) {
    fmt::print(stderr, "the service did not get the folder in step within four hours\n");
    return finish();
  }
  figures.upload_seconds = seconds_since(start);
  // Read before the next pass is asked for, so that this figure covers the upload alone.
  figures.upload_peak = run.memory().second;
  // The server's log has to be emptied before the request. Feed reads left from the upload would
  // otherwise satisfy feed_read below at once, and the wait could end before the check had begun.
  if (auto cleared = control(anonymous, "POST", "/_test/log/clear", OrderedJson::object());
      !cleared || !ok(run.ask(SyncNowRequest{}))) {
    fmt::print(stderr, "the full check could not be asked for\n");
    return finish();
  }
  const auto feed_read = [&] {
    auto reply = control(anonymous, "GET", "/_test/log", std::nullopt);
    return reply && reply->status == 200 &&
           reply->body.find("\"/api/v1/changes\"") != std::string::npos;
  };
  if (!wait_for(
          run,
          [&](const DaemonStatus& status) {
            // Not syncing and no progress also describes the moment between the request and the
            // start of the pass. The feed request in the cleared log shows that a new pass has
            // been at work.
            return status.sync_status != SyncStatus::Syncing && !status.progress && feed_read();
          },
          std::chrono::hours(1), kStatusPoll)) {
    fmt::print(stderr, "the full check did not end within an hour\n");
    return finish();
  }
  // Taken while the service still runs, since finish() stops it. The pair holds current resident
  // memory first and the high-water mark second.
  const auto [idle, peak] = run.memory();
  figures.check_peak = peak;
  figures.idle_bytes = idle;
  figures.ok = true;
  return finish();
}

struct SizeFigures {
  std::uint64_t files = 0;
  CliFigures cli;
  ServiceFigures service;
};

// Builds one tree, measures the client on it and then the service, and prints each figure as it
// comes. Both use the same files but separate accounts, so the service has the whole upload to do
// again. A failure in any part yields nullopt, and `run` then stops.
std::optional<SizeFigures> measure_size(const std::string& server, const ApiClient& anonymous,
                                        const std::filesystem::path& work, std::uint64_t files,
                                        std::uint64_t per_folder, int rounds) {
  SizeFigures figures;
  figures.files = files;
  const std::filesystem::path tree = work / fmt::format("tree-{}", files);
  // Rounds up, so a last folder that is only partly filled counts: 250 files at 100 per folder
  // make 3 folders.
  const std::uint64_t folders = (files + per_folder - 1) / per_folder;
  // The time printed below also includes the ::sync() call, which writes the new files out before
  // measuring so that this disk work does not fall into the client's first run.
  const auto built = Clock::now();
  if (!build_tree(tree, files, per_folder)) {
    fmt::print(stderr, "cannot build the tree under {}\n", tree.string());
    return std::nullopt;
  }
  ::sync();
  fmt::print("{} files in {} folders under {} (built in {:.0f} s)\n", files, folders, tree.string(),
             seconds_since(built));
  std::fflush(stdout);
  figures.cli = measure_cli(server, anonymous, work, tree, rounds);
  if (!figures.cli.ok) {
    return std::nullopt;
  }
  const CliFigures& cli = figures.cli;
  // Both sides are brought to milliseconds: an idle sync of 4.5 s beside a walk of 1,500 ms prints
  // 3.00x.
  const double ratio = cli.idle_seconds * 1000 / cli.walk_ms;
  const double walk_target = files >= kLargeFiles ? kIdleWalkTarget : kSmallIdleWalkTarget;
  fmt::print("  bare readdir+fstatat walk, median of {}: {:.0f} ms\n", rounds, cli.walk_ms);
  fmt::print("  vandu sync, idle, median of {}: {:.2f} s, {:.2f}x the walk (target <= {:.0f})\n",
             rounds, cli.idle_seconds, ratio, walk_target);
  // Converted before subtracting, because unsigned values would wrap if the sign-in had peaked
  // higher. With 250 MB idle, 210 MB at sign-in and 100,000 files, 40 MB remain, or 400 bytes per
  // file.
  const double above = static_cast<double>(cli.idle_peak) - static_cast<double>(cli.sign_in_peak);
  fmt::print(
      "  vandu sync, idle, peak memory: {:.0f} MB ({:.2f}x the first sync's), {:.0f} MB above "
      "a bare sign-in of {:.0f} MB, {:.0f} bytes per file{}\n",
      mb(cli.idle_peak),
      static_cast<double>(cli.idle_peak) / static_cast<double>(cli.first.peak_bytes), above / 1e6,
      mb(cli.sign_in_peak), above / static_cast<double>(files),
      files >= kLargeFiles
          ? fmt::format(" (target <= {:.0f} MB and <= the first sync's)", kIdleMemoryTargetMB)
          : fmt::format(" (target <= {:.0f} bytes per file)", kBytesPerFileTarget));
  std::fflush(stdout);
  // Folders are uploaded as items of their own, so the count to wait for is 100,000 + 1,000 =
  // 101,000 for the smaller default tree.
  figures.service = measure_service(server, anonymous, work, tree, files + folders);
  // Removed before the result is looked at, so the tree goes on failure too and does not share the
  // disk with the larger one.
  std::filesystem::remove_all(tree);
  if (!figures.service.ok) {
    return std::nullopt;
  }
  const double service_target = files >= kLargeFiles ? kServiceTargetMB : kSmallServiceTargetMB;
  fmt::print(
      "  service, first upload: in step after {:.0f} s, high-water mark {:.0f} MB "
      "(target < {:.0f} MB)\n",
      figures.service.upload_seconds, mb(figures.service.upload_peak), service_target);
  fmt::print(
      "  service, through the full check after it: high-water mark {:.0f} MB (target < "
      "{:.0f} MB), {:.0f} MB resident after it\n",
      mb(figures.service.check_peak), service_target, mb(figures.service.idle_bytes));
  std::fflush(stdout);
  return figures;
}

// Measures the smaller tree, then the larger, and compares them only if both succeeded. The exit
// status is 1 when a measurement could not be completed; a missed target still returns 0.
int run(const std::string& server, const std::filesystem::path& folder, std::uint64_t files,
        std::uint64_t small, std::uint64_t per_folder, int rounds) {
  const ApiClient anonymous = new_api_client(server);
  const std::filesystem::path work =
      folder / fmt::format("vandu-scale-bench-{}", to_hex(random_bytes(4)));
  std::filesystem::create_directories(work);
  const RemovedAtEnd cleanup{work};
  const auto smaller = measure_size(server, anonymous, work, small, per_folder, rounds);
  if (!smaller) {
    return 1;
  }
  const auto larger = measure_size(server, anonymous, work, files, per_folder, rounds);
  if (!larger) {
    return 1;
  }
  // A plain quotient: 30 s against 3 s gives 10.00x. For the service, the higher of its upload and
  // check peaks is compared at each size.
  const auto growth = [](double large, double small_value) { return large / small_value; };
  fmt::print(
      "growth {} -> {} files: idle vandu sync time {:.2f}x, its peak memory {:.2f}x, service "
      "high-water mark {:.2f}x, bare walk {:.2f}x (target <= {:.1f} each)\n",
      small, files, growth(larger->cli.idle_seconds, smaller->cli.idle_seconds),
      growth(static_cast<double>(larger->cli.idle_peak),
             static_cast<double>(smaller->cli.idle_peak)),
      growth(
          static_cast<double>(std::max(larger->service.upload_peak, larger->service.check_peak)),
          static_cast<double>(std::max(smaller->service.upload_peak, smaller->service.check_peak))),
      growth(larger->cli.walk_ms, smaller->cli.walk_ms), kGrowthTarget);
  return 0;
}

}  // namespace
}  // namespace vandu

// The option defaults give the two sizes named at the top. CLI11_PARSE returns from main by itself
// on a bad option or --help, so nothing is built or contacted in those cases.
int main(int argc, char** argv) {
  CLI::App app{"A large synced folder end to end: the command-line client and the service"};
  std::string server;
  std::string folder;
  std::uint64_t files = vandu::kLargeFiles;
  std::uint64_t small = 100'000;
  std::uint64_t per_folder = 100;
  int rounds = 3;
  app.add_option("--server", server, "a running vandu-testserver")->required();
  app.add_option("--folder", folder, "where the trees are built (on the disk)")->required();
  app.add_option("--files", files, "files of the large tree")->check(CLI::PositiveNumber);
  app.add_option("--small", small, "files of the smaller tree")->check(CLI::PositiveNumber);
  // This value is a divisor in build_tree and in the folder count, so zero has to be refused here.
  app.add_option("--per-folder", per_folder, "files in each folder")->check(CLI::PositiveNumber);
  app.add_option("--rounds", rounds, "idle passes and walks timed; the median counts");
  app.add_option("--cli", vandu::cli_program, "the command-line client under measure");
  app.add_option("--service", vandu::service_program, "the service program under measure");
  CLI11_PARSE(app, argc, argv);
  // At least one round is needed, as the medians are taken from lists filled once per round.
  return vandu::run(server, folder, files, small, per_folder, std::max(rounds, 1));
}
