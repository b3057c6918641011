// The transfer workers against a running vandu-testserver: many small files and one large file
// uploaded, then downloaded into a synced folder, with files per second, MB/s and the memory
// each phase costs, beside two ceilings: sealing 8 MiB chunks on one core, and writing the
// large file's size with fsync into the same folder (a download ends with an fsync). With a
// memory folder, the small files are downloaded there too, so that what the disk's durability
// costs them shows as a ratio.
//
//   vandu_transfer_bench --server http://127.0.0.1:PORT [--folder DIR] [--memory-folder MEM]
//                        [--files 1000] [--file-kib 4] [--mib 1024]
//
// The server must offer the test controls (the benchmark creates its own account through
// them). DIR should lie on the disk whose speed matters, MEM in memory (/dev/shm); the server's
// storage should not lie on the disk. --mib 0 leaves the large file out.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "bench/bench_support.h"
#include "core/api/api_client.h"
#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "core/crypto/sealed.h"
#include "core/session/file_meta.h"
#include "core/session/remote_nodes.h"
#include "core/session/sign_in.h"
#include "core/sync_engine/transfers.h"
#include "core/upload/upload.h"
#include "platform/memory_usage.h"

namespace vandu {
namespace {

using namespace bench;
bool write_file(const std::filesystem::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  Bytes block = random_bytes(std::min<std::uint64_t>(kChunkSize, std::max<std::uint64_t>(size, 1)));
  for (std::uint64_t written = 0; written < size;) {
    block[0] = static_cast<std::uint8_t>(written >> 23);
    const auto n =
        static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - written));
    out.write(reinterpret_cast<const char*>(block.data()), n);
    written += static_cast<std::uint64_t>(n);
  }
  return static_cast<bool>(out);
}

// Writes `size` bytes in 8 MiB blocks and fsyncs them: the floor of a download's disk work.
double fsync_write_rate(const std::filesystem::path& path, std::uint64_t size) {
  const Bytes block = random_bytes(kChunkSize);
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return 0;
  }
  for (std::uint64_t written = 0; written < size;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, size - written));
    const ssize_t w = ::write(fd, block.data(), n);
    if (w <= 0) {
      ::close(fd);
      return 0;
    }
    written += static_cast<std::uint64_t>(w);
  }
  ::fsync(fd);
  ::close(fd);
  const double elapsed = seconds_since(start);
  std::filesystem::remove(path);
  return megabytes(size) / elapsed;
}

struct Phase {
  double seconds = 0;
  double peak_mib = 0;
  SyncSummary summary;
  BaseState base;
};

// Runs one transfer phase in `synced` and measures it.
Phase run_phase(const ApiSession& session, const std::filesystem::path& synced,
                std::vector<TransferJob> jobs, const RemoteTree& remote) {
  Phase phase;
  auto root = platform::LocalSyncRoot::open(synced);
  if (!root) {
    fmt::print(stderr, "cannot open {}: {}\n", synced.string(), root.error().text());
    return phase;
  }
  SyncFolder folder;
  folder.local_path = synced;
  folder.state_path = synced.parent_path() / "bench-state.json";
  PassControl control;
  KnownFolderIds known;
  RemoteFolderResolver folders(session);
  const PassEnvironment env = default_pass_environment(session);
  const PassContext pass{session, folder, **root, control, env, known, folders};

  platform::reset_peak_resident_memory();
  const auto before = platform::resident_memory();
  const auto start = Clock::now();
  run_transfers(pass, remote, std::move(jobs), phase.base, phase.summary);
  phase.seconds = seconds_since(start);
  const auto after = platform::resident_memory();
  if (before && after && after->peak_bytes > before->current_bytes) {
    phase.peak_mib = mebibytes(after->peak_bytes - before->current_bytes);
  }
  for (const std::string& error : phase.summary.errors) {
    fmt::print(stderr, "  error: {}\n", error);
  }
  for (const SyncProblem& problem : phase.summary.problems) {
    fmt::print(stderr, "  problem: {}: {}\n", problem.path, problem.text);
  }
  return phase;
}

// The web's files below `folder_id`, as a remote tree under `prefix`.
std::expected<RemoteTree, ApiError> listed_tree(const ApiSession& session,
                                                const std::string& folder_id,
                                                const std::string& prefix) {
  auto children = list_children(session, folder_id);
  if (!children) {
    return std::unexpected(children.error());
  }
  RemoteTree tree;
  for (Node& node : *children) {
    auto meta = decrypt_node_meta(session, node.meta);
    if (!meta) {
      continue;
    }
    tree.insert_or_assign(prefix + meta->name, RemoteEntry(std::move(node), ItemType::File));
  }
  return tree;
}

void print_phase(std::string_view what, const Phase& phase, std::uint64_t files,
                 std::uint64_t bytes) {
  fmt::print(
      "{}: {} of {} files in {:.2f} s, {:.0f} files/s, {:.0f} MB/s, peak memory +{:.1f} MiB\n",
      what, phase.summary.uploaded + phase.summary.downloaded, files, phase.seconds,
      static_cast<double>(files) / phase.seconds, megabytes(bytes) / phase.seconds, phase.peak_mib);
}

