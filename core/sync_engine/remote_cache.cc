#include "core/sync_engine/remote_cache.h"

#include <fmt/format.h>

#include <array>

#include "core/progress/progress.h"
#include "core/sync_engine/record_fields.h"
#include "core/json/streamed_record.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/try.h"

namespace vandu {
namespace {

constexpr std::array<std::string_view, 4> kCacheFields = {"account", "cursor", "built_at", "nodes"};
constexpr std::size_t kNodesIndex = 3;

std::expected<std::string, std::string> node_text(const Node& node) {
  try {
    return node_to_json(node).dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
  } catch (const OrderedJson::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::filesystem::path remote_cache_path(const std::filesystem::path& state_path) {
  std::filesystem::path cache = state_path;
  cache += ".remote.json";
  return cache;
}

std::filesystem::path remote_cache_temp_path(const std::filesystem::path& state_path) {
  return remote_cache_path(state_path).replace_extension("tmp");
}

std::expected<RemoteCache, std::string> read_remote_cache(std::string_view text) {
  RemoteCache cache;
  const MapMemberSink take_node = [&cache](std::string id,
                                           Json value) -> std::expected<void, std::string> {
    auto node = node_from_value(value);
    if (!node) {
      return std::unexpected(node.error());
    }
    // Written caches list their ids in order, so the hint makes each insertion constant time.
    const std::size_t before = cache.nodes.size();
    auto it = cache.nodes.emplace_hint(cache.nodes.end(), std::move(id), std::move(*node));
    if (cache.nodes.size() == before) {
      return std::unexpected(fmt::format("duplicate field `{}`", it->first));
    }
    return {};
  };
  VANDU_TRY(const Json value,
            parse_record_with_streamed_map(text, "nodes", kNodesIndex, take_node));
  VANDU_TRY(const RecordReader r, open_record(value, "struct RemoteCache", kCacheFields));
  VANDU_TRY(cache.account, string_or_empty(r, "account"));
  VANDU_TRY(cache.cursor, r.u64("cursor"));
  VANDU_TRY(cache.built_at, r.u64("built_at"));
  VANDU_TRY(const Json* nodes, r.required("nodes"));
  if (!nodes->is_object()) {
    return std::unexpected(invalid_type_text(*nodes, "a map", "nodes"));
  }
  return cache;
}

std::expected<std::string, std::string> remote_cache_text(const RemoteCache& cache) {
  VANDU_TRY(const std::string account, json_string_literal(cache.account));
  std::string out = fmt::format(R"({{"account":{},"cursor":{},"built_at":{},"nodes":{{)", account,
                                cache.cursor, cache.built_at);
  bool first = true;
  for (const auto& [id, node] : cache.nodes) {
    VANDU_TRY(const std::string key, json_string_literal(id));
    VANDU_TRY(const std::string value, node_text(node));
    if (!first) {
      out += ',';
    }
    first = false;
    out += key;
    out += ':';
    out += value;
  }
  out += "}}";
  return out;
}

void save_remote_cache(const std::filesystem::path& state_path, const RemoteCache& cache) {
  auto text = remote_cache_text(cache);
  if (!text) {
    return;
  }
  // The first pass of a folder saves its cache before its state file has made the folder.
  const std::filesystem::path folder = state_path.parent_path();
  if (!folder.empty() && !platform::create_folders(folder)) {
    return;
  }
  (void)platform::write_private_file_atomically(remote_cache_path(state_path),
                                                remote_cache_temp_path(state_path), *text);
}

std::optional<RemoteCache> load_remote_cache(const std::filesystem::path& state_path) {
  auto text = platform::read_file(remote_cache_path(state_path));
  if (!text) {
    return std::nullopt;
  }
  auto cache = read_remote_cache(*text);
  if (!cache) {
    return std::nullopt;
  }
  return std::move(*cache);
}

bool remote_cache_is_usable(const RemoteCache& cache, std::string_view account, std::uint64_t now) {
  if (cache.account != account || cache.built_at == 0) {
    return false;
  }
  const std::uint64_t age = now > cache.built_at ? now - cache.built_at : 0;
  return age <= kRemoteCacheMaxAgeSeconds;
}

RemoteCache choose_remote_cache(std::optional<RemoteCache> saved, std::string_view account,
                                bool ignore_saved, const platform::Clock& clock) {
  const std::uint64_t now = unix_now(clock);
  if (saved && !ignore_saved && remote_cache_is_usable(*saved, account, now)) {
    return std::move(*saved);
  }
  RemoteCache fresh;
  fresh.account = std::string(account);
  fresh.built_at = now;
  return fresh;
}

}  // namespace vandu
