#include "core/sync_engine/remote_cache_fast_reader.h"

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/sync_engine/fast_json_text.h"

namespace vandu {
namespace {

namespace od = simdjson::ondemand;

constexpr std::array<std::string_view, 11> kNodeKeys = {
    "id",         "parent_id",   "type",      "meta", "wrapped_key", "size",
    "chunk_size", "chunk_count", "has_thumb", "seq",  "deleted_at"};
// id, type, meta, size, chunk_size, chunk_count, has_thumb and seq.
constexpr std::uint32_t kRequiredNodeKeys = 0b01111101101;

bool take_view(od::value value, std::string_view& out) {
  od::raw_json_string raw;
  if (value.get_raw_json_string().get(raw) != simdjson::SUCCESS) {
    return false;
  }
  const std::optional<std::string_view> text = fast_json::plain_text(raw);
  if (!text) {
    return false;
  }
  out = *text;
  return true;
}

bool take_optional_view(od::value value, std::optional<std::string_view>& out) {
  bool is_null = false;
  if (value.is_null().get(is_null) != simdjson::SUCCESS) {
    return false;
  }
  if (is_null) {
    out.reset();
    return true;
  }
  return take_view(value, out.emplace());
}

bool take_u64(od::value value, std::uint64_t& out) {
  return value.get_uint64().get(out) == simdjson::SUCCESS;
}

// The index of a node key, or kNodeKeys.size() for any other (an escaped key included).
std::size_t node_key_index(std::string_view raw_key) {
  for (std::size_t i = 0; i < kNodeKeys.size(); ++i) {
    if (kNodeKeys[i] == raw_key) {
      return i;
    }
  }
  return kNodeKeys.size();
}

bool read_node(od::value value, NodeFields& node) {
  od::object fields;
  if (value.get_object().get(fields) != simdjson::SUCCESS) {
    return false;
  }
  std::uint32_t seen = 0;
  for (auto result : fields) {
    od::field field;
    if (std::move(result).get(field) != simdjson::SUCCESS) {
      return false;
    }
    const std::optional<std::string_view> key = fast_json::plain_key(field);
    if (!key) {
      return false;
    }
    const std::size_t index = node_key_index(*key);
    if (index == kNodeKeys.size() || (seen & (1u << index)) != 0) {
      return false;
    }
    seen |= 1u << index;
    od::value v = field.value();
    bool ok = false;
    switch (index) {
      case 0:
        ok = take_view(v, node.id);
        break;
      case 1:
        ok = take_optional_view(v, node.parent_id);
        break;
      case 2:
        ok = take_view(v, node.type);
        break;
      case 3:
        ok = take_view(v, node.meta);
        break;
      case 4:
        ok = take_optional_view(v, node.wrapped_key);
        break;
      case 5:
        ok = take_u64(v, node.size);
        break;
      case 6:
        ok = take_u64(v, node.chunk_size);
        break;
      case 7:
        ok = take_u64(v, node.chunk_count);
        break;
      case 8:
        ok = v.get_bool().get(node.has_thumb) == simdjson::SUCCESS;
        break;
      case 9:
        ok = take_u64(v, node.seq);
        break;
      default:
        ok = take_optional_view(v, node.deleted_at);
        break;
    }
    if (!ok) {
      return false;
    }
  }
  return (seen & kRequiredNodeKeys) == kRequiredNodeKeys;
}

bool read_nodes(od::value value, RemoteNodes& nodes) {
  od::object members;
  if (value.get_object().get(members) != simdjson::SUCCESS) {
    return false;
  }
  for (auto result : members) {
    od::field member;
    if (std::move(result).get(member) != simdjson::SUCCESS) {
      return false;
    }
    const std::optional<std::string_view> id = fast_json::plain_key(member);
    if (!id) {
      return false;
    }
    NodeFields node;
    if (!read_node(member.value(), node) || !nodes.insert(StoredNode(node))) {
      return false;
    }
  }
  return true;
}

std::optional<RemoteCache> read_document(od::document& doc) {
  od::object fields;
  if (doc.get_object().get(fields) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  RemoteCache cache;
  // account, cursor, built_at, nodes
  std::uint32_t seen = 0;
  for (auto result : fields) {
    od::field field;
    if (std::move(result).get(field) != simdjson::SUCCESS) {
      return std::nullopt;
    }
    const std::optional<std::string_view> key = fast_json::plain_key(field);
    if (!key) {
      return std::nullopt;
    }
    std::uint32_t bit = 0;
    bool ok = false;
    if (*key == "account") {
      bit = 1;
      ok = fast_json::take_string(field.value(), cache.account);
    } else if (*key == "cursor") {
      bit = 2;
      ok = take_u64(field.value(), cache.cursor);
    } else if (*key == "built_at") {
      bit = 4;
      ok = take_u64(field.value(), cache.built_at);
    } else if (*key == "nodes") {
      bit = 8;
      ok = read_nodes(field.value(), cache.nodes);
    }
    if (!ok || (seen & bit) != 0) {
      return std::nullopt;
    }
    seen |= bit;
  }
  if ((seen & 0b1110) != 0b1110 || !fast_json::at_end(doc)) {
    return std::nullopt;
  }
  return cache;
}

}  // namespace

std::size_t fast_reader_padding() {
  return simdjson::SIMDJSON_PADDING;
}

std::optional<RemoteCache> read_remote_cache_quickly(std::string_view text) {
  try {
    od::parser parser;
    od::document doc;
    if (parser.iterate(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING)
            .get(doc) != simdjson::SUCCESS) {
      return std::nullopt;
    }
    return read_document(doc);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace vandu