// The large file downloaded into `down`, beside the floor of writing as much with fsync there,
// measured just before it on a disk with nothing else to write.
void download_large(const ApiSession& session, const std::filesystem::path& work,
                    const std::filesystem::path& down, const RemoteTree& large_tree,
                    std::uint64_t big) {
  ::sync();
  const double write = fsync_write_rate(work / "fsync-floor.bin", big);
  ::sync();
  const Phase large_down = run_phase(session, down, {DownloadJob{"large/large.bin"}}, large_tree);
  print_phase("download, one large file", large_down, 1, big);
  fmt::print("download seconds: {:.3f}\n", large_down.seconds);
  fmt::print("writing {} MiB with fsync in {}: {:.0f} MB/s\n", big / (1024 * 1024), work.string(),
             write);
  fmt::print("large download / fsync write: {:.2f} (target >= 0.9)\n",
             megabytes(big) / large_down.seconds / write);
}

// The small files downloaded into a fresh folder `down`.
Phase download_small(const ApiSession& session, const std::filesystem::path& down,
                     const RemoteTree& small_tree) {
  std::filesystem::create_directories(down);
  std::vector<TransferJob> jobs;
  for (const auto& [path, entry] : small_tree) {
    jobs.push_back(DownloadJob{std::string(path)});
  }
  return run_phase(session, down, std::move(jobs), small_tree);
}

int run(const std::string& server, const std::filesystem::path& work,
        const std::optional<std::filesystem::path>& memory, std::uint64_t files,
        std::uint64_t file_kib, std::uint64_t mib) {
  const std::uint64_t big = mib * 1024 * 1024;
  const std::uint64_t small = file_kib * 1024;
  SessionRef signed_in =
      signed_in_account(server, "transfer-bench", 4 * (big + files * (small + 4096)));
  if (!signed_in) {
    return 1;
  }
  const ApiSession& session = *signed_in;

  const std::filesystem::path up = work / "up";
  const std::filesystem::path down = work / "down";
  std::filesystem::create_directories(up / "small");
  std::filesystem::create_directories(up / "large");
  std::filesystem::create_directories(down);

  std::vector<TransferJob> small_jobs;
  for (std::uint64_t i = 0; i < files; ++i) {
    const std::string relative = fmt::format("small/file-{:05}.bin", i);
    if (!write_file(up / relative, small)) {
      fmt::print(stderr, "cannot write {}\n", relative);
      return 1;
    }
    small_jobs.push_back(UploadJob{relative, 0, small, ItemType::File});
  }
  if (big > 0 && !write_file(up / "large/large.bin", big)) {
    fmt::print(stderr, "cannot write the large file\n");
    return 1;
  }
  ::sync();

  const RemoteTree none;
  const Phase small_up = run_phase(session, up, std::move(small_jobs), none);
  print_phase("upload, small files", small_up, files, files * small);
  if (big > 0) {
    const Phase large_up =
        run_phase(session, up, {UploadJob{"large/large.bin", 0, big, ItemType::File}}, none);
    print_phase("upload, one large file", large_up, 1, big);
  }

  auto roots = list_children(session, "root");
  if (!roots) {
    fmt::print(stderr, "cannot list the top folder: {}\n", fmt_api_error(roots.error()));
    return 1;
  }
  RemoteTree small_tree;
  RemoteTree large_tree;
  for (const Node& node : *roots) {
    auto meta = decrypt_node_meta(session, node.meta);
    if (!meta) {
      continue;
    }
    auto listed = listed_tree(session, node.id, meta->name + "/");
    if (!listed) {
      fmt::print(stderr, "cannot list {}: {}\n", meta->name, fmt_api_error(listed.error()));
      return 1;
    }
    (meta->name == "small" ? small_tree : large_tree) = std::move(*listed);
  }
  // Each small download starts on a disk with nothing else left to write.
  ::sync();
  const Phase small_down = download_small(session, down / "small-disk", small_tree);
  print_phase("download, small files", small_down, files, files * small);
  if (memory) {
    const std::filesystem::path in_memory = *memory / "small-memory";
    const Phase memory_down = download_small(session, in_memory, small_tree);
    print_phase("download, small files into memory", memory_down, files, files * small);
    fmt::print("small downloads to disk / into memory: {:.2f} (target <= 2)\n",
               small_down.seconds / memory_down.seconds);
    std::filesystem::remove_all(in_memory);
  }
  if (big > 0) {
    download_large(session, work, down, large_tree, big);
  }
  const double seal = seal_rate(64);
  fmt::print("sealing 8 MiB chunks on one core: {:.0f} MB/s\n", seal);
  std::filesystem::remove_all(up);
  std::filesystem::remove_all(down);
  return 0;
}
}  // namespace
}  // namespace vandu

int main(int argc, char** argv) {
  CLI::App app{"Transfer workers against a running vandu-testserver."};
  std::string server;
  std::string folder;
  std::string memory_folder;
  std::uint64_t files = 1000;
  std::uint64_t file_kib = 4;
  std::uint64_t mib = 1024;
  app.add_option("--server", server, "the test server's address")->required();
  app.add_option("--folder", folder,
                 "where the synced folders are made (a fresh private folder by default)");
  app.add_option("--memory-folder", memory_folder,
                 "a folder in memory where the small files are downloaded too");
  app.add_option("--files", files, "how many small files");
  app.add_option("--file-kib", file_kib, "size of each small file in KiB");
  app.add_option("--mib", mib, "size of the large file in MiB");
  CLI11_PARSE(app, argc, argv);
  std::optional<std::filesystem::path> memory;
  if (!memory_folder.empty()) {
    memory = memory_folder;
  }
  if (!folder.empty()) {
    std::filesystem::create_directories(folder);
    return vandu::run(server, folder, memory, files, file_kib, mib);
  }
  auto work = vandu::bench::private_work_folder("transfer-bench");
  if (!work) {
    return 1;
  }
  const int status = vandu::run(server, *work, memory, files, file_kib, mib);
  std::error_code ignored;
  std::filesystem::remove_all(*work, ignored);
  return status;
}
