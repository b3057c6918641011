#include "core/json/json.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "core/json/streamed_record.h"

namespace vandu {
namespace {

// Line and column of the last byte the parser consumed, counted from 1 and 0 as a JSON
// reader conventionally reports them.
std::string syntax_error_text(std::string_view text, std::size_t consumed) {
  consumed = std::min(consumed, text.size());
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < consumed; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  const bool at_end = text.find_first_not_of(" \t\r\n", consumed) == std::string_view::npos;
  return fmt::format("{} at line {} column {}",
                     at_end ? "EOF while parsing a value" : "syntax error", line, column);
}

// Builds the value tree from parser events, except below the streamed map: there each member
// value is built on its own and handed to the sink as soon as it is complete.
class StreamingBuilder : public nlohmann::json_sax<Json> {
 public:
  // Without a sink nothing is streamed: the whole value is built, as parse_json_strict does.
  StreamingBuilder(std::string_view map_key, std::size_t map_index, const MapMemberSink* sink)
      : map_key_(map_key), map_index_(map_index), sink_(sink) {}

  Json root;
  bool syntax_failed = false;
  std::size_t error_offset = 0;
  std::optional<std::string> refusal;  // a duplicate key or the sink's error

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    const bool streams = is_streamed_slot();
    Json* slot = place(Json::object());
    stack_.push_back(Frame{slot, {}, streams});
    return true;
  }
  bool key(string_t& k) override {
    Frame& top = stack_.back();
    // Every earlier key of this object already holds its value (a value is placed as it
    // starts), so the object itself tells whether the key was given before.
    if (!top.streamed && top.value->is_object() && top.value->contains(k)) {
      refusal = fmt::format("duplicate field `{}`", k);
      return false;
    }
    top.pending_key = std::move(k);
    return true;
  }
  bool end_object() override { return end_container(); }
  bool start_array(std::size_t) override {
    Json* slot = place(Json::array());
    stack_.push_back(Frame{slot, {}, false});
    return true;
  }
  bool end_array() override { return end_container(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    syntax_failed = true;
    error_offset = position;
    return false;
  }

 private:
  struct Frame {
    Json* value;
    std::string pending_key;
    bool streamed;  // the members of this object go to the sink
  };

  // Whether the object about to start is the streamed map: a direct child of the top-level
  // value at the agreed key or position.
  bool is_streamed_slot() const {
    if (sink_ == nullptr || stack_.size() != 1) {
      return false;
    }
    const Frame& top = stack_.front();
    return top.value->is_object() ? top.pending_key == map_key_ : top.value->size() == map_index_;
  }

  Json* place(Json&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Frame& top = stack_.back();
    if (top.streamed) {
      member_ = std::move(v);
      return &member_;
    }
    if (top.value->is_array()) {
      top.value->push_back(std::move(v));
      return &top.value->back();
    }
    Json& slot = (*top.value)[top.pending_key];
    slot = std::move(v);
    return &slot;
  }

  bool put(Json&& v) {
    place(std::move(v));
    return !in_streamed_map() || emit();
  }

  bool end_container() {
    stack_.pop_back();
    return !in_streamed_map() || emit();
  }

  bool in_streamed_map() const { return !stack_.empty() && stack_.back().streamed; }

  // Hands the member just completed to the sink.
  bool emit() {
    Frame& top = stack_.back();
    auto taken = (*sink_)(std::move(top.pending_key), std::move(member_));
    member_ = Json();
    if (!taken) {
      refusal = std::move(taken.error());
      return false;
    }
    return true;
  }

  std::string_view map_key_;
  std::size_t map_index_;
  const MapMemberSink* sink_;
  std::vector<Frame> stack_;
  Json member_;
};

// Parses with the builder; a duplicate key or the sink's refusal wins over the syntax error
// that the stopped parser would report.
std::expected<Json, std::string> run_builder(std::string_view text, StreamingBuilder& builder) {
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &builder, Json::input_format_t::json, true, false);
  } catch (const Json::exception&) {
    return std::unexpected(std::string("the JSON text could not be read"));
  }
  if (ok) {
    return std::move(builder.root);
  }
  if (builder.refusal) {
    return std::unexpected(std::move(*builder.refusal));
  }
  return std::unexpected(syntax_error_text(text, builder.error_offset));
}

}  // namespace

std::expected<Json, std::string> parse_json_strict(std::string_view text) {
  StreamingBuilder builder({}, 0, nullptr);
  return run_builder(text, builder);
}

std::expected<Json, std::string> parse_record_with_streamed_map(std::string_view text,
                                                                std::string_view map_key,
                                                                std::size_t map_index,
                                                                const MapMemberSink& sink) {
  StreamingBuilder builder(map_key, map_index, &sink);
  return run_builder(text, builder);
}

std::expected<Json, std::string> parse_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    return std::unexpected(syntax_error_text(text, e.byte));
  }
}

std::string to_compact_text(const OrderedJson& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string to_compact_text(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string_view json_kind_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return "string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer";
    case Json::value_t::number_float:
      return "floating point";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "map";
    case Json::value_t::array:
      return "sequence";
    default:
      return "value";
  }
}

}  // namespace vandu
