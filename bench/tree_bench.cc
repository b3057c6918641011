// Building the remote tree from a saved remote cache of many nodes, as a pass does it: loading
// the cache file, indexing the node set by parent and walking it (every name opened with the
// master key), with the resident memory that costs per node.
//
//   vandu_tree_bench [--folders 1000] [--files 99] [--rounds 3] [--folder DIR]
//
// The cache is written to a fresh folder under DIR (the temporary folder by default) and
// everything used to make it is freed and handed back to the system before the first round, so
// that the first round's peak counts the file's text, the node set and the tree, and nothing
// that was resident already. Later rounds reuse the first round's freed memory, so only their
// times are shown.
#include <fmt/format.h>
#include <malloc.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "core/crypto/sealed.h"
#include "core/sync_engine/remote_cache.h"
#include "core/sync_engine/remote_tree.h"
#include "platform/memory_usage.h"

namespace vandu {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string sealed_meta(const Key32& master, const std::string& name, bool is_file) {
  OrderedJson meta{{"name", name}};
  if (is_file) {
    meta["mime"] = "text/plain";
    meta["size"] = 1234;
    meta["mtime"] = 1700000000000;
  }
  return seal_b64(master, as_bytes(to_compact_text(meta)));
}

// A cache of `folders` top-level folders of `files` files each.
RemoteCache make_cache(const Key32& master, int folders, int files) {
  RemoteCache cache;
  cache.account = "bench@vandu.test";
  cache.cursor = 1;
  cache.built_at = 1;
  std::uint64_t seq = 0;
  auto add = [&](std::optional<std::string> parent, const std::string& name, bool is_file) {
    Node node;
    node.id = to_hex(random_bytes(12));
    node.parent_id = std::move(parent);
    node.type = is_file ? "file" : "folder";
    node.meta = sealed_meta(master, name, is_file);
    if (is_file) {
      node.wrapped_key = seal_b64(master, random_bytes(32));
      node.size = 1234 + 28;
      node.chunk_size = 8388608;
      node.chunk_count = 1;
    }
    node.seq = ++seq;
    const std::string id = node.id;
    cache.nodes.insert_or_assign(StoredNode(node));
    return id;
  };
  for (int f = 0; f < folders; ++f) {
    const std::string folder = add(std::nullopt, fmt::format("folder-{:04}", f), false);
    for (int i = 0; i < files; ++i) {
      add(folder, fmt::format("document-{:06}.txt", i), true);
    }
  }
  return cache;
}

struct Round {
  double read_ms = 0;
  double total_ms = 0;
  std::size_t paths = 0;
  std::uint64_t peak_above_start = 0;
  bool ok = false;
};

Round build_tree(const ApiSession& session, const std::filesystem::path& state_path) {
  Round round;
  platform::reset_peak_resident_memory();
  const auto before = platform::resident_memory();
  const auto start = Clock::now();
  auto cache = load_remote_cache(state_path);
  if (!cache) {
    fmt::print(stderr, "cannot read the cache\n");
    return round;
  }
  round.read_ms = ms_since(start);
  const ChildrenIndex index(cache->nodes);
  RemoteTree tree;
  if (auto walked = walk_remote_tree(session, index_lister(index), {}, tree); !walked) {
    fmt::print(stderr, "walk failed: {}\n", fmt_sync_error(walked.error()));
    return round;
  }
  round.total_ms = ms_since(start);
  const auto after = platform::resident_memory();
  round.paths = tree.size();
  if (before && after && after->peak_bytes > before->current_bytes) {
    round.peak_above_start = after->peak_bytes - before->current_bytes;
  }
  round.ok = true;
  return round;
}

int run(int folders, int files, int rounds, const std::filesystem::path& parent) {
  const Key32 master(random_bytes(32));
  const ApiSession session(ApiClient{}, "bench@vandu.test", master);
  const std::size_t items = static_cast<std::size_t>(folders) * (files + 1);
  const std::filesystem::path top =
      parent / fmt::format("vandu-tree-bench-{}", to_hex(random_bytes(4)));
  const std::filesystem::path state_path = top / "state.json";
  save_remote_cache(state_path, make_cache(master, folders, files));
  std::error_code size_error;
  const auto text_bytes = std::filesystem::file_size(remote_cache_path(state_path), size_error);
  if (size_error) {
    fmt::print(stderr, "the cache was not written under {}\n", top.string());
    std::filesystem::remove_all(top);
    return 1;
  }
  // What making the cache left in the allocator's free lists would otherwise be reused by the
  // measured round without showing in its resident size.
  malloc_trim(0);

  std::vector<Round> done;
  for (int r = 0; r < rounds; ++r) {
    done.push_back(build_tree(session, state_path));
    if (!done.back().ok) {
      std::filesystem::remove_all(top);
      return 1;
    }
  }
  std::filesystem::remove_all(top);

  const Round& first = done.front();
  const Round& best =
      *std::min_element(done.begin(), done.end(),
                        [](const Round& a, const Round& b) { return a.total_ms < b.total_ms; });
  fmt::print("remote tree of {} nodes ({} KiB of cache text), {} paths\n", items, text_bytes / 1024,
             first.paths);
  for (std::size_t r = 0; r < done.size(); ++r) {
    fmt::print(
        "  round {}: {:.0f} ms in all, {:.0f} ms loading the cache, {:.0f} ms indexing and "
        "walking\n",
        r + 1, done[r].total_ms, done[r].read_ms, done[r].total_ms - done[r].read_ms);
  }
  fmt::print(
      "best: {:.0f} ms in all, {:.0f} ms loading the cache, {:.0f} ms indexing and walking\n",
      best.total_ms, best.read_ms, best.total_ms - best.read_ms);
  fmt::print(
      "peak resident memory above the start (first round): {:.1f} MiB, {:.0f} bytes per "
      "node\n",
      static_cast<double>(first.peak_above_start) / (1024.0 * 1024.0),
      static_cast<double>(first.peak_above_start) / static_cast<double>(items));
  return 0;
}

}  // namespace
}  // namespace vandu

int main(int argc, char** argv) {
  CLI::App app{"Building the remote tree from a large saved remote cache."};
  int folders = 1000;
  int files = 99;
  int rounds = 3;
  std::string folder = std::filesystem::temp_directory_path();
  app.add_option("--folders", folders, "top-level folders");
  app.add_option("--files", files, "files in each folder");
  app.add_option("--rounds", rounds, "timed rounds; the first one's memory is shown");
  app.add_option("--folder", folder, "where the cache file is written");
  CLI11_PARSE(app, argc, argv);
  return vandu::run(folders, files, std::max(rounds, 1), folder);
}
