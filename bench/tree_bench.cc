// Building the remote tree from a saved remote cache of many nodes: reading the cache's text,
// indexing the node set by parent and walking it (every name opened with the master key), with
// the resident memory that costs per node.
//
//   vandu_tree_bench [--folders 1000] [--files 99]
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <chrono>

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

// A cache of `folders` top-level folders of `files` files each, as a saved cache's text.
std::string cache_text(const Key32& master, int folders, int files) {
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
    cache.nodes.emplace(id, std::move(node));
    return id;
  };
  for (int f = 0; f < folders; ++f) {
    const std::string folder = add(std::nullopt, fmt::format("folder-{:04}", f), false);
    for (int i = 0; i < files; ++i) {
      add(folder, fmt::format("document-{:06}.txt", i), true);
    }
  }
  return remote_cache_text(cache).value_or("");
}

int run(int folders, int files) {
  const Key32 master(random_bytes(32));
  const ApiSession session(ApiClient{}, "bench@vandu.test", master);
  const std::string text = cache_text(master, folders, files);
  const std::size_t items = static_cast<std::size_t>(folders) * (files + 1);

  platform::reset_peak_resident_memory();
  const auto before = platform::resident_memory();
  const auto start = Clock::now();
  auto cache = read_remote_cache(text);
  if (!cache) {
    fmt::print(stderr, "cannot read the cache: {}\n", cache.error());
    return 1;
  }
  const double read_ms = ms_since(start);
  const ChildrenIndex index(cache->nodes);
  RemoteTree tree;
  if (auto walked = walk_remote_tree(session, index_lister(index), std::nullopt, "", {}, tree);
      !walked) {
    fmt::print(stderr, "walk failed: {}\n", fmt_sync_error(walked.error()));
    return 1;
  }
  const double total_ms = ms_since(start);
  const auto after = platform::resident_memory();

  fmt::print("remote tree of {} nodes ({} KiB of cache text): {:.0f} ms in all, {:.0f} ms reading "
             "the cache, {:.0f} ms indexing and walking; {} paths\n",
             items, text.size() / 1024, total_ms, read_ms, total_ms - read_ms, tree.size());
  if (before && after) {
    const std::uint64_t above =
        after->peak_bytes > before->current_bytes ? after->peak_bytes - before->current_bytes : 0;
    fmt::print("peak resident memory above the start: {:.1f} MiB, {:.0f} bytes per node\n",
               static_cast<double>(above) / (1024.0 * 1024.0),
               static_cast<double>(above) / static_cast<double>(items));
  }
  return 0;
}

}  // namespace
}  // namespace vandu

int main(int argc, char** argv) {
  CLI::App app{"Building the remote tree from a large saved remote cache."};
  int folders = 1000;
  int files = 99;
  app.add_option("--folders", folders, "top-level folders");
  app.add_option("--files", files, "files in each folder");
  CLI11_PARSE(app, argc, argv);
  return vandu::run(folders, files);
}
