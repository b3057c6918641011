// Recognising the rename of a large folder tree, as a pass does it before reconciliation: a
// synced folder of many sub-folders and files renamed locally (the vanished tree paired with the
// new one, every vanished item's web signature checked once), and the same folder renamed on
// the web (the moved item found among every base entry). Only the in-memory matching is timed:
// the one PATCH or rename that follows costs the same for any size of tree.
//
//   vandu_moves_bench [--folders 10000] [--files 100000] [--rounds 3]
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>

#include "core/crypto/hash.h"
#include "core/crypto/random.h"
#include "core/crypto/sealed.h"
#include "core/sync_engine/moves.h"
#include "core/sync_engine/path_order.h"
#include "core/sync_engine/remote_signature.h"

namespace vandu {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using Maps = PassSides;

// One synced item at `path`, recorded in all three maps; the local item lies at the same path
// with `old_top` replaced by `new_top`, the remote one at the path `remote_top` gives.
void add_item(const ApiSession& session, Maps& maps, const std::string& path, bool is_dir,
              std::uint64_t size, std::string_view local_top, std::string_view remote_top) {
  Node node;
  node.id = to_hex(random_bytes(12));
  node.type = is_dir ? "folder" : "file";
  OrderedJson meta{{"name", std::string(last_segment(path))}};
  if (!is_dir) {
    meta["size"] = size;
    meta["mtime"] = 1700000000000;
    node.size = size + 28;
    node.chunk_count = 1;
  }
  node.meta = seal_b64(session.master_key(), as_bytes(to_compact_text(meta)));
  node.seq = 1;
  const RemoteEntry entry(std::move(node), item_type(is_dir));
  maps.loaded.entries.emplace(path, base_entry_for(session, entry, 1700000000000, size));
  maps.remote.emplace(*rebase_path(path, "photos", remote_top), entry);
  maps.scan.emplace(*rebase_path(path, "photos", local_top),
                    LocalItem{1700000000000, is_dir ? 0 : size, is_dir});
}

// "photos" with `folders` folders in groups of a hundred and `files` files spread over them;
// every size is distinct, as they would mostly be.
Maps make_maps(const ApiSession& session, int folders, int files, std::string_view local_top,
               std::string_view remote_top) {
  Maps maps;
  add_item(session, maps, "photos", true, 0, local_top, remote_top);
  const int groups = std::max(1, folders / 100);
  const int leaves = std::max(1, folders - groups);
  for (int g = 0; g < groups; ++g) {
    add_item(session, maps, fmt::format("photos/group-{:03}", g), true, 0, local_top, remote_top);
  }
  for (int l = 0; l < leaves; ++l) {
    add_item(session, maps, fmt::format("photos/group-{:03}/album-{:05}", l % groups, l), true, 0,
             local_top, remote_top);
  }
  for (int f = 0; f < files; ++f) {
    const int l = f % leaves;
    add_item(session, maps,
             fmt::format("photos/group-{:03}/album-{:05}/IMG_{:06}.jpg", l % groups, l, f), false,
             1000 + static_cast<std::uint64_t>(f), local_top, remote_top);
  }
  return maps;
}

int run(int folders, int files, int rounds) {
  const ApiSession session(ApiClient{}, "bench@vandu.test", Key32(random_bytes(32)));
  fmt::print("{} folders, {} files\n", folders, files);

  const Maps local_rename = make_maps(session, folders, files, "pictures", "photos");
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    const std::vector<PathMove> moves = find_local_moves(session, local_rename);
    const double took = ms_since(start);
    if (moves.size() != 1 || moves[0] != PathMove{"photos", "pictures"}) {
      fmt::print(stderr, "the local rename was not recognised ({} moves)\n", moves.size());
      return 1;
    }
    fmt::print("local rename found in {:.0f} ms\n", took);
  }

  const Maps web_rename = make_maps(session, folders, files, "photos", "pictures");
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    const NodePaths by_id = index_by_node_id(web_rename.remote);
    std::vector<PathMove> pairs;
    for (const auto& [path, entry] : web_rename.loaded.entries) {
      if (auto pair = remote_move_candidate(web_rename, by_id, path, entry)) {
        pairs.push_back(std::move(*pair));
      }
    }
    std::sort(pairs.begin(), pairs.end(), [](const PathMove& a, const PathMove& b) {
      return compare_by_depth(a.old_path, b.old_path);
    });
    const double took = ms_since(start);
    if (pairs.empty() || pairs[0] != PathMove{"photos", "pictures"}) {
      fmt::print(stderr, "the web rename was not recognised\n");
      return 1;
    }
    fmt::print("web rename found in {:.0f} ms ({} candidates)\n", took, pairs.size());
  }
  return 0;
}

}  // namespace
}  // namespace vandu

int main(int argc, char** argv) {
  CLI::App app{"Time recognising the rename of a large folder tree"};
  int folders = 10000;
  int files = 100000;
  int rounds = 3;
  app.add_option("--folders", folders, "folders in the renamed tree")->check(CLI::PositiveNumber);
  app.add_option("--files", files, "files in the renamed tree")->check(CLI::NonNegativeNumber);
  app.add_option("--rounds", rounds, "times to repeat each measurement")
      ->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);
  return vandu::run(folders, files, rounds);
}
