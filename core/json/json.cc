#include "core/json/json.h"

#include <fmt/format.h>

#include <unordered_set>
#include <vector>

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
  return fmt::format("{} at line {} column {}", at_end ? "EOF while parsing a value" : "syntax error",
                     line, column);
}

// Builds the value tree from parser events and notices keys given twice in one object.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  Json root;
  std::size_t error_offset = 0;
  bool failed = false;
  std::string duplicate_key;
  bool duplicate = false;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    Json* slot = place(Json::object());
    stack_.push_back(Frame{slot, {}, {}});
    return true;
  }
  bool key(string_t& k) override {
    Frame& top = stack_.back();
    if (!top.seen.insert(k).second) {
      duplicate = true;
      duplicate_key = k;
      return false;
    }
    top.pending_key = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    Json* slot = place(Json::array());
    stack_.push_back(Frame{slot, {}, {}});
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    failed = true;
    error_offset = position;
    return false;
  }

 private:
  struct Frame {
    Json* value;
    std::string pending_key;
    std::unordered_set<std::string> seen;
  };

  Json* place(Json&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Frame& top = stack_.back();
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
    return true;
  }

  std::vector<Frame> stack_;
};

}  // namespace

std::expected<Json, std::string> parse_json_strict(std::string_view text) {
  StrictBuilder builder;
  const bool ok = Json::sax_parse(text, &builder, Json::input_format_t::json, true, false);
  if (ok) {
    return std::move(builder.root);
  }
  if (builder.duplicate) {
    return std::unexpected(fmt::format("duplicate field `{}`", builder.duplicate_key));
  }
  return std::unexpected(syntax_error_text(text, builder.error_offset));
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
