#include "core/sync_engine/remote_cache.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <span>

#include "core/json/record_slots.h"
#include "core/json/streamed_record.h"
#include "core/progress/progress.h"
#include "core/sync_engine/record_fields.h"
#include "core/sync_engine/record_file.h"
#include "core/sync_engine/remote_cache_fast_reader.h"
#include "platform/try.h"

namespace vandu {
namespace {

constexpr std::array<std::string_view, 4> kCacheFields = {"account", "cursor", "built_at", "nodes"};
constexpr std::size_t kNodesIndex = 3;

// A node's keys in declaration order, as node_from_value reads them.
constexpr std::array<std::string_view, 11> kNodeFields = {
    "id",         "parent_id",   "type",      "meta", "wrapped_key", "size",
    "chunk_size", "chunk_count", "has_thumb", "seq",  "deleted_at"};
enum NodeField : std::size_t {
  kId,
  kParentId,
  kType,
  kMeta,
  kWrappedKey,
  kSize,
  kChunkSize,
  kChunkCount,
  kHasThumb,
  kSeq,
  kDeletedAt
};

// Reads the members of the cache's node map straight into shared nodes, with node_from_value's
// rules and texts, and refuses an id given twice.
class NodeMapReader final : public RecordSlotReader {
 public:
  explicit NodeMapReader(RemoteNodes& nodes) : RecordSlotReader(kNodeFields), nodes_(nodes) {}

  std::expected<void, std::string> end_member(const std::string& id) override {
    VANDU_TRY(Node node, read_node());
    // Every cache this system writes lists each node under its own id: a node under another key
    // is a damaged cache, refused rather than read under either name.
    if (node.id != id) {
      return std::unexpected(fmt::format("the node `{}` is listed under `{}`", node.id, id));
    }
    if (!nodes_.insert(StoredNode(node))) {
      return std::unexpected(fmt::format("duplicate field `{}`", id));
    }
    return {};
  }

 private:
  std::expected<Node, std::string> read_node() const {
    VANDU_TRY_VOID(open("struct Node"));
    Node node;
    VANDU_TRY(node.id, string_field(kId));
    VANDU_TRY(node.parent_id, optional_string_field(kParentId));
    VANDU_TRY(node.type, string_field(kType));
    VANDU_TRY(node.meta, string_field(kMeta));
    VANDU_TRY(node.wrapped_key, optional_string_field(kWrappedKey));
    VANDU_TRY(node.size, u64_field(kSize));
    VANDU_TRY(node.chunk_size, u64_field(kChunkSize));
    VANDU_TRY(node.chunk_count, u64_field(kChunkCount));
    VANDU_TRY(node.has_thumb, boolean_field(kHasThumb));
    VANDU_TRY(node.seq, u64_field(kSeq));
    VANDU_TRY(node.deleted_at, optional_string_field(kDeletedAt));
    return node;
  }

