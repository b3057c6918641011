/*
 * Matches the cache's text piece by piece against one fixed layout, filling a RemoteCache on the
 * way. The first piece that does not fit ends the read with nullopt, and the partly filled cache
 * is dropped. Each node passes through reused text buffers and is stored before the next one is
 * read.
 */
#include "core/sync_engine/remote_cache_fast_reader.h"

#include <new>
#include <string>

#include "core/sync_engine/clean_json_reader.h"

namespace vandu {
namespace {

// The text fields of the node being read, their storage reused from one node to the next.
struct NodeTexts {
  std::string key;
  std::string id;
  std::string parent_id;
  std::string type;
  std::string meta;
  std::string wrapped_key;
  std::string deleted_at;
  // Tells a null from an empty string, since the reused buffer alone cannot.
  bool has_parent = false;
  bool has_wrapped_key = false;
  bool has_deleted_at = false;
};

bool read_node(CleanJsonReader& in, NodeTexts& texts, NodeFields& node) {
  // Each call takes its piece from the input, so the order here is the order of the text.
  if (!(in.string(texts.key) && in.literal(R"(:{"id":)") && in.string(texts.id) &&
        texts.id == texts.key && in.literal(R"(,"parent_id":)") &&
        in.string_or_null(texts.parent_id, texts.has_parent) && in.literal(R"(,"type":)") &&
        in.string(texts.type) && in.literal(R"(,"meta":)") && in.string(texts.meta) &&
        in.literal(R"(,"wrapped_key":)") &&
        in.string_or_null(texts.wrapped_key, texts.has_wrapped_key) && in.literal(R"(,"size":)") &&
        in.u64(node.size) && in.literal(R"(,"chunk_size":)") && in.u64(node.chunk_size) &&
        in.literal(R"(,"chunk_count":)") && in.u64(node.chunk_count) &&
        in.literal(R"(,"has_thumb":)") && in.boolean(node.has_thumb) && in.literal(R"(,"seq":)") &&
        in.u64(node.seq) && in.literal(R"(,"deleted_at":)") &&
        in.string_or_null(texts.deleted_at, texts.has_deleted_at) && in.literal("}"))) {
    return false;
  }
  node.id = texts.id;
  // This view points into `texts`, which the next call overwrites.
  node.parent_id =
      texts.has_parent ? std::optional<std::string_view>(texts.parent_id) : std::nullopt;
  node.type = texts.type;
  node.meta = texts.meta;
  node.wrapped_key =
      texts.has_wrapped_key ? std::optional<std::string_view>(texts.wrapped_key) : std::nullopt;
  node.deleted_at =
      texts.has_deleted_at ? std::optional<std::string_view>(texts.deleted_at) : std::nullopt;
  return true;
}

std::optional<RemoteCache> read_cache(CleanJsonReader& in) {
  RemoteCache cache;
  if (!(in.skip_white_space() && in.literal(R"({"account":)") && in.string(cache.account) &&
        in.literal(R"(,"cursor":)") && in.u64(cache.cursor) && in.literal(R"(,"built_at":)") &&
        in.u64(cache.built_at) && in.literal(R"(,"nodes":{)"))) {
    return std::nullopt;
  }
  if (!in.literal("}")) {
    NodeTexts texts;
    do {
      NodeFields node;
      // A repeated id makes insert fail, which gives up the whole read.
      if (!read_node(in, texts, node) || !cache.nodes.insert(StoredNode(node))) {
        return std::nullopt;
      }
    } while (in.literal(","));
    // After a comma another node must follow, so "},}" fails in read_node.
    if (!in.literal("}")) {
      return std::nullopt;
    }
  }
  if (!in.literal("}") || !in.at_end()) {
    return std::nullopt;
  }
  return cache;
}

}  // namespace

// On nullopt `source` may be partly used up; load_remote_cache sets its offset back to 0 before
// the strict read.
std::optional<RemoteCache> read_remote_cache_quickly(const TextPartSource& source) {
  try {
    CleanJsonReader in(source);
    return read_cache(in);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace vandu
