/*
 * Converts API records between JSON and the structs the program works with. Text goes through the
 * strict parser first and the resulting value is then read field by field, so both ways of reading
 * a node share one set of rules. Errors travel back as the returned string, and a half-filled
 * record is never handed out.
 */
#include "core/api/node.h"

#include <array>

#include "core/json/record_reader.h"
#include "platform/try.h"

namespace vandu {
namespace {

// Keep this in the order of Node's members, since the array form of a node carries its values in
// that order without names.
constexpr std::array<std::string_view, 11> kNodeFields = {
    "id",         "parent_id",   "type",      "meta", "wrapped_key", "size",
    "chunk_size", "chunk_count", "has_thumb", "seq",  "deleted_at"};

constexpr std::array<std::string_view, 2> kUploadTargetFields = {"url", "auth"};

}  // namespace

[[nodiscard]] std::expected<Node, std::string> node_from_value(const Json& value) {
  VANDU_TRY(const RecordReader r, RecordReader::open(value, "struct Node", kNodeFields, true));
  Node node;
  // The first read that fails ends the function with its error, so with several bad fields the
  // order here decides which one is reported.
  VANDU_TRY(node.id, r.string("id"));
  VANDU_TRY(node.parent_id, r.optional_string("parent_id"));
  VANDU_TRY(node.type, r.string("type"));
  VANDU_TRY(node.meta, r.string("meta"));
  VANDU_TRY(node.wrapped_key, r.optional_string("wrapped_key"));
  VANDU_TRY(node.size, r.u64("size"));
  VANDU_TRY(node.chunk_size, r.u64("chunk_size"));
  VANDU_TRY(node.chunk_count, r.u64("chunk_count"));
  VANDU_TRY(node.has_thumb, r.boolean("has_thumb"));
  VANDU_TRY(node.seq, r.u64("seq"));
  VANDU_TRY(node.deleted_at, r.optional_string("deleted_at"));
  return node;
}

[[nodiscard]] std::expected<Node, std::string> read_node(std::string_view text) {
  VANDU_TRY(const Json value, parse_json_strict(text));
  return node_from_value(value);
}

OrderedJson node_to_json(const Node& node) {
  // An absent value still gets its key, holding null, while a present but empty string stays ""
  // and so remains distinct from absent.
  auto optional = [](const std::optional<std::string>& v) {
    return v ? OrderedJson(*v) : OrderedJson(nullptr);
  };
  OrderedJson out = OrderedJson::object();
  out["id"] = node.id;
  out["parent_id"] = optional(node.parent_id);
  out["type"] = node.type;
  out["meta"] = node.meta;
  out["wrapped_key"] = optional(node.wrapped_key);
  out["size"] = node.size;
  out["chunk_size"] = node.chunk_size;
  out["chunk_count"] = node.chunk_count;
  out["has_thumb"] = node.has_thumb;
  out["seq"] = node.seq;
  out["deleted_at"] = optional(node.deleted_at);
  return out;
}

[[nodiscard]] std::expected<UploadTarget, std::string> upload_target_from_value(const Json& value) {
  VANDU_TRY(const RecordReader r,
            RecordReader::open(value, "struct UploadTarget", kUploadTargetFields, false));
  UploadTarget target;
  // The address is stored as read; whether it is absolute or a server path is not checked here.
  VANDU_TRY(target.url, r.string("url"));
  VANDU_TRY(target.auth, r.boolean("auth"));
  return target;
}

}  // namespace vandu