  RemoteNodes& nodes_;
};

template <typename Text>
[[nodiscard]] std::expected<RemoteCache, std::string> read_cache(const Text& text) {
  RemoteCache cache;
  NodeMapReader take_nodes(cache.nodes);
  VANDU_TRY(const Json value,
            parse_record_with_streamed_map(text, "nodes", kNodesIndex, take_nodes));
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

template <typename Text>
void append_optional(std::string& out, const std::optional<Text>& value,
                     std::expected<void, std::string>& fault) {
  if (!value) {
    out += "null";
  } else if (fault) {
    fault = append_json_literal(out, *value);
  }
}

// One node as node_to_json writes it: its eleven keys in declaration order.
[[nodiscard]] std::expected<void, std::string> append_node(std::string& out, const StoredNode& node,
                                                           std::string& scratch) {
  std::expected<void, std::string> fault;
  out += R"({"id":)";
  VANDU_TRY_VOID(append_json_literal(out, node.id()));
  out += R"(,"parent_id":)";
  append_optional(out, node.parent_id(), fault);
  out += R"(,"type":)";
  VANDU_TRY_VOID(append_json_literal(out, node.type()));
  out += R"(,"meta":)";
  VANDU_TRY_VOID(append_json_literal(out, node.meta(scratch)));
  out += R"(,"wrapped_key":)";
  append_optional(out, node.wrapped_key(), fault);
  fmt::format_to(std::back_inserter(out),
                 R"(,"size":{},"chunk_size":{},"chunk_count":{},"has_thumb":{},"seq":{},)"
                 R"("deleted_at":)",
                 node.size(), node.chunk_size(), node.chunk_count(), node.has_thumb(), node.seq());
  append_optional(out, node.deleted_at(), fault);
  out += '}';
  return fault;
}

// The cache's compact text, a part at a time.
[[nodiscard]] std::expected<void, std::string> make_cache_text(const RemoteCache& cache,
                                                               TextParts& parts) {
  std::string& out = parts.text();
  out += R"({"account":)";
  VANDU_TRY_VOID(append_json_literal(out, cache.account));
  fmt::format_to(std::back_inserter(out), R"(,"cursor":{},"built_at":{},"nodes":{{)", cache.cursor,
                 cache.built_at);
  bool first = true;
  std::string scratch;
  for (const StoredNode* node : cache.nodes.sorted()) {
    if (!first) {
      out += ',';
    }
    first = false;
    VANDU_TRY_VOID(append_json_literal(out, node->id()));
    out += ':';
    VANDU_TRY_VOID(append_node(out, *node, scratch));
    parts.part_done();
  }
  out += "}}";
  return {};
}

// Pulls a file's bytes from its start, a part at a time.
TextPartSource file_source(const platform::InputFile& file, std::uint64_t& offset) {
  return [&file, &offset](std::span<char> part) -> std::expected<std::size_t, std::string> {
    auto got = file.read_at(
        offset, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(part.data()), part.size()));
    if (!got) {
      return std::unexpected(got.error().text());
    }
    offset += *got;
    return *got;
  };
}

// Pulls a text held whole, a part at a time.
TextPartSource text_source(std::string_view text, std::size_t& offset) {
  return [text, &offset](std::span<char> part) -> std::expected<std::size_t, std::string> {
    const std::size_t n = std::min(part.size(), text.size() - offset);
    std::copy_n(text.data() + offset, n, part.data());
    offset += n;
    return n;
  };
}

}  // namespace

bool RemoteCache::operator==(const RemoteCache& other) const {
  return account == other.account && cursor == other.cursor && built_at == other.built_at &&
         nodes == other.nodes;
}

std::filesystem::path remote_cache_path(const std::filesystem::path& state_path) {
  std::filesystem::path cache = state_path;
  cache += ".remote.json";
  return cache;
}

std::filesystem::path remote_cache_temp_path(const std::filesystem::path& state_path) {
  return remote_cache_path(state_path).replace_extension("tmp");
}

[[nodiscard]] std::expected<RemoteCache, std::string> read_remote_cache(std::string_view text) {
  std::size_t offset = 0;
  if (std::optional<RemoteCache> quick = read_remote_cache_quickly(text_source(text, offset))) {
    return std::move(*quick);
  }
  return read_cache(text);
}

[[nodiscard]] std::expected<RemoteCache, std::string> read_remote_cache(
    const TextPartSource& source) {
  return read_cache(source);
}

[[nodiscard]] std::expected<std::string, std::string> remote_cache_text(const RemoteCache& cache) {
  return whole_text([&cache](TextParts& parts) { return make_cache_text(cache, parts); });
}

void save_remote_cache(const std::filesystem::path& state_path, const RemoteCache& cache,
                       platform::FileSystem& files) {
  // The first pass of a folder saves its cache before its state file has made the folder.
  const std::filesystem::path folder = state_path.parent_path();
  if (!folder.empty() && !files.create_folders(folder)) {
    return;
  }
  // A cache is saved when its cursor moved, so its text always differs from the file's.
  (void)save_record_file(
      files, remote_cache_path(state_path), remote_cache_temp_path(state_path),
      [&cache](TextParts& parts) { return make_cache_text(cache, parts); }, false);
}

std::optional<RemoteCache> load_remote_cache(const std::filesystem::path& state_path,
                                             platform::FileSystem& files) {
  const std::filesystem::path path = remote_cache_path(state_path);
  // Only a regular file of its own is read: anything else at the name (a pipe, which would wait
  // for a writer, a device, a link to one) counts as no cache without being opened.
  if (auto kind = files.entry_kind(path); !kind || *kind != platform::EntryKind::File) {
    return std::nullopt;
  }
  auto file = files.open_input(path);
  if (!file) {
    return std::nullopt;
  }
  auto metadata = file->metadata();
  if (!metadata || !metadata->is_regular) {
    return std::nullopt;
  }
  // The fast reader first; a text it does not take is read again from the start by the strict
  // one. Either way the file is read a part at a time, never held whole.
  std::uint64_t offset = 0;
  if (std::optional<RemoteCache> quick = read_remote_cache_quickly(file_source(*file, offset))) {
    return quick;
  }
  offset = 0;
  auto cache = read_cache(file_source(*file, offset));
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
